#include "mando/sony_dualsense.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "mando/crc.hpp"

namespace quorrel {

namespace {

// Byte positions of the DualSense's USB report; on Bluetooth (0x31) each lies one byte later.
constexpr std::size_t CARA = 8;     // hat and face buttons
constexpr std::size_t HOMBROS = 9;  // shoulders, Create, Options, stick clicks
constexpr std::size_t SISTEMA = 10;  // PS, touchpad, mute, the Edge's function buttons
constexpr std::size_t L2 = 5;
constexpr std::size_t R2 = 6;
constexpr std::size_t CONTADOR = 7;
constexpr std::size_t GIRO = 16;   // three signed 16-bit values, then the accelerometer's
constexpr std::size_t ACEL = 22;
constexpr std::size_t MARCA = 28;  // 32-bit clock in 1/3 µs
constexpr std::size_t CONTACTOS = 33;  // two four-byte touch points
constexpr std::size_t ESTADO = 53;     // battery: level in the low nibble, charge state above

// Output report: offsets in the USB report (Bluetooth: two bytes later).
constexpr std::size_t S_FLAG0 = 1;
constexpr std::size_t S_FLAG1 = 2;
constexpr std::size_t S_MOTOR_DEBIL = 3;  // the right motor
constexpr std::size_t S_MOTOR_FUERTE = 4;
constexpr std::size_t S_FLAG2 = 39;
constexpr std::size_t S_PREPARAR_LUZ = 42;
constexpr std::size_t S_LUCES_JUGADOR = 44;
constexpr std::uint8_t FLAG0_VIBRACION_COMPATIBLE = 0x01;
constexpr std::uint8_t FLAG0_HAPTICA_CLASICA = 0x02;
constexpr std::uint8_t FLAG1_BARRA = dualsense_interno::LUZ_FLAG1_BARRA;
constexpr std::uint8_t FLAG1_LUCES_JUGADOR = 0x10;
constexpr std::uint8_t FLAG2_PREPARAR_LUZ = 0x02;
constexpr std::uint8_t FLAG2_VIBRACION_COMPATIBLE_V2 = 0x04;
constexpr std::uint8_t LUZ_APAGAR_ARRANQUE = 0x02;
constexpr std::uint8_t ETIQUETA_BT = 0x10;
constexpr std::uint16_t FUNCIONES_VIBRACION_V2 = 0x0221;  // feature version 2.21

constexpr PeticionCaracteristica ARRANQUE_USB[] = {
    {DS_FIRMWARE_ID, DS_FIRMWARE_LEN, Proposito::firmware},
    {DS_CALIBRACION_ID, DS_CALIBRACION_LEN, Proposito::calibracion},
};
constexpr PeticionCaracteristica ARRANQUE_BT[] = {
    {DS_FIRMWARE_ID, DS_FIRMWARE_LEN, Proposito::firmware},
    {DS_CALIBRACION_ID, DS_CALIBRACION_LEN, Proposito::calibracion, true},
};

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

std::int16_t a_s16(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0));
}

// The button bytes land on the button set by shifts: the face nibble on bits 0-3, the shoulder
// byte on 4-11, PS, touchpad and mute on 12-14, the function buttons on 15-16. Checked against
// the tables (which the report builder uses) so that the two cannot drift apart.
constexpr std::uint32_t bits_botones(std::uint8_t cara, std::uint8_t hombros, std::uint8_t sistema) {
  return ((cara >> 4) & 0x0Fu) | (static_cast<std::uint32_t>(hombros) << 4) |
         ((sistema & 0x07u) << 12) | (((sistema >> 4) & 0x03u) << 15);
}
constexpr bool tablas_por_desplazamiento() {
  for (const BitBoton& b : BOTONES_BYTE_8) {
    if (bits_botones(static_cast<std::uint8_t>(1u << b.bit), 0, 0) != 1u << static_cast<unsigned>(b.boton)) return false;
  }
  for (const BitBoton& b : BOTONES_BYTE_9) {
    if (bits_botones(0, static_cast<std::uint8_t>(1u << b.bit), 0) != 1u << static_cast<unsigned>(b.boton)) return false;
  }
  for (const BitBoton& b : BOTONES_BYTE_10) {
    if (bits_botones(0, 0, static_cast<std::uint8_t>(1u << b.bit)) != 1u << static_cast<unsigned>(b.boton)) return false;
  }
  return bits_botones(0x0F, 0, 0x48) == 0;  // the hat and the unread bits add nothing
}
static_assert(tablas_por_desplazamiento());

