#pragma once
// The DualShock 4: its product ids, the byte map of input report 0x01 (USB; read by the
// controller reader, written by the virtual controller) and 0x11 (Bluetooth: the same fields two
// bytes later and a CRC), the report the virtual controller holds, its report descriptor, the
// feature reports a host asks for while binding it (the calibration reply among them), the
// output reports (USB 0x05, Bluetooth 0x11) both ways: written to a physical DualShock 4, read
// from a game writing to the virtual one.
//
// Input report 0x01: the sticks at bytes 1 to 4 and the hat values as on the DualSense; the hat
// with the face buttons at byte 5, the shoulder row at byte 6, PS and the touchpad click in the
// two low bits of byte 7 under a 6-bit counter, and the trigger travels at bytes 8 and 9; then a
// 16-bit clock (10), the gyro (13) and accelerometer (19), the battery (30) and the touch
// reports (33: their count, then nine bytes each). It has no mute or function buttons.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "mando/calibracion.hpp"
#include "mando/efectos.hpp"
#include "mando/pad_state.hpp"
#include "mando/sony_dualsense.hpp"

namespace quorrel {

inline constexpr std::uint16_t PID_DUALSHOCK4 = 0x09CC;
// The first model's id; the virtual controller presents it, so any device carrying it counts as
// virtual and is never read.
inline constexpr std::uint16_t PID_DUALSHOCK4_V1 = 0x05C4;

// Button flags of the report the virtual controller holds. The values are this program's own;
// the wire bits are in the table below.
enum class BotonDs4 : std::uint16_t {
  DS4_BUTTON_CROSS = 1u << 0,
  DS4_BUTTON_CIRCLE = 1u << 1,
  DS4_BUTTON_SQUARE = 1u << 2,
  DS4_BUTTON_TRIANGLE = 1u << 3,
  DS4_BUTTON_SHOULDER_LEFT = 1u << 4,
  DS4_BUTTON_SHOULDER_RIGHT = 1u << 5,
  DS4_BUTTON_TRIGGER_LEFT = 1u << 6,
  DS4_BUTTON_TRIGGER_RIGHT = 1u << 7,
  DS4_BUTTON_THUMB_LEFT = 1u << 8,
  DS4_BUTTON_THUMB_RIGHT = 1u << 9,
  DS4_BUTTON_OPTIONS = 1u << 10,
  DS4_BUTTON_SHARE = 1u << 11,
};

enum class EspecialDs4 : std::uint8_t {
  DS4_SPECIAL_BUTTON_PS = 1u << 0,
  DS4_SPECIAL_BUTTON_TOUCHPAD = 1u << 1,
};

// D-pad direction; rest is a position of its own, never "no bits".
enum class CrucetaDs4 : std::uint8_t {
  DS4_BUTTON_DPAD_NONE,
  DS4_BUTTON_DPAD_NORTH,
  DS4_BUTTON_DPAD_NORTHEAST,
  DS4_BUTTON_DPAD_EAST,
  DS4_BUTTON_DPAD_SOUTHEAST,
  DS4_BUTTON_DPAD_SOUTH,
  DS4_BUTTON_DPAD_SOUTHWEST,
  DS4_BUTTON_DPAD_WEST,
  DS4_BUTTON_DPAD_NORTHWEST,
};

// The units of the virtual controller's motion data, which its calibration reply announces
// (`calibracion_virtual_ds4`): the nominal ones of the DualShock 4's sensors, in which the
// kernel's drivers convert exactly (to 1/1024 °/s and 1/8192 g). A physical value reaches the
// game within half a step: 1/32 °/s and 1/16384 g, over ±2048 °/s and ±4 g.
inline constexpr double DS4_GIRO_POR_GRADO = 16.0;
inline constexpr double DS4_ACEL_POR_G = 8192.0;
inline constexpr int DS4_TACTIL_ANCHO = 1920;
inline constexpr int DS4_TACTIL_ALTO = 942;
// The battery byte when nothing is known: on cable, full (what the virtual controller always
// said before it passed the battery on).
inline constexpr std::uint8_t DS4_BATERIA_DESCONOCIDA = 0x1B;

// A touch point in the DualShock 4's own terms: its raw position on the 1920 x 942 pad.
struct ContactoDs4 {
  bool activo = false;
  std::uint8_t id = 0;  // 0..127
  std::uint16_t x = 0;  // 0..1919
  std::uint16_t y = 0;  // 0..941
  bool operator==(const ContactoDs4&) const = default;
};

// Motion, touch and battery of the virtual controller's report, in the units above; default-built
// it is what a neutral state gives: no motion, both fingers lifted, battery unknown.
struct SensoresDs4 {
  std::array<std::int16_t, 3> giro{};
  std::array<std::int16_t, 3> acel{};
  std::array<ContactoDs4, NUM_CONTACTOS> contactos{};
  std::uint8_t bateria = DS4_BATERIA_DESCONOCIDA;  // input report byte 30
  bool operator==(const SensoresDs4&) const = default;
};

// The report a virtual controller holds. Default-built it is the neutral report: sticks centred
// (128), triggers released, no button, d-pad at rest, no motion, no finger.
struct ReporteDs4 {
  std::uint8_t bThumbLX = 128;
  std::uint8_t bThumbLY = 128;
  std::uint8_t bThumbRX = 128;
  std::uint8_t bThumbRY = 128;
  std::uint8_t bTriggerL = 0;
  std::uint8_t bTriggerR = 0;
  std::uint16_t botones = 0;    // BotonDs4 flags
  std::uint8_t especiales = 0;  // EspecialDs4 flags
  CrucetaDs4 cruceta = CrucetaDs4::DS4_BUTTON_DPAD_NONE;
  SensoresDs4 sensores;

