#include "mando/sony_dualshock4.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "mando/crc.hpp"

namespace quorrel {

namespace {

constexpr std::size_t CARA = 5;      // hat and face buttons
constexpr std::size_t CONTADOR = 7;  // PS and touchpad click below a 6-bit counter
constexpr unsigned DESPLAZAMIENTO_CONTADOR = 2;
constexpr std::size_t L2 = 8;
constexpr std::size_t R2 = 9;
constexpr std::size_t MARCA = 10;  // little-endian time stamp, 5.33 µs units
constexpr std::size_t GIRO = 13;   // three signed 16-bit values, then the accelerometer's
constexpr std::size_t ACEL = 19;
constexpr std::size_t ESTADO = 30;  // battery level in the low nibble, cable at bit 4
constexpr std::size_t NUM_TACTILES = 33;  // touch reports that follow, nine bytes each
constexpr std::size_t TACTILES = 34;      // each: its counter, then two four-byte points
constexpr std::size_t TACTIL_LEN = 9;
constexpr std::size_t TACTILES_USB = 3;   // room for three on USB, four on Bluetooth
constexpr std::size_t TACTILES_BT = 4;
constexpr std::uint8_t CABLE = 0x10;
constexpr std::uint8_t BATERIA_LLENA = 11;

// Output report: flags at byte 1, then (from byte 4) the light motor, the heavy motor, red, green,
// blue; on Bluetooth each lies two bytes later, behind the transport's control byte.
constexpr std::size_t S_FLAGS = 1;
constexpr std::size_t S_MOTOR_DEBIL = 4;
constexpr std::size_t S_MOTOR_FUERTE = 5;
constexpr std::size_t S_ROJO = 6;
constexpr std::uint8_t FLAG_MOTOR = 0x01;
constexpr std::uint8_t FLAG_LUZ = 0x02;
constexpr std::uint8_t BT_CONTROL = 0xC0 | 4;  // HID data and CRC follow; report every 4 ms

constexpr PeticionCaracteristica ARRANQUE_USB[] = {
    {DS4_FIRMWARE_ID, DS4_FIRMWARE_LEN, Proposito::firmware},
    {DS4_CALIBRACION_ID, DS4_CALIBRACION_LEN, Proposito::calibracion},
};
constexpr PeticionCaracteristica ARRANQUE_BT[] = {
    {DS4_FIRMWARE_ID, DS4_FIRMWARE_LEN, Proposito::firmware},
    {DS4_CALIBRACION_BT_ID, DS4_CALIBRACION_BT_LEN, Proposito::calibracion, true},
};

// The virtual controller's calibration reply: see calibracion_virtual_ds4.
constexpr int GIRO_VELOCIDAD = 540;  // °/s at each gyro limit...
constexpr int GIRO_LIMITE = 8640;    // ...so 1080 / 17280 = 1/16 °/s a step
constexpr int ACEL_LIMITE = 8192;    // ±1 g

// Built from the HID usage tables. Input report 0x01: X, Y, Z, Rz (sticks), a hat switch in the
// low nibble of byte 5 followed by 14 buttons, a 6-bit vendor counter, Rx, Ry (analog triggers)
// and 54 vendor bytes (motion, status, touch). Output report 0x05 (lightbar and rumble, 31 data
// bytes). Vendor feature reports that the kernel's drivers ask for while binding: 0x02
// calibration, 0x12 pairing information, 0xA3 firmware information, 0x81 hardware address.
constexpr std::uint8_t DESCRIPTOR[] = {
    0x05, 0x01,              // Usage Page (Generic Desktop)
    0x09, 0x05,              // Usage (Game Pad)
    0xA1, 0x01,              // Collection (Application)
    0x85, 0x01,              //   Report ID (1)
    0x09, 0x30,              //   Usage (X)
    0x09, 0x31,              //   Usage (Y)
    0x09, 0x32,              //   Usage (Z)
    0x09, 0x35,              //   Usage (Rz)
    0x15, 0x00,              //   Logical Minimum (0)
    0x26, 0xFF, 0x00,        //   Logical Maximum (255)
    0x75, 0x08,              //   Report Size (8)
    0x95, 0x04,              //   Report Count (4)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x09, 0x39,              //   Usage (Hat switch)
    0x15, 0x00,              //   Logical Minimum (0)
    0x25, 0x07,              //   Logical Maximum (7)
    0x35, 0x00,              //   Physical Minimum (0)
    0x46, 0x3B, 0x01,        //   Physical Maximum (315)
    0x65, 0x14,              //   Unit (English Rotation: degrees)
    0x75, 0x04,              //   Report Size (4)
    0x95, 0x01,              //   Report Count (1)
    0x81, 0x42,              //   Input (Data, Variable, Absolute, Null State)
    0x65, 0x00,              //   Unit (None)
    0x45, 0x00,              //   Physical Maximum (0: same as logical)
    0x05, 0x09,              //   Usage Page (Button)
    0x19, 0x01,              //   Usage Minimum (1)
    0x29, 0x0E,              //   Usage Maximum (14)
    0x15, 0x00,              //   Logical Minimum (0)
    0x25, 0x01,              //   Logical Maximum (1)
    0x75, 0x01,              //   Report Size (1)
    0x95, 0x0E,              //   Report Count (14)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x06, 0x00, 0xFF,        //   Usage Page (Vendor Defined 0xFF00)
    0x09, 0x20,              //   Usage (0x20): report counter
    0x15, 0x00,              //   Logical Minimum (0)
    0x25, 0x3F,              //   Logical Maximum (63)
    0x75, 0x06,              //   Report Size (6)
    0x95, 0x01,              //   Report Count (1)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x05, 0x01,              //   Usage Page (Generic Desktop)
    0x09, 0x33,              //   Usage (Rx)
    0x09, 0x34,              //   Usage (Ry)
    0x15, 0x00,              //   Logical Minimum (0)
    0x26, 0xFF, 0x00,        //   Logical Maximum (255)
    0x75, 0x08,              //   Report Size (8)
    0x95, 0x02,              //   Report Count (2)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x06, 0x00, 0xFF,        //   Usage Page (Vendor Defined 0xFF00)
    0x09, 0x21,              //   Usage (0x21): motion, status and touch data
    0x95, 0x36,              //   Report Count (54)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x85, 0x05,              //   Report ID (5)
    0x09, 0x22,              //   Usage (0x22): lightbar and rumble
    0x95, 0x1F,              //   Report Count (31)
    0x91, 0x02,              //   Output (Data, Variable, Absolute)
    0x85, 0x02,              //   Report ID (2)
    0x09, 0x24,              //   Usage (0x24): calibration
    0x95, 0x24,              //   Report Count (36)
    0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
    0x85, 0x12,              //   Report ID (0x12)
    0x09, 0x25,              //   Usage (0x25): pairing information
    0x95, 0x0F,              //   Report Count (15)
    0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
    0x85, 0xA3,              //   Report ID (0xA3)
    0x09, 0x26,              //   Usage (0x26): firmware information
    0x95, 0x30,              //   Report Count (48)
    0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
    0x06, 0x02, 0xFF,        //   Usage Page (Vendor Defined 0xFF02)
    0x85, 0x81,              //   Report ID (0x81)
    0x09, 0x27,              //   Usage (0x27): hardware address
    0x95, 0x06,              //   Report Count (6)
    0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
    0xC0,                    // End Collection
};


void poner_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The button bytes land on the button set by shifts: the face nibble of byte 5 on bits 0-3, byte
// 6 on 4-11, PS and the touchpad click on 12-13. Checked against the tables (which the report
// builder uses) so that the two cannot drift apart.
constexpr std::uint32_t bits_botones(std::uint8_t cara, std::uint8_t hombros, std::uint8_t contador) {
  return ((cara >> 4) & 0x0Fu) | (static_cast<std::uint32_t>(hombros) << 4) | ((contador & 0x03u) << 12);
}
constexpr bool tablas_por_desplazamiento() {
  const auto bit = [](std::size_t byte, unsigned b) {
    const auto v = static_cast<std::uint8_t>(1u << b);
    return bits_botones(byte == 5 ? v : 0, byte == 6 ? v : 0, byte == 7 ? v : 0);
  };
  for (const BitDs4& b : BOTONES_DS4) {
    if (bit(b.byte, b.bit) != 1u << static_cast<unsigned>(b.boton)) return false;
  }
  for (const BitEspecialDs4& b : ESPECIALES_DS4) {
    if (bit(b.byte, b.bit) != 1u << static_cast<unsigned>(b.boton)) return false;
  }
  return bits_botones(0x0F, 0, 0xFC) == 0;  // the hat and the counter add nothing
}
static_assert(tablas_por_desplazamiento());

// Sticks, triggers, counter and buttons of a report laid out from `d` as the USB one is.
void leer_basico(std::span<const std::uint8_t> d, PadState& s) {
  using namespace sony_interno;
  const std::uint32_t bits = bits_botones(d[CARA], d[6], d[CONTADOR]) | bits_cruceta(d[CARA]);
  leer_palancas(d, s);
  s.l2 = static_cast<double>(d[L2]) / 255.0;
  s.r2 = static_cast<double>(d[R2]) / 255.0;
  s.seq = d[CONTADOR] >> DESPLAZAMIENTO_CONTADOR;
  s.buttons = Botones(bits);
}

Bateria bateria_de(std::uint8_t estado) {
  const int n = estado & 0x0F;
  if (estado & CABLE) {
    if (n <= 10) return {static_cast<std::int8_t>(std::min(n * 10 + 5, 100)), true};
    if (n == BATERIA_LLENA) return {100, false};
    return {};  // voltage, temperature or charging errors
  }
  return {static_cast<std::int8_t>(std::min(n * 10 + 5, 100)), false};
}

std::uint8_t estado_de(const Bateria& b) {
  if (b.nivel < 0) return DS4_BATERIA_DESCONOCIDA;
  const int decenas = b.nivel >= 100 ? 10 : b.nivel / 10;
  return static_cast<std::uint8_t>((b.cargando ? CABLE : 0) | decenas);
}

void leer_extras(std::span<const std::uint8_t> d, std::size_t max_tactiles, PadState& s,
                 const Calibracion& cal) {
  using namespace sony_interno;
  leer_sensores(d, GIRO, ACEL, cal, s.movimiento);
  s.movimiento.marca_us = static_cast<std::uint32_t>((u16(d, MARCA) * 16u + 1u) / 3u);
  // Of the touch reports gathered since the last input report, the latest holds the fingers
  // as they are now.
  const std::size_t n = std::min<std::size_t>(d[NUM_TACTILES], max_tactiles);
  s.tactil = {};
  if (n > 0) {
    const std::size_t t = TACTILES + TACTIL_LEN * (n - 1);
    for (std::size_t i = 0; i < NUM_CONTACTOS; ++i) {
      s.tactil[i] = leer_contacto(d, t + 1 + 4 * i, DS4_TACTIL_ANCHO, DS4_TACTIL_ALTO);
    }
  }
  s.bateria = bateria_de(d[ESTADO]);
}

// The report's bytes 5 to 7 (low byte first) for a set of flags, as the tables `BOTONES_DS4`
// and `ESPECIALES_DS4` place them: looked up per report instead of walking the tables.
struct BytesBotones {
  std::array<std::uint32_t, 256> bajos{};   // flags 0..7
  std::array<std::uint32_t, 256> altos{};   // flags 8..15
  std::array<std::uint32_t, 256> especiales{};
};

constexpr BytesBotones construir_bytes_botones() {
  BytesBotones t;
  for (unsigned v = 0; v < 256; ++v) {
    for (const BitDs4& x : BOTONES_DS4) {
      const auto flag = static_cast<unsigned>(x.flag);
      const std::uint32_t bit = 1u << (8 * (x.byte - CARA) + x.bit);
      if (flag < 256u && (v & flag) != 0) t.bajos[v] |= bit;
      if (flag >= 256u && (v & (flag >> 8)) != 0) t.altos[v] |= bit;
    }
    for (const BitEspecialDs4& x : ESPECIALES_DS4) {
      if ((v & static_cast<unsigned>(x.especial)) != 0) t.especiales[v] |= 1u << (8 * (x.byte - CARA) + x.bit);
    }
  }
  return t;
}
constexpr BytesBotones BYTES_BOTONES = construir_bytes_botones();

// Writes `r` into a report laid out from `b` as the USB one is.
void escribir(std::span<std::uint8_t> b, const ReporteDs4& r, std::uint8_t contador,
              std::uint16_t marca) {
  using namespace sony_interno;
  static_assert(std::all_of(BOTONES_DS4.begin(), BOTONES_DS4.end(),
                            [](const BitDs4& x) { return x.byte >= CARA && x.byte <= CONTADOR; }));
  static_assert(std::all_of(ESPECIALES_DS4.begin(), ESPECIALES_DS4.end(),
                            [](const BitEspecialDs4& x) { return x.byte >= CARA && x.byte <= CONTADOR; }));
  b[1] = r.bThumbLX;
  b[2] = r.bThumbLY;
  b[3] = r.bThumbRX;
  b[4] = r.bThumbRY;
  const std::uint32_t botones = BYTES_BOTONES.bajos[r.botones & 0xFFu] | BYTES_BOTONES.altos[r.botones >> 8] |
                                BYTES_BOTONES.especiales[r.especiales];
  b[CARA] = static_cast<std::uint8_t>(valor_cruceta_ds4(r.cruceta) | (botones & 0xFFu));
  b[CARA + 1] = static_cast<std::uint8_t>(botones >> 8);
  b[CONTADOR] = static_cast<std::uint8_t>((botones >> 16) | ((contador & 0x3Fu) << DESPLAZAMIENTO_CONTADOR));
  b[L2] = r.bTriggerL;
  b[R2] = r.bTriggerR;
  poner_le16(&b[MARCA], marca);
  for (std::size_t i = 0; i < 3; ++i) {
    poner_s16(b, GIRO + 2 * i, r.sensores.giro[i]);
    poner_s16(b, ACEL + 2 * i, r.sensores.acel[i]);
  }
  b[ESTADO] = r.sensores.bateria;
  b[NUM_TACTILES] = 1;  // one touch report: the fingers as they are now
  b[TACTILES] = contador;
  for (std::size_t i = 0; i < NUM_CONTACTOS; ++i) {
    const ContactoDs4& c = r.sensores.contactos[i];
    const std::size_t p = TACTILES + 1 + 4 * i;
    const unsigned x = std::min<unsigned>(c.x, DS4_TACTIL_ANCHO - 1);
    const unsigned y = std::min<unsigned>(c.y, DS4_TACTIL_ALTO - 1);
    b[p] = static_cast<std::uint8_t>((c.activo ? 0x00u : 0x80u) | (c.id & 0x7Fu));
    b[p + 1] = static_cast<std::uint8_t>(x & 0xFF);
    b[p + 2] = static_cast<std::uint8_t>(((x >> 8) & 0x0F) | ((y & 0x0F) << 4));
    b[p + 3] = static_cast<std::uint8_t>(y >> 4);
  }
}

}  // namespace

Rechazo analizar_dualshock4(Transporte t, std::span<const std::uint8_t> d, PadState& s,
                            const Calibracion& cal) {
  if (t == Transporte::bluetooth) {
    if (d.empty()) return Rechazo::corto;
    if (d[0] == DS4_ENTRADA_ID) return Rechazo::reducido;
    if (d[0] != DS4_BT_REPORT_ID) return Rechazo::id;
    if (d.size() < DS4_BT_REPORT_LEN) return Rechazo::corto;
    d = d.first(DS4_BT_REPORT_LEN);
    if (!crc_valido(SEMILLA_CRC_ENTRADA, d)) return Rechazo::crc;
    const auto cuerpo = d.subspan(2);
    leer_basico(cuerpo, s);
    leer_extras(cuerpo, TACTILES_BT, s, cal);
    return Rechazo::ninguno;
  }
  if (const Rechazo r = sony_interno::comprobar(d); r != Rechazo::ninguno) return r;
  leer_basico(d, s);
  if (d.size() >= DS4_ENTRADA_LEN) {
    leer_extras(d, TACTILES_USB, s, cal);
  } else {
    s.movimiento = {};
    s.tactil = {};
    s.bateria = {};
  }
  return Rechazo::ninguno;
}

Rechazo analizar_dualshock4(std::span<const std::uint8_t> d, PadState& s) {
  static constexpr Calibracion NOMINAL{};
  return analizar_dualshock4(Transporte::usb, d, s, NOMINAL);
}

std::span<const PeticionCaracteristica> arranque_dualshock4(Transporte t) {
  if (t == Transporte::bluetooth) return ARRANQUE_BT;
  return ARRANQUE_USB;
}

Rechazo leer_caracteristica_dualshock4(Transporte t, std::uint16_t /*product_id*/,
                                       std::span<const std::uint8_t> d, DatosMando& datos) {
  using namespace sony_interno;
  if (d.empty()) return Rechazo::corto;
  const std::uint8_t calibracion_id = t == Transporte::bluetooth ? DS4_CALIBRACION_BT_ID : DS4_CALIBRACION_ID;
  if (d[0] == calibracion_id) {
    const std::size_t largo = t == Transporte::bluetooth ? DS4_CALIBRACION_BT_LEN : DS4_CALIBRACION_LEN;
    if (d.size() < largo) return Rechazo::corto;
    d = d.first(largo);
    if (t == Transporte::bluetooth && !crc_valido(SEMILLA_CRC_CARACTERISTICA, d)) return Rechazo::crc;
    datos.calibracion = leer_calibracion(d, t == Transporte::usb);
    return Rechazo::ninguno;
  }
  if (d[0] != DS4_FIRMWARE_ID) return Rechazo::id;
  if (d.size() < DS4_FIRMWARE_LEN) return Rechazo::corto;
  datos.version_hardware = u16(d, 35);
  datos.version_firmware = u16(d, 41);
  datos.firmware_leido = true;
  return Rechazo::ninguno;
}

ReporteSalida salida_dualshock4(const EstadoEfectos& efectos, Transporte t) {
  ReporteSalida rep;
  auto& b = rep.bytes;
  std::size_t o = 0;
  if (t == Transporte::bluetooth) {
    rep.largo = DS4_SALIDA_BT_LEN;
    b[0] = DS4_SALIDA_BT_ID;
    b[1] = BT_CONTROL;
    o = 2;
  } else {
    rep.largo = DS4_SALIDA_LEN;
    b[0] = DS4_SALIDA_ID;
  }
  b[o + S_FLAGS] = FLAG_MOTOR | FLAG_LUZ;
  b[o + S_MOTOR_DEBIL] = efectos.motor_debil;
  b[o + S_MOTOR_FUERTE] = efectos.motor_fuerte;
  b[o + S_ROJO] = efectos.luz.r;
  b[o + S_ROJO + 1] = efectos.luz.g;
  b[o + S_ROJO + 2] = efectos.luz.b;
  if (t == Transporte::bluetooth) {
    poner_crc(SEMILLA_CRC_SALIDA, std::span<std::uint8_t>(b.data(), rep.largo));
  }
  return rep;
}

Rechazo aplicar_salida_ds4(std::span<const std::uint8_t> d, EstadoEfectos& efectos) {
  if (d.empty()) return Rechazo::corto;
  std::size_t o = 0;
  if (d[0] == DS4_SALIDA_BT_ID) {
    if (d.size() < DS4_SALIDA_BT_LEN) return Rechazo::corto;
    d = d.first(DS4_SALIDA_BT_LEN);
    if (!crc_valido(SEMILLA_CRC_SALIDA, d)) return Rechazo::crc;
    o = 2;
  } else if (d[0] != DS4_SALIDA_ID) {
    return Rechazo::id;
  }
  if (d.size() < o + S_ROJO + 3) return Rechazo::corto;
  const std::uint8_t flags = d[o + S_FLAGS];
  if (flags & FLAG_MOTOR) {
    efectos.motor_debil = d[o + S_MOTOR_DEBIL];
    efectos.motor_fuerte = d[o + S_MOTOR_FUERTE];
  }
  if (flags & FLAG_LUZ) efectos.luz = {d[o + S_ROJO], d[o + S_ROJO + 1], d[o + S_ROJO + 2]};
  return Rechazo::ninguno;
}

SensoresDs4 sensores_ds4(const PadState& estado) {
  using sony_interno::redondear_dos;
  constexpr int MIN16 = -32768;
  constexpr int MAX16 = 32767;
  SensoresDs4 r;
  const Movimiento& m = estado.movimiento;
  if (m.presente) {
    // Every report carries motion: converted two values at a time.
    const auto g = redondear_dos(m.giro_x * DS4_GIRO_POR_GRADO, m.giro_y * DS4_GIRO_POR_GRADO, MIN16, MAX16, MIN16, MAX16);
    const auto ga = redondear_dos(m.giro_z * DS4_GIRO_POR_GRADO, m.acel_x * DS4_ACEL_POR_G, MIN16, MAX16, MIN16, MAX16);
    const auto a = redondear_dos(m.acel_y * DS4_ACEL_POR_G, m.acel_z * DS4_ACEL_POR_G, MIN16, MAX16, MIN16, MAX16);
    r.giro = {static_cast<std::int16_t>(g[0]), static_cast<std::int16_t>(g[1]), static_cast<std::int16_t>(ga[0])};
    r.acel = {static_cast<std::int16_t>(ga[1]), static_cast<std::int16_t>(a[0]), static_cast<std::int16_t>(a[1])};
  }
  for (std::size_t i = 0; i < NUM_CONTACTOS; ++i) {
    const ContactoTactil& c = estado.tactil[i];
    r.contactos[i].activo = c.activo;
    r.contactos[i].id = static_cast<std::uint8_t>(c.id & 0x7F);
    if (c.activo) {
      const auto xy = redondear_dos(static_cast<double>(c.x) * (DS4_TACTIL_ANCHO - 1),
                                    static_cast<double>(c.y) * (DS4_TACTIL_ALTO - 1), 0, DS4_TACTIL_ANCHO - 1, 0,
                                    DS4_TACTIL_ALTO - 1);
      r.contactos[i].x = static_cast<std::uint16_t>(xy[0]);
      r.contactos[i].y = static_cast<std::uint16_t>(xy[1]);
    }
  }
  r.bateria = estado_de(estado.bateria);
  return r;
}

std::array<std::uint8_t, DS4_CALIBRACION_LEN> calibracion_virtual_ds4() {
  std::array<std::uint8_t, DS4_CALIBRACION_LEN> r{};
  r[0] = DS4_CALIBRACION_ID;
  const auto s16 = [](int v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(v)); };
  for (std::size_t i = 0; i < 6; ++i) {
    poner_le16(&r[7 + 2 * i], s16(i % 2 == 0 ? GIRO_LIMITE : -GIRO_LIMITE));
  }
  poner_le16(&r[19], s16(GIRO_VELOCIDAD));
  poner_le16(&r[21], s16(GIRO_VELOCIDAD));
  for (std::size_t eje = 0; eje < 3; ++eje) {
    poner_le16(&r[23 + 4 * eje], s16(ACEL_LIMITE));
    poner_le16(&r[25 + 4 * eje], s16(-ACEL_LIMITE));
  }
  return r;
}