// Sticks, triggers, counter and buttons: the part every report 0x01 has. `d` starts at the
// USB report's id byte (on Bluetooth, one byte into the report).
void leer_basico(std::span<const std::uint8_t> d, PadState& s) {
  using namespace sony_interno;
  const std::uint32_t bits = bits_botones(d[CARA], d[HOMBROS], d[SISTEMA]) | bits_cruceta(d[CARA]);
  leer_palancas(d, s);
  s.l2 = static_cast<double>(d[L2]) / 255.0;
  s.r2 = static_cast<double>(d[R2]) / 255.0;
  s.seq = d[CONTADOR];
  s.buttons = Botones(bits);
}

Bateria bateria_de(std::uint8_t estado) {
  const int nivel = std::min((estado & 0x0F) * 10 + 5, 100);
  switch (estado >> 4) {
    case 0x0: return {static_cast<std::int8_t>(nivel), false};
    case 0x1: return {static_cast<std::int8_t>(nivel), true};
    case 0x2: return {100, false};  // full
    default: return {};             // temperature, voltage or charging errors
  }
}

std::uint8_t estado_de(const Bateria& b) {
  if (b.nivel < 0) return 0xF0;
  const int decenas = b.nivel >= 100 ? 10 : b.nivel / 10;
  return static_cast<std::uint8_t>((b.cargando ? 0x10 : 0x00) | decenas);
}

void leer_extras(std::span<const std::uint8_t> d, PadState& s, const Calibracion& cal) {
  using namespace sony_interno;
  leer_sensores(d, GIRO, ACEL, cal, s.movimiento);
  s.movimiento.marca_us = static_cast<std::uint32_t>((static_cast<std::uint64_t>(u32(d, MARCA)) + 1) / 3);
  for (std::size_t i = 0; i < NUM_CONTACTOS; ++i) {
    s.tactil[i] = leer_contacto(d, CONTACTOS + 4 * i, DS_TACTIL_ANCHO, DS_TACTIL_ALTO);
  }
  s.bateria = bateria_de(d[ESTADO]);
}

// Writes `estado` into a report laid out from `d` as the USB one is.
void escribir(std::span<std::uint8_t> d, const PadState& estado, const Calibracion& cal) {
  using namespace sony_interno;
  d[1] = byte_de(estado.lx * 127.0 + 128.0);
  d[2] = byte_de(128.0 - estado.ly * 127.0);
  d[3] = byte_de(estado.rx * 127.0 + 128.0);
  d[4] = byte_de(128.0 - estado.ry * 127.0);
  d[L2] = byte_de(estado.l2 * 255.0);
  d[R2] = byte_de(estado.r2 * 255.0);
  d[CONTADOR] = static_cast<std::uint8_t>(estado.seq & 0xFF);
  d[CARA] = hat_de(estado.buttons);
  poner_bits(d[CARA], estado.buttons, BOTONES_BYTE_8);
  poner_bits(d[HOMBROS], estado.buttons, BOTONES_BYTE_9);
  poner_bits(d[SISTEMA], estado.buttons, BOTONES_BYTE_10);
  poner_sensores(d, GIRO, ACEL, cal, estado.movimiento);
  poner_u32(d, MARCA, estado.movimiento.marca_us * 3u);
  for (std::size_t i = 0; i < NUM_CONTACTOS; ++i) {
    poner_contacto(d, CONTACTOS + 4 * i, estado.tactil[i], DS_TACTIL_ANCHO, DS_TACTIL_ALTO);
  }
  d[ESTADO] = estado_de(estado.bateria);
}

}  // namespace

std::string_view texto_rechazo(Rechazo r) {
  switch (r) {
    case Rechazo::ninguno: break;
    case Rechazo::corto: return "reporte demasiado corto";
    case Rechazo::id: return "report ID inesperado";
    case Rechazo::crc: return "CRC incorrecto";
    case Rechazo::reducido: return "reporte reducido de Bluetooth: el mando no pasó a su reporte completo";
  }
  return {};
}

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

