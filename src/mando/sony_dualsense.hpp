#pragma once
// The DualSense and the DualSense Edge: their product ids, the byte map of input report 0x01
// (USB; read by the controller reader, written by the simulated controller) and 0x31
// (Bluetooth, the same fields one byte later and a CRC), the start-up feature reports
// (calibration 0x05, firmware 0x20) and the output reports (USB 0x02, Bluetooth 0x31). The
// DualShock 4 shares report 0x01's id, its stick bytes and its hat values (sony_dualshock4.hpp).

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "mando/calibracion.hpp"
#include "mando/efectos.hpp"
#include "mando/pad_state.hpp"

namespace quorrel {

inline constexpr std::uint16_t PID_EDGE = 0x0DF2;
inline constexpr std::uint16_t PID_DUALSENSE = 0x0CE6;

inline constexpr std::uint8_t USB_REPORT_ID = 1;
inline constexpr std::size_t USB_REPORT_LEN = 64;
inline constexpr std::uint8_t LUZ_REPORT_ID = 2;
inline constexpr std::size_t LUZ_REPORT_LEN = 48;
// Bytes the parser needs from the start of a report.
inline constexpr std::size_t REPORTE_MINIMO = 11;

inline constexpr std::uint8_t DS_BT_REPORT_ID = 0x31;
inline constexpr std::size_t DS_BT_REPORT_LEN = 78;
inline constexpr std::uint8_t DS_SALIDA_USB_ID = LUZ_REPORT_ID;
inline constexpr std::size_t DS_SALIDA_USB_LEN = LUZ_REPORT_LEN;
inline constexpr std::uint8_t DS_SALIDA_BT_ID = 0x31;
inline constexpr std::size_t DS_SALIDA_BT_LEN = 78;
inline constexpr std::uint8_t DS_CALIBRACION_ID = 0x05;
inline constexpr std::size_t DS_CALIBRACION_LEN = 41;
inline constexpr std::uint8_t DS_FIRMWARE_ID = 0x20;
inline constexpr std::size_t DS_FIRMWARE_LEN = 64;
// The touchpad's resolution.
inline constexpr int DS_TACTIL_ANCHO = 1920;
inline constexpr int DS_TACTIL_ALTO = 1080;

namespace dualsense_interno {
// Offsets in the USB output report; on Bluetooth each lies two bytes later (after the sequence
// and tag bytes).
inline constexpr std::uint8_t LUZ_FLAG1_BARRA = 0x04;  // flag byte (offset 2): colour valid
inline constexpr std::size_t LUZ_OFFSET_FLAG1 = 2;
inline constexpr std::size_t LUZ_OFFSET_ROJO = 45;  // green at 46, blue at 47
}  // namespace dualsense_interno

// One bit of a button byte: (bit, button).
struct BitBoton {
  unsigned bit;
  Boton boton;
};
inline constexpr std::array<BitBoton, 4> BOTONES_BYTE_8 = {{
    {4, Boton::SQUARE}, {5, Boton::CROSS}, {6, Boton::CIRCLE}, {7, Boton::TRIANGLE},
}};
inline constexpr std::array<BitBoton, 8> BOTONES_BYTE_9 = {{
    {0, Boton::L1}, {1, Boton::R1}, {2, Boton::L2}, {3, Boton::R2},
    {4, Boton::CREATE}, {5, Boton::OPTIONS}, {6, Boton::L3}, {7, Boton::R3},
}};
inline constexpr std::array<BitBoton, 5> BOTONES_BYTE_10 = {{
    {0, Boton::PS}, {1, Boton::TOUCHPAD}, {2, Boton::MUTE}, {4, Boton::FN_LEFT}, {5, Boton::FN_RIGHT},
}};

// The d-pad names of each hat value 0..8 (8 = released); values 9..15 add nothing.
inline constexpr std::array<Botones, 9> CRUCETA = {
    Botones{Boton::DPAD_UP},
    Botones{Boton::DPAD_UP, Boton::DPAD_RIGHT},
    Botones{Boton::DPAD_RIGHT},
    Botones{Boton::DPAD_DOWN, Boton::DPAD_RIGHT},
    Botones{Boton::DPAD_DOWN},
    Botones{Boton::DPAD_DOWN, Boton::DPAD_LEFT},
    Botones{Boton::DPAD_LEFT},
    Botones{Boton::DPAD_UP, Boton::DPAD_LEFT},
    Botones{},
};

// Why a report was not read.
enum class Rechazo {
  ninguno,
  corto,     // fewer bytes than the report needs
  id,        // a report id this family does not read on this transport
  crc,       // a Bluetooth report whose CRC does not match its bytes
  reducido,  // a Bluetooth controller still sending its reduced report 0x01
};

// The words of the reader's notice for a refusal, in Spanish; empty for `ninguno`.
std::string_view texto_rechazo(Rechazo r);

namespace sony_interno {
// The checks and the fields that the Sony families share: length and id, the four stick bytes
// (1 to 4, Y inverted), the hat of a button byte's low nibble, and the bits of `tabla` in `byte`.
Rechazo comprobar(std::span<const std::uint8_t> d);
void leer_palancas(std::span<const std::uint8_t> d, PadState& s);
std::uint32_t bits_de(std::uint8_t byte, std::span<const BitBoton> tabla);
std::uint32_t bits_cruceta(std::uint8_t byte);
// Little-endian fields (inline: the parsers read a dozen of them per report).
inline std::uint16_t u16(std::span<const std::uint8_t> d, std::size_t i) {
  return static_cast<std::uint16_t>(d[i] | (d[i + 1] << 8));
}
inline std::int16_t s16(std::span<const std::uint8_t> d, std::size_t i) {
  return static_cast<std::int16_t>(u16(d, i));
}
inline std::uint32_t u32(std::span<const std::uint8_t> d, std::size_t i) {
  return static_cast<std::uint32_t>(d[i]) | static_cast<std::uint32_t>(d[i + 1]) << 8 |
         static_cast<std::uint32_t>(d[i + 2]) << 16 | static_cast<std::uint32_t>(d[i + 3]) << 24;
}
inline void poner_s16(std::span<std::uint8_t> d, std::size_t i, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  d[i] = static_cast<std::uint8_t>(u & 0xFF);
  d[i + 1] = static_cast<std::uint8_t>(u >> 8);
}
inline void poner_u32(std::span<std::uint8_t> d, std::size_t i, std::uint32_t v) {
  for (std::size_t k = 0; k < 4; ++k) d[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
// The nearest integer to `v` within [minimo, maximo] (minimo <= 0; halves round up; NaN gives
// 0), without branches or a call into the maths library: the sign of motion data changes at
// random, which a branch would keep mispredicting.
inline int redondear(double v, int minimo, int maximo) {
  double x = v == v ? v : 0.0;
  x = std::min(std::max(x, static_cast<double>(minimo)), static_cast<double>(maximo));
  return static_cast<int>(x - minimo + 0.5) + minimo;
}
// Two values at once, each exactly as `redondear` gives it (the same IEEE operations, on both
// lanes of the processor's packed instructions): a report's motion and touch are converted in
// pairs. GCC's and clang's vector types, so no header of a processor's own is needed.
using DoblesDos = double __attribute__((vector_size(16)));
using EnterosDos = std::int32_t __attribute__((vector_size(8)));
inline EnterosDos redondear_dos(double a, double b, int minimo_a, int maximo_a, int minimo_b, int maximo_b) {
  const DoblesDos menor = {static_cast<double>(minimo_a), static_cast<double>(minimo_b)};
  const DoblesDos mayor = {static_cast<double>(maximo_a), static_cast<double>(maximo_b)};
  DoblesDos x = {a, b};
  x = x == x ? x : DoblesDos{0.0, 0.0};
  x = x > menor ? x : menor;
  x = x < mayor ? x : mayor;
  x = (x - menor) + DoblesDos{0.5, 0.5};
  return __builtin_convertvector(x, EnterosDos) + EnterosDos{minimo_a, minimo_b};
}
// The gyro and accelerometer at `i` (three signed 16-bit values each) through `cal`.
void leer_sensores(std::span<const std::uint8_t> d, std::size_t giro, std::size_t acel,
                   const Calibracion& cal, Movimiento& m);
// The raw values that read back through `cal` as `m`, rounded and held to 16 bits.
void poner_sensores(std::span<std::uint8_t> d, std::size_t giro, std::size_t acel,
                    const Calibracion& cal, const Movimiento& m);
// A four-byte touch point (contact byte with the lifted bit 7 and the id, then 12-bit x and y)
// on a pad of `ancho` x `alto`.
inline ContactoTactil leer_contacto(std::span<const std::uint8_t> d, std::size_t i, int ancho, int alto) {
  ContactoTactil c;
  c.activo = (d[i] & 0x80u) == 0;
  c.id = static_cast<std::uint8_t>(d[i] & 0x7Fu);
  if (!c.activo) return c;
  const int x = ((d[i + 2] & 0x0F) << 8) | d[i + 1];
  const int y = (d[i + 3] << 4) | (d[i + 2] >> 4);
  c.x = x >= ancho - 1 ? 1.0f : static_cast<float>(x) * (1.0f / static_cast<float>(ancho - 1));
  c.y = y >= alto - 1 ? 1.0f : static_cast<float>(y) * (1.0f / static_cast<float>(alto - 1));
  return c;
}
void poner_contacto(std::span<std::uint8_t> d, std::size_t i, const ContactoTactil& c, int ancho,
                    int alto);
// The calibration feature report's 17 signed fields from byte 1: biases, gyro limits (either
// plus and minus per axis, or the three plus then the three minus), gyro speeds, accelerometer
// limits; an axis whose range is zero keeps the nominal conversion.
Calibracion leer_calibracion(std::span<const std::uint8_t> d, bool limites_por_eje);
}  // namespace sony_interno

// Reads an input report of a DualSense (or Edge) into `s`, without throwing and without
// allocating: the reader drops bad reports at full rate. USB: report 0x01; a full one (64 bytes)
// gives motion, touch and battery too, a shorter one (from 11 bytes) only sticks, triggers and
// buttons. Bluetooth: report 0x31 (78 bytes, CRC checked); the reduced report 0x01 it sends
// before it is switched over is refused as `reducido`.
Rechazo analizar_dualsense(Transporte t, std::span<const std::uint8_t> d, PadState& s,
                           const Calibracion& cal);
// USB with the nominal calibration.
Rechazo analizar_dualsense(std::span<const std::uint8_t> d, PadState& s);

// The report that reads back as `estado`: axes rounded to the nearest raw step and held to the
// byte range; of contradictory d-pad directions (up with down, left with right) up and right win;
// motion through `cal`, touch and battery as the controller encodes them.
std::array<std::uint8_t, USB_REPORT_LEN> reporte_dualsense(const PadState& estado,
                                                           const Calibracion& cal = {});
// The same state as Bluetooth report 0x31, CRC included.
std::array<std::uint8_t, DS_BT_REPORT_LEN> reporte_bt_dualsense(const PadState& estado,
                                                                const Calibracion& cal = {});

// The feature reports read at start-up on `t`: firmware, then calibration (whose read switches
// a Bluetooth DualSense to report 0x31).
std::span<const PeticionCaracteristica> arranque_dualsense(Transporte t);
// Reads one start-up feature report (id byte first) into `datos`; on Bluetooth its CRC is
// checked. `product_id` tells the Edge, whose rumble mode does not depend on its firmware.
Rechazo leer_caracteristica_dualsense(Transporte t, std::uint16_t product_id,
                                      std::span<const std::uint8_t> d, DatosMando& datos);
// The calibration feature report (0x05) of a controller whose conversion is `cal`, as a
// controller answers it: what `leer_caracteristica_dualsense` reads back as `cal`, to the
// rounding of the report's integers (a relative 1/16000 on the gyro). For stand-ins.
std::array<std::uint8_t, DS_CALIBRACION_LEN> caracteristica_calibracion_dualsense(
    Transporte t, const Calibracion& cal);

// The output report that sets rumble, lightbar and player lights to `efectos`: USB 0x02, or
// Bluetooth 0x31 with `secuencia` (its low four bits) and the CRC. Rumble goes through the
// compatible-vibration flags that `datos.vibracion_v2` picks.
ReporteSalida salida_dualsense(const EstadoEfectos& efectos, Transporte t, std::uint8_t secuencia,
                               const DatosMando& datos);
// The first output report after start-up: takes the lightbar back from the controller's own
// start-up glow, without which a Bluetooth DualSense keeps ignoring the colour.
ReporteSalida preparacion_dualsense(Transporte t, std::uint8_t secuencia);

// Output report 0x02 that sets the lightbar to `color`.
std::array<std::uint8_t, LUZ_REPORT_LEN> reporte_luz_dualsense(ColorLuz color);

}  // namespace quorrel
