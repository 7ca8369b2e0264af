#include "mando/sony_dualsense.hpp"

#include <algorithm>
#include <cmath>

namespace quorrel {

namespace {

// Byte positions of the DualSense's report.
constexpr std::size_t CARA = 8;     // hat and face buttons
constexpr std::size_t HOMBROS = 9;  // shoulders, Create, Options, stick clicks
constexpr std::size_t SISTEMA = 10;  // PS, touchpad, mute, the Edge's function buttons
constexpr std::size_t L2 = 5;
constexpr std::size_t R2 = 6;
constexpr std::size_t CONTADOR = 7;

std::uint8_t byte_de(double v) {
  if (std::isnan(v)) v = 0.0;
  return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

std::uint8_t hat_de(const Botones& b) {
  bool arriba = b.contiene(Boton::DPAD_UP);
  bool abajo = !arriba && b.contiene(Boton::DPAD_DOWN);
  bool derecha = b.contiene(Boton::DPAD_RIGHT);
  bool izquierda = !derecha && b.contiene(Boton::DPAD_LEFT);
  if (arriba) return derecha ? 1 : izquierda ? 7 : 0;
  if (abajo) return derecha ? 3 : izquierda ? 5 : 4;
  if (derecha) return 2;
  if (izquierda) return 6;
  return 8;
}

void poner_bits(std::uint8_t& byte, const Botones& b, std::span<const BitBoton> tabla) {
  for (const BitBoton& x : tabla) {
    if (b.contiene(x.boton)) byte = static_cast<std::uint8_t>(byte | (1u << x.bit));
  }
}

}  // namespace

namespace sony_interno {

Rechazo comprobar(std::span<const std::uint8_t> d) {
  if (d.size() < REPORTE_MINIMO) return Rechazo::corto;
  if (d[0] != USB_REPORT_ID) return Rechazo::id;
  return Rechazo::ninguno;
}

void leer_palancas(std::span<const std::uint8_t> d, PadState& s) {
  s.lx = (static_cast<double>(d[1]) - 128.0) / 127.0;
  s.ly = -(static_cast<double>(d[2]) - 128.0) / 127.0;
  s.rx = (static_cast<double>(d[3]) - 128.0) / 127.0;
  s.ry = -(static_cast<double>(d[4]) - 128.0) / 127.0;
}

std::uint32_t bits_de(std::uint8_t byte, std::span<const BitBoton> tabla) {
  std::uint32_t bits = 0;
  for (const BitBoton& b : tabla) {
    if ((byte >> b.bit) & 1u) bits |= 1u << static_cast<unsigned>(b.boton);
  }
  return bits;
}

std::uint32_t bits_cruceta(std::uint8_t byte) {
  const unsigned hat = byte & 0x0Fu;
  return hat < CRUCETA.size() ? CRUCETA[hat].bits() : 0u;
}

}  // namespace sony_interno

Rechazo analizar_dualsense(std::span<const std::uint8_t> d, PadState& s) {
  using namespace sony_interno;
  if (const Rechazo r = comprobar(d); r != Rechazo::ninguno) return r;
  const std::uint32_t bits = bits_de(d[CARA], BOTONES_BYTE_8) | bits_de(d[HOMBROS], BOTONES_BYTE_9) |
                             bits_de(d[SISTEMA], BOTONES_BYTE_10) | bits_cruceta(d[CARA]);
  leer_palancas(d, s);
  s.l2 = static_cast<double>(d[L2]) / 255.0;
  s.r2 = static_cast<double>(d[R2]) / 255.0;
  s.seq = d[CONTADOR];
  s.buttons = Botones(bits);
  return Rechazo::ninguno;
}

std::array<std::uint8_t, USB_REPORT_LEN> reporte_dualsense(const PadState& estado) {
  std::array<std::uint8_t, USB_REPORT_LEN> r{};
  r[0] = USB_REPORT_ID;
  r[1] = byte_de(estado.lx * 127.0 + 128.0);
  r[2] = byte_de(128.0 - estado.ly * 127.0);
  r[3] = byte_de(estado.rx * 127.0 + 128.0);
  r[4] = byte_de(128.0 - estado.ry * 127.0);
  r[L2] = byte_de(estado.l2 * 255.0);
  r[R2] = byte_de(estado.r2 * 255.0);
  r[CONTADOR] = static_cast<std::uint8_t>(estado.seq & 0xFF);
  r[CARA] = hat_de(estado.buttons);
  poner_bits(r[CARA], estado.buttons, BOTONES_BYTE_8);
  poner_bits(r[HOMBROS], estado.buttons, BOTONES_BYTE_9);
  poner_bits(r[SISTEMA], estado.buttons, BOTONES_BYTE_10);
  return r;
}

std::array<std::uint8_t, LUZ_REPORT_LEN> reporte_luz_dualsense(ColorLuz color) {
  std::array<std::uint8_t, LUZ_REPORT_LEN> rep{};
  rep[0] = LUZ_REPORT_ID;
  rep[dualsense_interno::LUZ_OFFSET_FLAG1] = dualsense_interno::LUZ_FLAG1_BARRA;
  rep[dualsense_interno::LUZ_OFFSET_ROJO] = color.r;
  rep[dualsense_interno::LUZ_OFFSET_ROJO + 1] = color.g;
  rep[dualsense_interno::LUZ_OFFSET_ROJO + 2] = color.b;
  return rep;
}

}  // namespace quorrel
