#pragma once
// What the program sends to a controller (rumble, lightbar, player lights) as one state, the
// transport a controller is read over, and an output report ready to write.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorrel {

// How a controller is attached; a family's reports differ by transport.
enum class Transporte { usb, bluetooth };

// A lightbar colour.
struct ColorLuz {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const ColorLuz&) const = default;
};
inline constexpr ColorLuz APAGADA{0, 0, 0};

// Everything the controller is told to do, whole: each output report carries all of it, so a
// lost report is mended by the next one. Default-built: motors stopped, lightbar and player
// lights off.
struct EstadoEfectos {
  std::uint8_t motor_fuerte = 0;  // the heavy (left, low-frequency) motor, 0..255
  std::uint8_t motor_debil = 0;   // the light (right, high-frequency) motor, 0..255
  ColorLuz luz;
  // The player lights under the touchpad, one bit each from the left (bits 0..4); families
  // without them ignore it.
  std::uint8_t luces_jugador = 0;
  bool operator==(const EstadoEfectos&) const = default;
};

// The largest report of any family and transport, id byte included (Bluetooth's 78).
inline constexpr std::size_t REPORTE_MAX = 78;

// An output report built in place: no allocation on the way to the controller.
struct ReporteSalida {
  std::array<std::uint8_t, REPORTE_MAX> bytes{};
  std::size_t largo = 0;
  std::span<const std::uint8_t> datos() const { return {bytes.data(), largo}; }
};

}  // namespace quorrel