Calibracion calibracion_de_virtual_ds4() {
  return sony_interno::leer_calibracion(calibracion_virtual_ds4(), true);
}

SensoresDs4 leer_sensores_ds4(std::span<const std::uint8_t, DS4_ENTRADA_LEN> d) {
  SensoresDs4 r;
  const auto s16 = [&](std::size_t o) { return static_cast<std::int16_t>(d[o] | (d[o + 1] << 8)); };
  for (std::size_t i = 0; i < 3; ++i) {
    r.giro[i] = s16(GIRO + 2 * i);
    r.acel[i] = s16(ACEL + 2 * i);
  }
  r.bateria = d[ESTADO];
  for (std::size_t i = 0; i < NUM_CONTACTOS; ++i) {
    const std::size_t p = TACTILES + 1 + 4 * i;
    ContactoDs4& c = r.contactos[i];
    c.activo = (d[p] & 0x80u) == 0;
    c.id = static_cast<std::uint8_t>(d[p] & 0x7Fu);
    c.x = static_cast<std::uint16_t>(d[p + 1] | ((d[p + 2] & 0x0Fu) << 8));
    c.y = static_cast<std::uint16_t>((d[p + 2] >> 4) | (d[p + 3] << 4));
  }
  return r;
}

std::array<std::uint8_t, DS4_ENTRADA_LEN> reporte_usb_ds4(const ReporteDs4& r,
                                                          std::uint8_t contador,
                                                          std::uint16_t marca) {
  std::array<std::uint8_t, DS4_ENTRADA_LEN> b{};
  b[0] = DS4_ENTRADA_ID;
  escribir(b, r, contador, marca);
  return b;
}