  bool tiene(BotonDs4 b) const { return (botones & static_cast<std::uint16_t>(b)) != 0; }
  bool tiene(EspecialDs4 e) const { return (especiales & static_cast<std::uint8_t>(e)) != 0; }
  bool operator==(const ReporteDs4&) const = default;
};

// The hat value of a d-pad direction (0 north, clockwise to 7; 8 at rest), as the report and the
// virtual bus driver's record carry it.
constexpr std::uint8_t valor_cruceta_ds4(CrucetaDs4 c) {
  switch (c) {
    case CrucetaDs4::DS4_BUTTON_DPAD_NORTH: return 0;
    case CrucetaDs4::DS4_BUTTON_DPAD_NORTHEAST: return 1;
    case CrucetaDs4::DS4_BUTTON_DPAD_EAST: return 2;
    case CrucetaDs4::DS4_BUTTON_DPAD_SOUTHEAST: return 3;
    case CrucetaDs4::DS4_BUTTON_DPAD_SOUTH: return 4;
    case CrucetaDs4::DS4_BUTTON_DPAD_SOUTHWEST: return 5;
    case CrucetaDs4::DS4_BUTTON_DPAD_WEST: return 6;
    case CrucetaDs4::DS4_BUTTON_DPAD_NORTHWEST: return 7;
    case CrucetaDs4::DS4_BUTTON_DPAD_NONE: break;
  }
  return 8;
}

// Where each button lies in input report 0x01: (byte, bit, button name, flag of the held report).
struct BitDs4 {
  std::size_t byte;
  unsigned bit;
  Boton boton;
  BotonDs4 flag;
};
inline constexpr std::array<BitDs4, 12> BOTONES_DS4 = {{
    {5, 4, Boton::SQUARE, BotonDs4::DS4_BUTTON_SQUARE},
    {5, 5, Boton::CROSS, BotonDs4::DS4_BUTTON_CROSS},
    {5, 6, Boton::CIRCLE, BotonDs4::DS4_BUTTON_CIRCLE},
    {5, 7, Boton::TRIANGLE, BotonDs4::DS4_BUTTON_TRIANGLE},
    {6, 0, Boton::L1, BotonDs4::DS4_BUTTON_SHOULDER_LEFT},
    {6, 1, Boton::R1, BotonDs4::DS4_BUTTON_SHOULDER_RIGHT},
    {6, 2, Boton::L2, BotonDs4::DS4_BUTTON_TRIGGER_LEFT},
    {6, 3, Boton::R2, BotonDs4::DS4_BUTTON_TRIGGER_RIGHT},
    {6, 4, Boton::CREATE, BotonDs4::DS4_BUTTON_SHARE},
    {6, 5, Boton::OPTIONS, BotonDs4::DS4_BUTTON_OPTIONS},
    {6, 6, Boton::L3, BotonDs4::DS4_BUTTON_THUMB_LEFT},
    {6, 7, Boton::R3, BotonDs4::DS4_BUTTON_THUMB_RIGHT},
}};
struct BitEspecialDs4 {
  std::size_t byte;
  unsigned bit;
  Boton boton;
  EspecialDs4 especial;
};
inline constexpr std::array<BitEspecialDs4, 2> ESPECIALES_DS4 = {{
    {7, 0, Boton::PS, EspecialDs4::DS4_SPECIAL_BUTTON_PS},
    {7, 1, Boton::TOUCHPAD, EspecialDs4::DS4_SPECIAL_BUTTON_TOUCHPAD},
}};

// Ids and lengths (id byte included) of the reports the virtual controller declares.
inline constexpr std::uint8_t DS4_ENTRADA_ID = USB_REPORT_ID;
inline constexpr std::size_t DS4_ENTRADA_LEN = USB_REPORT_LEN;
inline constexpr std::uint8_t DS4_SALIDA_ID = 0x05;
inline constexpr std::size_t DS4_SALIDA_LEN = 32;
inline constexpr std::uint8_t DS4_CALIBRACION_ID = 0x02;
inline constexpr std::size_t DS4_CALIBRACION_LEN = 37;
inline constexpr std::uint8_t DS4_MAC_ID = 0x81;
inline constexpr std::size_t DS4_MAC_LEN = 7;
inline constexpr std::uint8_t DS4_EMPAREJADO_ID = 0x12;
inline constexpr std::size_t DS4_EMPAREJADO_LEN = 16;
inline constexpr std::uint8_t DS4_FIRMWARE_ID = 0xA3;
inline constexpr std::size_t DS4_FIRMWARE_LEN = 49;
inline constexpr std::uint8_t DS4_BT_REPORT_ID = 0x11;
inline constexpr std::size_t DS4_BT_REPORT_LEN = 78;
inline constexpr std::uint8_t DS4_SALIDA_BT_ID = 0x11;
inline constexpr std::size_t DS4_SALIDA_BT_LEN = 78;
inline constexpr std::uint8_t DS4_CALIBRACION_BT_ID = 0x05;
inline constexpr std::size_t DS4_CALIBRACION_BT_LEN = 41;

// Reads an input report of a DualShock 4 into `s`, without throwing and without allocating.
// USB: report 0x01; a full one (64 bytes) gives motion, touch (the latest of its touch reports)
// and battery too, a shorter one (from 11 bytes) only sticks, triggers and buttons. Bluetooth:
// report 0x11 (78 bytes, CRC checked); the reduced report 0x01 is refused as `reducido`.
Rechazo analizar_dualshock4(Transporte t, std::span<const std::uint8_t> d, PadState& s,
                            const Calibracion& cal);
// USB with the nominal calibration.
Rechazo analizar_dualshock4(std::span<const std::uint8_t> d, PadState& s);

// The feature reports read at start-up on `t`: firmware (0xA3), then calibration (USB 0x02,
// Bluetooth 0x05, whose read switches the controller to report 0x11).
std::span<const PeticionCaracteristica> arranque_dualshock4(Transporte t);
// Reads one start-up feature report (id byte first) into `datos`; Bluetooth's calibration has
// its CRC checked (the firmware report has none on either transport).
Rechazo leer_caracteristica_dualshock4(Transporte t, std::uint16_t product_id,
                                       std::span<const std::uint8_t> d, DatosMando& datos);

// The output report that sets rumble and lightbar to `efectos` on a physical DualShock 4: USB
// 0x05, or Bluetooth 0x11 (reporting every 4 ms, as on USB) with its CRC. It has no sequence
// number nor player lights.
ReporteSalida salida_dualshock4(const EstadoEfectos& efectos, Transporte t);

// Input report 0x01 as the controller sends it for `reporte`; `contador` goes into the upper
// six bits of byte 7 (and the touch report's own counter) and `marca` (5.33 µs units) into
// bytes 10-11.
std::array<std::uint8_t, DS4_ENTRADA_LEN> reporte_usb_ds4(const ReporteDs4& reporte,
                                                          std::uint8_t contador,
                                                          std::uint16_t marca = 0);
// The same as Bluetooth report 0x11, CRC included.
std::array<std::uint8_t, DS4_BT_REPORT_LEN> reporte_bt_ds4(const ReporteDs4& reporte,
                                                           std::uint8_t contador,
                                                           std::uint16_t marca = 0);

// Motion, touch and battery of `estado` in the virtual controller's terms: motion in the units
// its calibration reply announces, each touch point scaled to the 1920 x 942 pad with its id
// and lifted bit, the battery byte (an unknown level gives DS4_BATERIA_DESCONOCIDA). A state
// without motion gives zeros.
SensoresDs4 sensores_ds4(const PadState& estado);
// The motion, touch and battery bytes of an input report 0x01 as `reporte_usb_ds4` writes them
// (the first touch report's two points); `d` must be a whole report.
SensoresDs4 leer_sensores_ds4(std::span<const std::uint8_t, DS4_ENTRADA_LEN> d);
// The DualShock 4's 16-bit clock (5.33 µs steps) for a clock in µs.
constexpr std::uint16_t marca_ds4(std::uint32_t marca_us) {
  return static_cast<std::uint16_t>((static_cast<std::uint64_t>(marca_us) * 3u / 16u) & 0xFFFFu);
}

// The calibration reply (feature 0x02, 37 bytes, id first) that announces the units above.
// Biases are 0 and the gyro limits alternate plus and minus, so that a driver reading them per
// axis or three plus then three minus finds the same ranges.
std::array<std::uint8_t, DS4_CALIBRACION_LEN> calibracion_virtual_ds4();
// The conversion a driver (or this program's reader) draws from that reply.
Calibracion calibracion_de_virtual_ds4();

// Applies a game's output report to the virtual controller (USB 0x05, or Bluetooth 0x11 with its
// CRC) to `efectos`: the motors when the report's motor flag is set (the light, right motor at
// byte 4 and the heavy, left one at byte 5, as the kernel's drivers write them), the lightbar
// colour (bytes 6 to 8) when its light flag is; what a report does not flag keeps its value.
// Bluetooth offsets lie two bytes later.
Rechazo aplicar_salida_ds4(std::span<const std::uint8_t> d, EstadoEfectos& efectos);

// The USB report descriptor that declares the reports above.
std::span<const std::uint8_t> descriptor_ds4();

// Feature report `id`, id byte included, of a controller whose hardware address is `mac`;
// empty when the controller has none such.
std::vector<std::uint8_t> reporte_caracteristica_ds4(std::uint8_t id,
                                                     const std::array<std::uint8_t, 6>& mac);

}  // namespace quorrel
