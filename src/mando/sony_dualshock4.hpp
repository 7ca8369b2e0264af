#pragma once
// The DualShock 4 on USB: its product ids, the byte map of input report 0x01 (read by the
// controller reader, written by the virtual controller), the report the virtual controller
// holds, its report descriptor and the feature reports a host asks for while binding it.
//
// Input report 0x01: the sticks at bytes 1 to 4 and the hat values as on the DualSense; the hat
// with the face buttons at byte 5, the shoulder row at byte 6, PS and the touchpad click in the
// two low bits of byte 7 under a 6-bit counter, and the trigger travels at bytes 8 and 9. It has
// no mute or function buttons.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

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

// The report a virtual controller holds. Default-built it is the neutral report: sticks centred
// (128), triggers released, no button, d-pad at rest.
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

  bool tiene(BotonDs4 b) const { return (botones & static_cast<std::uint16_t>(b)) != 0; }
  bool tiene(EspecialDs4 e) const { return (especiales & static_cast<std::uint8_t>(e)) != 0; }
  bool operator==(const ReporteDs4&) const = default;
};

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

// Reads input report 0x01 of a DualShock 4 into `s`, without throwing and without allocating.
Rechazo analizar_dualshock4(std::span<const std::uint8_t> d, PadState& s);

// Input report 0x01 as the controller sends it for `reporte`; `contador` goes into the upper
// six bits of byte 7 and `marca` (5.33 µs units) into bytes 10-11.
std::array<std::uint8_t, DS4_ENTRADA_LEN> reporte_usb_ds4(const ReporteDs4& reporte,
                                                          std::uint8_t contador,
                                                          std::uint16_t marca = 0);

// The USB report descriptor that declares the reports above.
std::span<const std::uint8_t> descriptor_ds4();

// Feature report `id`, id byte included, of a controller whose hardware address is `mac`;
// empty when the controller has none such.
std::vector<std::uint8_t> reporte_caracteristica_ds4(std::uint8_t id,
                                                     const std::array<std::uint8_t, 6>& mac);

}  // namespace quorrel