std::array<std::uint8_t, DS4_BT_REPORT_LEN> reporte_bt_ds4(const ReporteDs4& r,
                                                           std::uint8_t contador,
                                                           std::uint16_t marca) {
  std::array<std::uint8_t, DS4_BT_REPORT_LEN> b{};
  b[0] = DS4_BT_REPORT_ID;
  escribir(std::span<std::uint8_t>(b).subspan(2), r, contador, marca);
  poner_crc(SEMILLA_CRC_ENTRADA, b);
  return b;
}

std::span<const std::uint8_t> descriptor_ds4() { return DESCRIPTOR; }

std::vector<std::uint8_t> reporte_caracteristica_ds4(std::uint8_t id,
                                                     const std::array<std::uint8_t, 6>& mac) {
  std::vector<std::uint8_t> r;
  switch (id) {
    case DS4_CALIBRACION_ID: {
      const auto cal = calibracion_virtual_ds4();
      r.assign(cal.begin(), cal.end());
      break;
    }
    case DS4_MAC_ID:
    case DS4_EMPAREJADO_ID: {
      r.assign(id == DS4_MAC_ID ? DS4_MAC_LEN : DS4_EMPAREJADO_LEN, 0);
      // The controller sends its address last octet first.
      for (std::size_t i = 0; i < 6; ++i) r[1 + i] = mac[5 - i];
      break;
    }
    case DS4_FIRMWARE_ID: {
      r.assign(DS4_FIRMWARE_LEN, 0);
      const char fecha[] = "Jan  1 2024";
      const char hora[] = "00:00:00";
      std::memcpy(&r[1], fecha, sizeof fecha - 1);
      std::memcpy(&r[17], hora, sizeof hora - 1);
      poner_le16(&r[35], 0x0100);  // hardware version
      poner_le16(&r[41], 0x0200);  // firmware version
      break;
    }
    default:
      return r;
  }
  r[0] = id;
  return r;
}

}  // namespace quorrel
