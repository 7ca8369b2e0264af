#pragma once
// The DualSense and the DualSense Edge on USB: their product ids, the byte map of input report
// 0x01 (read by the controller reader, written by the simulated controller) and the lightbar
// output report 0x02. The DualShock 4 shares this report's id, its stick bytes and its hat
// values (sony_dualshock4.hpp).

#include <array>
#include <cstdint>
#include <span>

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

// A lightbar colour.
struct ColorLuz {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const ColorLuz&) const = default;
};
inline constexpr ColorLuz APAGADA{0, 0, 0};

namespace dualsense_interno {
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
enum class Rechazo { ninguno, corto, id };

namespace sony_interno {
// The checks and the fields that the Sony families share: length and id, the four stick bytes
// (1 to 4, Y inverted), the hat of a button byte's low nibble, and the bits of `tabla` in `byte`.
Rechazo comprobar(std::span<const std::uint8_t> d);
void leer_palancas(std::span<const std::uint8_t> d, PadState& s);
std::uint32_t bits_de(std::uint8_t byte, std::span<const BitBoton> tabla);
std::uint32_t bits_cruceta(std::uint8_t byte);
}  // namespace sony_interno

// Reads input report 0x01 of a DualSense (or Edge) into `s`, without throwing and without
// allocating: the reader drops bad reports at full rate.
Rechazo analizar_dualsense(std::span<const std::uint8_t> d, PadState& s);

// The report that reads back as `estado`: axes rounded to the nearest raw step and held to the
// byte range; of contradictory d-pad directions (up with down, left with right) up and right win.
std::array<std::uint8_t, USB_REPORT_LEN> reporte_dualsense(const PadState& estado);

// Output report 0x02 that sets the lightbar to `color`.
std::array<std::uint8_t, LUZ_REPORT_LEN> reporte_luz_dualsense(ColorLuz color);

}  // namespace quorrel
