// Input and feature reports of both families on both transports, with byte layouts taken from the
// kernel's drivers: the Bluetooth CRC and its seeds, the reports' motion, touch and battery fields,
// the calibration through which raw motion becomes degrees a second and g.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mando/crc.hpp"
#include "mando/familias.hpp"

namespace quorrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

void le16(Bytes& d, std::size_t i, int v) {
  d[i] = static_cast<std::uint8_t>(v & 0xFF);
  d[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// A neutral DualSense report on `t`: sticks centred, hat released, both fingers lifted; on
// Bluetooth every field lies one byte later and the CRC is set.
Bytes neutro_dualsense(Transporte t) {
  const std::size_t o = t == Transporte::bluetooth ? 1 : 0;
  Bytes r(t == Transporte::bluetooth ? 78 : 64, 0);
  r[0] = t == Transporte::bluetooth ? 0x31 : 0x01;
  for (std::size_t i = 1; i <= 4; ++i) r[o + i] = 128;
  r[o + 8] = 0x08;
  r[o + 33] = r[o + 37] = 0x80;
  return r;
}

// The same for the DualShock 4: Bluetooth fields lie two bytes later; one touch report.
Bytes neutro_ds4(Transporte t) {
  const std::size_t o = t == Transporte::bluetooth ? 2 : 0;
  Bytes r(t == Transporte::bluetooth ? 78 : 64, 0);
  r[0] = t == Transporte::bluetooth ? 0x11 : 0x01;
  for (std::size_t i = 1; i <= 4; ++i) r[o + i] = 128;
  r[o + 5] = 0x08;
  r[o + 33] = 1;
  r[o + 35] = r[o + 39] = 0x80;
  return r;
}

Rechazo leer(Disposicion d, Transporte t, Bytes r, PadState& s, const Calibracion& cal = {}) {
  if (t == Transporte::bluetooth) poner_crc(SEMILLA_CRC_ENTRADA, r);
  return familia(d).analizar(t, r, s, cal);
}

TEST(Crc, ElCrc32DeSiempreConSuSemillaDelante) {
  // The standard check value of "123456789", its first byte taken as the seed.
  const std::string_view resto = "23456789";
  EXPECT_EQ(crc32_sony('1', std::span(reinterpret_cast<const std::uint8_t*>(resto.data()), resto.size())),
            0xCBF43926u);
  // A neutral DualSense report 0x31, its CRC computed apart (seed 0xA1, the first 74 bytes),
  // stored little-endian in bytes 74 to 77.
  Bytes r = neutro_dualsense(Transporte::bluetooth);
  r[34] = r[38] = 0;  // touch points as the fixture has them
  EXPECT_EQ(crc32_sony(SEMILLA_CRC_ENTRADA, std::span(r).first(74)), 0x34E3D165u);
  poner_crc(SEMILLA_CRC_ENTRADA, r);
  EXPECT_EQ(Bytes(r.begin() + 74, r.end()), (Bytes{0x65, 0xD1, 0xE3, 0x34}));
  // Each direction has its own seed: a report signed with one fails with the others.
  for (std::uint8_t firma : {SEMILLA_CRC_ENTRADA, SEMILLA_CRC_SALIDA, SEMILLA_CRC_CARACTERISTICA}) {
    poner_crc(firma, r);
    for (std::uint8_t prueba : {SEMILLA_CRC_ENTRADA, SEMILLA_CRC_SALIDA, SEMILLA_CRC_CARACTERISTICA}) {
      EXPECT_EQ(crc_valido(prueba, r), firma == prueba) << int(firma) << " " << int(prueba);
    }
  }
  EXPECT_FALSE(crc_valido(SEMILLA_CRC_ENTRADA, Bytes{1, 2, 3}));
}

// On Bluetooth each field lies where the USB one does, moved by the transport's header: the same
// bytes give the same state.
TEST(Transportes, BluetoothLeeLoMismoQueUsbDesplazado) {
  struct Caso { std::size_t byte; std::uint8_t valor; };
  // Sticks, triggers, counter, buttons, gyro, accelerometer, clock, a touch point, the battery:
  // offsets within the USB report, from the kernel's report structures.
  const Caso dualsense[] = {{1, 0}, {2, 255}, {5, 200}, {6, 9}, {7, 77}, {8, 0x25}, {9, 0x81},
                            {10, 0x13}, {16, 0x34}, {17, 0x92}, {21, 0x05}, {22, 0x10}, {27, 0xC0},
                            {28, 0x99}, {31, 0x01}, {33, 0x05}, {34, 0x80}, {35, 0x37}, {36, 0x20},
                            {37, 0x06}, {40, 0x10}, {53, 0x17}};
  const Caso ds4[] = {{1, 0}, {2, 255}, {5, 0x23}, {6, 0x41}, {7, 0x07}, {8, 200}, {9, 9},
                      {10, 0x34}, {11, 0x12}, {13, 0x34}, {14, 0x92}, {18, 0x05}, {19, 0x10},
                      {24, 0xC0}, {30, 0x15}, {35, 0x05}, {36, 0x80}, {37, 0x37}, {38, 0x20},
                      {39, 0x06}, {42, 0x10}};
  struct Familia {
    Disposicion d;
    std::span<const Caso> casos;
    std::size_t desplazamiento;
    Bytes (*neutro)(Transporte);
    std::size_t contactos[2];  // made active, so that their positions are read
  };
  for (const Familia& f : {Familia{Disposicion::dualsense, dualsense, 1, neutro_dualsense, {33, 37}},
                           Familia{Disposicion::dualshock4, ds4, 2, neutro_ds4, {35, 39}}}) {
    for (const Caso& c : f.casos) {
      Bytes usb = f.neutro(Transporte::usb);
      Bytes bt = f.neutro(Transporte::bluetooth);
      for (std::size_t k : f.contactos) {
        usb[k] = 0x01;
        bt[k + f.desplazamiento] = 0x01;
      }
      usb[c.byte] = c.valor;
      bt[c.byte + f.desplazamiento] = c.valor;
      PadState por_usb, por_bt, neutro;
      ASSERT_EQ(leer(f.d, Transporte::usb, usb, por_usb), Rechazo::ninguno);
      ASSERT_EQ(leer(f.d, Transporte::bluetooth, bt, por_bt), Rechazo::ninguno);
      Bytes base = f.neutro(Transporte::usb);
      for (std::size_t k : f.contactos) base[k] = 0x01;
      ASSERT_EQ(leer(f.d, Transporte::usb, base, neutro), Rechazo::ninguno);
      EXPECT_EQ(por_bt, por_usb) << "byte " << c.byte;
      EXPECT_NE(por_usb, neutro) << "byte " << c.byte << " is read";
    }
  }
}

TEST(Transportes, RechazosPorTransporte) {
  struct Caso { Disposicion d; Transporte t; Bytes r; bool firmar; Rechazo esperado; };
  Bytes ds_bt = neutro_dualsense(Transporte::bluetooth);
  Bytes ds4_bt = neutro_ds4(Transporte::bluetooth);
  const auto con = [](Bytes r, std::size_t i, std::uint8_t v) { r[i] = v; return r; };
  // A correctly signed report with one byte flipped afterwards.
  Bytes ds_bt_mal = ds_bt;
  poner_crc(SEMILLA_CRC_ENTRADA, ds_bt_mal);
  ds_bt_mal[20] ^= 0x01;
  const Caso casos[] = {
      {Disposicion::dualsense, Transporte::bluetooth, ds_bt, true, Rechazo::ninguno},
      // A byte changed after signing: the CRC no longer matches.
      {Disposicion::dualsense, Transporte::bluetooth, ds_bt_mal, false, Rechazo::crc},
      {Disposicion::dualsense, Transporte::bluetooth, Bytes(ds_bt.begin(), ds_bt.end() - 1), true, Rechazo::corto},
      {Disposicion::dualsense, Transporte::bluetooth, neutro_dualsense(Transporte::usb), false, Rechazo::reducido},
      {Disposicion::dualsense, Transporte::bluetooth, Bytes(10, 0x01), false, Rechazo::reducido},
      {Disposicion::dualsense, Transporte::bluetooth, ds4_bt, true, Rechazo::id},
      {Disposicion::dualsense, Transporte::bluetooth, Bytes{}, false, Rechazo::corto},
      {Disposicion::dualsense, Transporte::usb, ds_bt, true, Rechazo::id},
      {Disposicion::dualshock4, Transporte::bluetooth, ds4_bt, true, Rechazo::ninguno},
      {Disposicion::dualshock4, Transporte::bluetooth, con(ds4_bt, 3, 0), false, Rechazo::crc},
      {Disposicion::dualshock4, Transporte::bluetooth, neutro_ds4(Transporte::usb), false, Rechazo::reducido},
      {Disposicion::dualshock4, Transporte::bluetooth, ds_bt, true, Rechazo::id},
      {Disposicion::dualshock4, Transporte::usb, Bytes(10, 0x01), false, Rechazo::corto},
  };
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    const Caso& c = casos[i];
    Bytes r = c.r;
    if (c.firmar) poner_crc(SEMILLA_CRC_ENTRADA, r);
    PadState s;
    s.seq = 99;
    EXPECT_EQ(familia(c.d).analizar(c.t, r, s, Calibracion{}), c.esperado) << "case " << i;
    if (c.esperado != Rechazo::ninguno) {
      EXPECT_EQ(s.seq, 99) << "a refused report leaves the state alone";
    }
  }
  for (Rechazo r : {Rechazo::corto, Rechazo::id, Rechazo::crc, Rechazo::reducido}) EXPECT_FALSE(texto_rechazo(r).empty());
  EXPECT_EQ(texto_rechazo(Rechazo::crc), "CRC incorrecto");
}

// A short USB report (as older readers made) still gives sticks and buttons, and no motion.
TEST(Transportes, UsbCortoSinMovimiento) {
  Bytes r = neutro_dualsense(Transporte::usb);
  r.resize(11);
  r[1] = 255;
  PadState s;
  ASSERT_EQ(leer(Disposicion::dualsense, Transporte::usb, r, s), Rechazo::ninguno);
  EXPECT_DOUBLE_EQ(s.lx, 1.0);
  EXPECT_FALSE(s.movimiento.presente);
  EXPECT_EQ(s.bateria, Bateria{});
  ASSERT_EQ(leer(Disposicion::dualsense, Transporte::usb, neutro_dualsense(Transporte::usb), s), Rechazo::ninguno);
  EXPECT_TRUE(s.movimiento.presente);
}

// The calibration report's fields (biases, gyro limits, speeds, accelerometer limits) give the
// kernel's conversion: deg/s = raw * (speed+ + speed-) / (|plus - bias| + |minus - bias|), the
// gyro bias left out; g = (raw - (plus - range/2)) * 2 / range.
TEST(Calibracion, DelReporteAUnidadesFisicas) {
  const auto informe = [](std::uint8_t id, std::size_t largo, bool por_eje) {
    Bytes d(largo, 0);
    d[0] = id;
    const int mas[] = {8000, 7000, 9000};
    const int menos[] = {-8200, -7100, -9000};
    for (std::size_t e = 0; e < 3; ++e) {
      le16(d, 1 + 2 * e, 5);  // biases: left out of the gyro
      le16(d, por_eje ? 7 + 4 * e : 7 + 2 * e, mas[e]);
      le16(d, por_eje ? 9 + 4 * e : 13 + 2 * e, menos[e]);
    }
    le16(d, 19, 540);
    le16(d, 21, 540);
    le16(d, 23, 8300);  // x: range 16400, bias 100
    le16(d, 25, -8100);
    le16(d, 27, 8192);  // y: range 16384, bias 0
    le16(d, 29, -8192);
    le16(d, 31, 100);   // z: range 0, unusable
    le16(d, 33, 100);
    return d;
  };
  struct Caso { Disposicion d; Transporte t; Bytes r; };
  Bytes ds_bt = informe(0x05, 41, true);
  Bytes ds4_bt = informe(0x05, 41, false);  // three plus, then three minus
  poner_crc(SEMILLA_CRC_CARACTERISTICA, ds_bt);
  poner_crc(SEMILLA_CRC_CARACTERISTICA, ds4_bt);
  const Caso casos[] = {
      {Disposicion::dualsense, Transporte::usb, informe(0x05, 41, true)},
      {Disposicion::dualsense, Transporte::bluetooth, ds_bt},
      {Disposicion::dualshock4, Transporte::usb, informe(0x02, 37, true)},
      {Disposicion::dualshock4, Transporte::bluetooth, ds4_bt},
  };
  for (const Caso& c : casos) {
    DatosMando datos;
    ASSERT_EQ(familia(c.d).leer_caracteristica(c.t, PID_DUALSENSE, c.r, datos), Rechazo::ninguno);
    const Calibracion& cal = datos.calibracion;
    EXPECT_TRUE(cal.leida);
    EXPECT_DOUBLE_EQ(cal.giro[0].escala, 1080.0 / (7995 + 8205));
    EXPECT_DOUBLE_EQ(cal.giro[1].escala, 1080.0 / (6995 + 7105));
    EXPECT_DOUBLE_EQ(cal.giro[2].escala, 1080.0 / (8995 + 9005));
    for (const EjeCalibrado& e : cal.giro) EXPECT_EQ(e.sesgo, 0.0);
    EXPECT_EQ(cal.acel[0], (EjeCalibrado{2.0 / 16400, 100.0}));
    EXPECT_EQ(cal.acel[1], (EjeCalibrado{2.0 / 16384, 0.0}));
    EXPECT_EQ(cal.acel[2], Calibracion{}.acel[2]) << "a zero range keeps the nominal conversion";

    // Through the report: gyro raw 1500 on pitch is 100 deg/s; accelerometer raw 8300 on x is 1 g.
    Bytes r = c.d == Disposicion::dualsense ? neutro_dualsense(c.t) : neutro_ds4(c.t);
    const std::size_t giro = c.d == Disposicion::dualsense ? (c.t == Transporte::bluetooth ? 17 : 16)
                                                           : (c.t == Transporte::bluetooth ? 15 : 13);
    le16(r, giro, 1500);
    le16(r, giro + 2, -1410);
    le16(r, giro + 6, 8300);
    le16(r, giro + 8, -8192);
    le16(r, giro + 10, 32767);
    PadState s;
    ASSERT_EQ(leer(c.d, c.t, r, s, cal), Rechazo::ninguno);
    EXPECT_NEAR(s.movimiento.giro_x, 100.0, 1e-4);
    EXPECT_NEAR(s.movimiento.giro_y, -1410.0 * 1080.0 / 14100, 1e-4);
    EXPECT_NEAR(s.movimiento.acel_x, 1.0, 1e-6);
    EXPECT_NEAR(s.movimiento.acel_y, -1.0, 1e-6);
    EXPECT_NEAR(s.movimiento.acel_z, 4.0, 1e-6);
  }
  // Bluetooth's feature report carries a CRC (seed 0xA3); a wrong one is refused and changes
  // nothing; the wrong id or too few bytes likewise.
  ds_bt[10] ^= 1;
  DatosMando datos;
  EXPECT_EQ(familia(Disposicion::dualsense).leer_caracteristica(Transporte::bluetooth, PID_DUALSENSE, ds_bt, datos), Rechazo::crc);
  EXPECT_EQ(familia(Disposicion::dualshock4).leer_caracteristica(Transporte::usb, PID_DUALSHOCK4, informe(0x05, 41, true), datos), Rechazo::id);
  EXPECT_EQ(familia(Disposicion::dualshock4).leer_caracteristica(Transporte::usb, PID_DUALSHOCK4, informe(0x02, 36, true), datos), Rechazo::corto);
  EXPECT_EQ(datos, DatosMando{});
}

TEST(Calibracion, FirmwareYModoDeVibracion) {
  struct Caso { std::uint16_t pid; int funciones; bool v2; };
  const Caso casos[] = {{PID_DUALSENSE, 0x0220, false}, {PID_DUALSENSE, 0x0221, true},
                        {PID_DUALSENSE, 0x0310, true}, {PID_EDGE, 0x0000, true}};
  for (const Caso& c : casos) {
    for (Transporte t : {Transporte::usb, Transporte::bluetooth}) {
      Bytes d(64, 0);
      d[0] = 0x20;
      le16(d, 24, 0x1234);  // hardware, 32 bits
      le16(d, 28, 0x0456);  // firmware, 32 bits
      d[30] = 0x01;
      le16(d, 44, c.funciones);
      if (t == Transporte::bluetooth) poner_crc(SEMILLA_CRC_CARACTERISTICA, d);
      DatosMando datos;
      ASSERT_EQ(leer_caracteristica_dualsense(t, c.pid, d, datos), Rechazo::ninguno);
      EXPECT_EQ(datos.vibracion_v2, c.v2) << std::hex << c.funciones;
      EXPECT_EQ(datos.version_hardware, 0x1234u);
      EXPECT_EQ(datos.version_firmware, 0x010456u);
    }
  }
  Bytes d(49, 0);
  d[0] = 0xA3;
  le16(d, 35, 0x0100);
  le16(d, 41, 0x0A20);
  DatosMando datos;
  // No CRC on the DualShock 4's firmware report, even on Bluetooth.
  ASSERT_EQ(leer_caracteristica_dualshock4(Transporte::bluetooth, PID_DUALSHOCK4, d, datos), Rechazo::ninguno);
  EXPECT_EQ(datos.version_hardware, 0x0100u);
  EXPECT_EQ(datos.version_firmware, 0x0A20u);
}

TEST(Calibracion, ArranquePorTransporte) {
  struct Caso { Disposicion d; Transporte t; std::uint8_t calibracion; std::size_t largo; bool pasa; };
  const Caso casos[] = {
      {Disposicion::dualsense, Transporte::usb, 0x05, 41, false},
      {Disposicion::dualsense, Transporte::bluetooth, 0x05, 41, true},
      {Disposicion::dualshock4, Transporte::usb, 0x02, 37, false},
      {Disposicion::dualshock4, Transporte::bluetooth, 0x05, 41, true},
  };
  for (const Caso& c : casos) {
    const FamiliaMando& f = familia(c.d);
    EXPECT_TRUE(f.sirve(c.t));
    const auto pasos = f.arranque(c.t);
    ASSERT_FALSE(pasos.empty());
    EXPECT_EQ(pasos.front().proposito, Proposito::firmware);
    const PeticionCaracteristica& cal = pasos.back();
    EXPECT_EQ(cal.proposito, Proposito::calibracion);
    EXPECT_EQ(cal.id, c.calibracion);
    EXPECT_EQ(cal.largo, c.largo);
    EXPECT_EQ(cal.pasa_a_completo, c.pasa);
  }
  EXPECT_TRUE(familia(Disposicion::dualsense).es_suyo(SONY_VID, PID_EDGE));
  EXPECT_FALSE(familia(Disposicion::dualsense).es_suyo(SONY_VID, PID_DUALSHOCK4));
  EXPECT_TRUE(familia(Disposicion::dualshock4).es_suyo(SONY_VID, PID_DUALSHOCK4));
  EXPECT_FALSE(familia(Disposicion::dualshock4).es_suyo(SONY_VID, PID_DUALSHOCK4_V1)) << "the virtual pad";
  EXPECT_FALSE(familia(Disposicion::dualshock4).capacidades.luces_jugador);
  EXPECT_TRUE(familia(Disposicion::dualsense).capacidades.luces_jugador);
}

TEST(Transportes, ContactosTactiles) {
  // Contact byte (bit 7: lifted; low bits: id), then x in 12 bits and y in 12 bits.
  struct Caso { std::uint8_t b[4]; ContactoTactil ds; ContactoTactil ds4; };
  const Caso casos[] = {
      {{0x05, 0x00, 0x00, 0x00}, {true, 5, 0.0f, 0.0f}, {true, 5, 0.0f, 0.0f}},
      {{0x7F, 0x7F, 0xF7, 0x43}, {true, 127, 1.0f, 1.0f}, {true, 127, 1.0f, 1.0f}},  // x 1919, y 1087: held to the pad
      {{0x10, 0xC0, 0x03, 0x00}, {true, 16, 960.0f / 1919, 0.0f}, {true, 16, 960.0f / 1919, 0.0f}},
      {{0x10, 0x00, 0xD0, 0x3A}, {true, 16, 0.0f, 941.0f / 1079}, {true, 16, 0.0f, 1.0f}},  // y 941
      {{0x83, 0x55, 0x55, 0x55}, {false, 3, 0.0f, 0.0f}, {false, 3, 0.0f, 0.0f}},  // lifted: position unread
  };
  for (const Caso& c : casos) {
    Bytes ds = neutro_dualsense(Transporte::usb);
    Bytes ds4 = neutro_ds4(Transporte::usb);
    for (std::size_t i = 0; i < 4; ++i) {
      ds[37 + i] = c.b[i];  // second point
      ds4[39 + i] = c.b[i];
    }
    PadState s, s4;
    ASSERT_EQ(leer(Disposicion::dualsense, Transporte::usb, ds, s), Rechazo::ninguno);
    ASSERT_EQ(leer(Disposicion::dualshock4, Transporte::usb, ds4, s4), Rechazo::ninguno);
    EXPECT_EQ(s.tactil[1], c.ds) << int(c.b[0]);
    EXPECT_EQ(s4.tactil[1], c.ds4) << int(c.b[0]);
    EXPECT_FALSE(s.tactil[0].activo);
  }
  // The DualShock 4 may pack several touch reports: the latest (the last of the count, at most
  // three on USB) is the pad as it is; none leaves both fingers lifted.
  Bytes r = neutro_ds4(Transporte::usb);
  r[33] = 9;
  for (std::size_t k = 0; k < 3; ++k) r[35 + 9 * k] = static_cast<std::uint8_t>(0x20 + k);
  PadState s;
  ASSERT_EQ(leer(Disposicion::dualshock4, Transporte::usb, r, s), Rechazo::ninguno);
  EXPECT_EQ(s.tactil[0].id, 0x22);
  r[33] = 2;
  ASSERT_EQ(leer(Disposicion::dualshock4, Transporte::usb, r, s), Rechazo::ninguno);
  EXPECT_EQ(s.tactil[0].id, 0x21);
  r[33] = 0;
  ASSERT_EQ(leer(Disposicion::dualshock4, Transporte::usb, r, s), Rechazo::ninguno);
  EXPECT_FALSE(s.tactil[0].activo);
}

TEST(Transportes, BateriaYReloj) {
  struct Caso { std::uint8_t byte; Bateria esperada; };
  // DualSense: level in tenths below, charge state above (0 discharging, 1 charging, 2 full,
  // others errors).
  const Caso dualsense[] = {{0x00, {5, false}}, {0x07, {75, false}}, {0x0A, {100, false}},
                            {0x0F, {100, false}}, {0x13, {35, true}}, {0x2A, {100, false}},
                            {0xA5, {}}, {0xB5, {}}, {0xF0, {}}};
  // DualShock 4: cable at bit 4; on cable 0..10 charging, 11 full, others errors.
  const Caso ds4[] = {{0x00, {5, false}}, {0x09, {95, false}}, {0x0A, {100, false}},
                      {0x03, {35, false}}, {0x13, {35, true}}, {0x1A, {100, true}},
                      {0x1B, {100, false}}, {0x1E, {}}, {0x1F, {}}};
  for (const Caso& c : dualsense) {
    Bytes r = neutro_dualsense(Transporte::usb);
    r[53] = c.byte;
    PadState s;
    ASSERT_EQ(leer(Disposicion::dualsense, Transporte::usb, r, s), Rechazo::ninguno);
    EXPECT_EQ(s.bateria, c.esperada) << std::hex << int(c.byte);
  }
  for (const Caso& c : ds4) {
    Bytes r = neutro_ds4(Transporte::usb);
    r[30] = c.byte;
    PadState s;
    ASSERT_EQ(leer(Disposicion::dualshock4, Transporte::usb, r, s), Rechazo::ninguno);
    EXPECT_EQ(s.bateria, c.esperada) << std::hex << int(c.byte);
  }
  // Clocks: the DualSense counts 1/3 µs in 32 bits, the DualShock 4 16/3 µs in 16 bits.
  Bytes r = neutro_dualsense(Transporte::usb);
  le16(r, 28, 3000);
  PadState s;
  ASSERT_EQ(leer(Disposicion::dualsense, Transporte::usb, r, s), Rechazo::ninguno);
  EXPECT_EQ(s.movimiento.marca_us, 1000u);
  r[31] = 0xFF;  // near the wrap: no overflow on the way
  ASSERT_EQ(leer(Disposicion::dualsense, Transporte::usb, r, s), Rechazo::ninguno);
  EXPECT_EQ(s.movimiento.marca_us, static_cast<std::uint32_t>((0xFF000BB8ull + 1) / 3));
  Bytes r4 = neutro_ds4(Transporte::usb);
  le16(r4, 10, 3);
  ASSERT_EQ(leer(Disposicion::dualshock4, Transporte::usb, r4, s), Rechazo::ninguno);
  EXPECT_EQ(s.movimiento.marca_us, 16u);
  EXPECT_EQ(marca_ds4(16u), 3u);
}

// The DualSense's report builders (the simulated controller's and the stand-ins') read back as
// the state they were given, through the same calibration, on both transports.
TEST(Transportes, ReporteDualSenseIdaYVuelta) {
  Calibracion cal;
  cal.giro = {{{0.07, 0.0}, {0.0625, 0.0}, {0.05, 0.0}}};
  cal.acel = {{{1.0 / 8200, 30.0}, {1.0 / 8192, -12.0}, {1.0 / 8000, 0.0}}};
  PadState e;
  e.lx = 1.0;
  e.ry = -1.0;
  e.l2 = 1.0;
  e.seq = 12;
  e.buttons = Botones{Boton::CROSS, Boton::FN_LEFT, Boton::TOUCHPAD};
  e.movimiento = {140.0f, -0.0625f, 1000.0f, 0.5f, -1.0f, 2.0f, 1234567u, true};
  e.tactil[0] = {true, 9, 0.5f, 0.25f};
  e.tactil[1] = {false, 8, 0.0f, 0.0f};
  e.bateria = {45, true};
  PadState usb, bt;
  const auto r_usb = reporte_dualsense(e, cal);
  const auto r_bt = reporte_bt_dualsense(e, cal);
  ASSERT_EQ(analizar_dualsense(Transporte::usb, r_usb, usb, cal), Rechazo::ninguno);
  ASSERT_EQ(analizar_dualsense(Transporte::bluetooth, r_bt, bt, cal), Rechazo::ninguno);
  EXPECT_EQ(usb, bt);
  EXPECT_EQ(usb.buttons, e.buttons);
  EXPECT_EQ(usb.bateria, e.bateria);
  EXPECT_EQ(usb.movimiento.marca_us, e.movimiento.marca_us);
  EXPECT_NEAR(usb.movimiento.giro_x, 140.0, 0.035);  // half a raw step
  EXPECT_NEAR(usb.movimiento.giro_z, 1000.0, 0.025);
  EXPECT_NEAR(usb.movimiento.acel_x, 0.5, 1.0 / 16000);
  EXPECT_NEAR(usb.movimiento.acel_z, 2.0, 1.0 / 16000);
  EXPECT_EQ(usb.tactil[0].id, 9);
  EXPECT_NEAR(usb.tactil[0].x, 0.5, 0.5 / 1919);
  EXPECT_NEAR(usb.tactil[0].y, 0.25, 0.5 / 1079);
  EXPECT_EQ(usb.tactil[1], e.tactil[1]);
  // A stand-in's calibration report reads back as the conversion it was made from.
  for (Transporte t : {Transporte::usb, Transporte::bluetooth}) {
    DatosMando datos;
    ASSERT_EQ(leer_caracteristica_dualsense(t, PID_EDGE, caracteristica_calibracion_dualsense(t, cal), datos),
              Rechazo::ninguno);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(datos.calibracion.giro[i].escala / cal.giro[i].escala, 1.0, 1e-4) << i;
      EXPECT_NEAR(datos.calibracion.acel[i].escala / cal.acel[i].escala, 1.0, 1e-4) << i;
      EXPECT_NEAR(datos.calibracion.acel[i].sesgo, cal.acel[i].sesgo, 1.0) << i;
    }
  }
}

}  // namespace
}  // namespace quorrel