void leer_sensores(std::span<const std::uint8_t> d, std::size_t giro, std::size_t acel,
                   const Calibracion& cal, Movimiento& m) {
  // Two axes at a time on the processor's packed instructions (the same IEEE operations).
  const auto fisico = [&](std::size_t i, const EjeCalibrado& e, std::size_t j, const EjeCalibrado& f) {
    const DoblesDos crudo = {static_cast<double>(s16(d, i)), static_cast<double>(s16(d, j))};
    const DoblesDos v = (crudo - DoblesDos{e.sesgo, f.sesgo}) * DoblesDos{e.escala, f.escala};
    return std::pair<float, float>(static_cast<float>(v[0]), static_cast<float>(v[1]));
  };
  std::tie(m.giro_x, m.giro_y) = fisico(giro, cal.giro[0], giro + 2, cal.giro[1]);
  std::tie(m.giro_z, m.acel_x) = fisico(giro + 4, cal.giro[2], acel, cal.acel[0]);
  std::tie(m.acel_y, m.acel_z) = fisico(acel + 2, cal.acel[1], acel + 4, cal.acel[2]);
  m.presente = true;
}

void poner_sensores(std::span<std::uint8_t> d, std::size_t giro, std::size_t acel,
                    const Calibracion& cal, const Movimiento& m) {
  const auto crudo = [](float v, const EjeCalibrado& e) -> std::int16_t {
    if (e.escala == 0.0) return a_s16(e.sesgo);
    return a_s16(static_cast<double>(v) / e.escala + e.sesgo);
  };
  poner_s16(d, giro, crudo(m.giro_x, cal.giro[0]));
  poner_s16(d, giro + 2, crudo(m.giro_y, cal.giro[1]));
  poner_s16(d, giro + 4, crudo(m.giro_z, cal.giro[2]));
  poner_s16(d, acel, crudo(m.acel_x, cal.acel[0]));
  poner_s16(d, acel + 2, crudo(m.acel_y, cal.acel[1]));
  poner_s16(d, acel + 4, crudo(m.acel_z, cal.acel[2]));
}

void poner_contacto(std::span<std::uint8_t> d, std::size_t i, const ContactoTactil& c, int ancho,
                    int alto) {
  d[i] = static_cast<std::uint8_t>((c.activo ? 0x00u : 0x80u) | (c.id & 0x7Fu));
  int x = 0;
  int y = 0;
  if (c.activo) {
    const auto escala = [](float v, int lado) {
      if (std::isnan(v)) return 0;
      return static_cast<int>(std::clamp(std::nearbyint(static_cast<double>(v) * (lado - 1)), 0.0,
                                         static_cast<double>(lado - 1)));
    };
    x = escala(c.x, ancho);
    y = escala(c.y, alto);
  }
  d[i + 1] = static_cast<std::uint8_t>(x & 0xFF);
  d[i + 2] = static_cast<std::uint8_t>(((x >> 8) & 0x0F) | ((y & 0x0F) << 4));
  d[i + 3] = static_cast<std::uint8_t>((y >> 4) & 0xFF);
}

Calibracion leer_calibracion(std::span<const std::uint8_t> d, bool limites_por_eje) {
  Calibracion cal;
  cal.leida = true;
  const int velocidad2 = s16(d, 19) + s16(d, 21);
  for (std::size_t eje = 0; eje < 3; ++eje) {
    // The gyro's bias is left out, as the kernel's drivers do: the controllers report a bias
    // that does not match their resting output.
    const int sesgo = s16(d, 1 + 2 * eje);
    const int mas = s16(d, limites_por_eje ? 7 + 4 * eje : 7 + 2 * eje);
    const int menos = s16(d, limites_por_eje ? 9 + 4 * eje : 13 + 2 * eje);
    const int rango = std::abs(mas - sesgo) + std::abs(menos - sesgo);
    if (rango != 0) cal.giro[eje] = {static_cast<double>(velocidad2) / rango, 0.0};

    const int acel_mas = s16(d, 23 + 4 * eje);
    const int acel_menos = s16(d, 25 + 4 * eje);
    const int rango_2g = acel_mas - acel_menos;
    if (rango_2g != 0) cal.acel[eje] = {2.0 / rango_2g, static_cast<double>(acel_mas - rango_2g / 2)};
  }
  return cal;
}

}  // namespace sony_interno

Rechazo analizar_dualsense(Transporte t, std::span<const std::uint8_t> d, PadState& s,
                           const Calibracion& cal) {
  if (t == Transporte::bluetooth) {
    if (d.empty()) return Rechazo::corto;
    if (d[0] == USB_REPORT_ID) return Rechazo::reducido;
    if (d[0] != DS_BT_REPORT_ID) return Rechazo::id;
    if (d.size() < DS_BT_REPORT_LEN) return Rechazo::corto;
    d = d.first(DS_BT_REPORT_LEN);
    if (!crc_valido(SEMILLA_CRC_ENTRADA, d)) return Rechazo::crc;
    const auto cuerpo = d.subspan(1);
    leer_basico(cuerpo, s);
    leer_extras(cuerpo, s, cal);
    return Rechazo::ninguno;
  }
  if (const Rechazo r = sony_interno::comprobar(d); r != Rechazo::ninguno) return r;
  leer_basico(d, s);
  if (d.size() >= USB_REPORT_LEN) {
    leer_extras(d, s, cal);
  } else {
    s.movimiento = {};
    s.tactil = {};
    s.bateria = {};
  }
  return Rechazo::ninguno;
}

Rechazo analizar_dualsense(std::span<const std::uint8_t> d, PadState& s) {
  static constexpr Calibracion NOMINAL{};
  return analizar_dualsense(Transporte::usb, d, s, NOMINAL);
}

std::array<std::uint8_t, USB_REPORT_LEN> reporte_dualsense(const PadState& estado,
                                                           const Calibracion& cal) {
  std::array<std::uint8_t, USB_REPORT_LEN> r{};
  r[0] = USB_REPORT_ID;
  escribir(r, estado, cal);
  return r;
}

std::array<std::uint8_t, DS_BT_REPORT_LEN> reporte_bt_dualsense(const PadState& estado,
                                                                const Calibracion& cal) {
  std::array<std::uint8_t, DS_BT_REPORT_LEN> r{};
  r[0] = DS_BT_REPORT_ID;
  escribir(std::span<std::uint8_t>(r).subspan(1), estado, cal);
  poner_crc(SEMILLA_CRC_ENTRADA, r);
  return r;
}

std::span<const PeticionCaracteristica> arranque_dualsense(Transporte t) {
  if (t == Transporte::bluetooth) return ARRANQUE_BT;
  return ARRANQUE_USB;
}

Rechazo leer_caracteristica_dualsense(Transporte t, std::uint16_t product_id,
                                      std::span<const std::uint8_t> d, DatosMando& datos) {
  using namespace sony_interno;
  if (d.empty()) return Rechazo::corto;
  std::size_t largo = 0;
  if (d[0] == DS_CALIBRACION_ID) {
    largo = DS_CALIBRACION_LEN;
  } else if (d[0] == DS_FIRMWARE_ID) {
    largo = DS_FIRMWARE_LEN;
  } else {
    return Rechazo::id;
  }
  if (d.size() < largo) return Rechazo::corto;
  d = d.first(largo);
  if (t == Transporte::bluetooth && !crc_valido(SEMILLA_CRC_CARACTERISTICA, d)) return Rechazo::crc;
  if (d[0] == DS_CALIBRACION_ID) {
    datos.calibracion = leer_calibracion(d, true);
    return Rechazo::ninguno;
  }
  datos.version_hardware = u32(d, 24);
  datos.version_firmware = u32(d, 28);
  datos.version_funciones = u16(d, 44);
  datos.firmware_leido = true;
  datos.vibracion_v2 = product_id == PID_EDGE || datos.version_funciones >= FUNCIONES_VIBRACION_V2;
  return Rechazo::ninguno;
}

std::array<std::uint8_t, DS_CALIBRACION_LEN> caracteristica_calibracion_dualsense(
    Transporte t, const Calibracion& cal) {
  using namespace sony_interno;
  std::array<std::uint8_t, DS_CALIBRACION_LEN> r{};
  r[0] = DS_CALIBRACION_ID;
  // Gyro: bias 0, both speeds v and limits of ±v/scale per axis, so that each axis reads back
  // its scale; v is set so that the finest axis's limit is 16383, which keeps the rounding small.
  double fina = 0.0;
  for (const EjeCalibrado& e : cal.giro) {
    if (e.escala != 0.0 && (fina == 0.0 || std::fabs(e.escala) < fina)) fina = std::fabs(e.escala);
  }
  const std::int16_t velocidad = std::max<std::int16_t>(a_s16(fina * 16383.0), 1);
  poner_s16(r, 19, velocidad);
  poner_s16(r, 21, velocidad);
  for (std::size_t eje = 0; eje < 3; ++eje) {
    const double e = std::fabs(cal.giro[eje].escala);
    const double limite = e != 0.0 ? velocidad / e : 0.0;
    poner_s16(r, 7 + 4 * eje, a_s16(limite));
    poner_s16(r, 9 + 4 * eje, a_s16(-limite));
  }
  for (std::size_t eje = 0; eje < 3; ++eje) {
    const EjeCalibrado& a = cal.acel[eje];
    const double rango_2g = a.escala != 0.0 ? 2.0 / a.escala : 0.0;
    poner_s16(r, 23 + 4 * eje, a_s16(a.sesgo + rango_2g / 2.0));
    poner_s16(r, 25 + 4 * eje, a_s16(a.sesgo - rango_2g / 2.0));
  }
  if (t == Transporte::bluetooth) poner_crc(SEMILLA_CRC_CARACTERISTICA, r);
  return r;
}

ReporteSalida salida_dualsense(const EstadoEfectos& efectos, Transporte t, std::uint8_t secuencia,
                               const DatosMando& datos) {
  ReporteSalida rep = preparacion_dualsense(t, secuencia);
  const std::size_t o = t == Transporte::bluetooth ? 2 : 0;
  auto& b = rep.bytes;
  b[o + S_FLAG2] = 0;  // no lightbar set-up here: only the colour
  b[o + S_FLAG0] = FLAG0_HAPTICA_CLASICA;
  if (datos.vibracion_v2) {
    b[o + S_FLAG2] = FLAG2_VIBRACION_COMPATIBLE_V2;
  } else {
    b[o + S_FLAG0] |= FLAG0_VIBRACION_COMPATIBLE;
  }
  b[o + S_FLAG1] = FLAG1_BARRA | FLAG1_LUCES_JUGADOR;
  b[o + S_MOTOR_DEBIL] = efectos.motor_debil;
  b[o + S_MOTOR_FUERTE] = efectos.motor_fuerte;
  b[o + S_PREPARAR_LUZ] = 0;
  b[o + S_LUCES_JUGADOR] = static_cast<std::uint8_t>(efectos.luces_jugador & 0x1F);
  b[o + dualsense_interno::LUZ_OFFSET_ROJO] = efectos.luz.r;
  b[o + dualsense_interno::LUZ_OFFSET_ROJO + 1] = efectos.luz.g;
  b[o + dualsense_interno::LUZ_OFFSET_ROJO + 2] = efectos.luz.b;
  if (t == Transporte::bluetooth) {
    poner_crc(SEMILLA_CRC_SALIDA, std::span<std::uint8_t>(b.data(), rep.largo));
  }
  return rep;
}

ReporteSalida preparacion_dualsense(Transporte t, std::uint8_t secuencia) {
  ReporteSalida rep;
  auto& b = rep.bytes;
  std::size_t o = 0;
  if (t == Transporte::bluetooth) {
    rep.largo = DS_SALIDA_BT_LEN;
    b[0] = DS_SALIDA_BT_ID;
    b[1] = static_cast<std::uint8_t>((secuencia & 0x0Fu) << 4);
    b[2] = ETIQUETA_BT;
    o = 2;
  } else {
    rep.largo = DS_SALIDA_USB_LEN;
    b[0] = DS_SALIDA_USB_ID;
  }
  b[o + S_FLAG2] = FLAG2_PREPARAR_LUZ;
  b[o + S_PREPARAR_LUZ] = LUZ_APAGAR_ARRANQUE;
  if (t == Transporte::bluetooth) {
    poner_crc(SEMILLA_CRC_SALIDA, std::span<std::uint8_t>(b.data(), rep.largo));
  }
  return rep;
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
