// Both ways of the effects state and the virtual DualShock 4's motion, touch and battery: the
// output reports written to each family on each transport, the game's output reports read off
// the virtual controller (as the kernel's drivers write them), and the units the virtual
// controller's calibration reply announces, checked through the kernel's own integer formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "mando/crc.hpp"
#include "mando/familias.hpp"

namespace quorrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

const EstadoEfectos EFECTOS{.motor_fuerte = 0xC0, .motor_debil = 0x40, .luz = {10, 20, 30}, .luces_jugador = 0x2A};

TEST(Salida, ReportePorFamiliaYTransporte) {
  struct Byte { std::size_t i; std::uint8_t v; };
  struct Caso {
    const char* nombre;
    Disposicion d;
    Transporte t;
    bool v2;
    std::size_t largo;
    std::vector<Byte> bytes;  // every other byte before the CRC is 0
    bool crc;
  };
  // From the kernel's output report structures: the DualSense's common block after the id (USB)
  // or the id, sequence and tag (Bluetooth): flags 0 and 1, right (light) motor, left (heavy)
  // motor, ..., flags 2 at +38, player lights at +43, red, green, blue at +44..46. The
  // DualShock 4's: flags, a reserved byte, light motor, heavy motor, red, green, blue.
  const Caso casos[] = {
      {"DualSense USB", Disposicion::dualsense, Transporte::usb, false, 48,
       {{0, 0x02}, {1, 0x03}, {2, 0x14}, {3, 0x40}, {4, 0xC0}, {44, 0x0A}, {45, 10}, {46, 20}, {47, 30}}, false},
      {"DualSense USB, vibration v2", Disposicion::dualsense, Transporte::usb, true, 48,
       {{0, 0x02}, {1, 0x02}, {2, 0x14}, {3, 0x40}, {4, 0xC0}, {39, 0x04}, {44, 0x0A}, {45, 10}, {46, 20}, {47, 30}}, false},
      {"DualSense Bluetooth", Disposicion::dualsense, Transporte::bluetooth, false, 78,
       {{0, 0x31}, {1, 0x50}, {2, 0x10}, {3, 0x03}, {4, 0x14}, {5, 0x40}, {6, 0xC0}, {46, 0x0A}, {47, 10}, {48, 20}, {49, 30}}, true},
      {"DualShock 4 USB", Disposicion::dualshock4, Transporte::usb, false, 32,
       {{0, 0x05}, {1, 0x03}, {4, 0x40}, {5, 0xC0}, {6, 10}, {7, 20}, {8, 30}}, false},
      {"DualShock 4 Bluetooth", Disposicion::dualshock4, Transporte::bluetooth, false, 78,
       {{0, 0x11}, {1, 0xC4}, {3, 0x03}, {6, 0x40}, {7, 0xC0}, {8, 10}, {9, 20}, {10, 30}}, true},
  };
  for (const Caso& c : casos) {
    DatosMando datos;
    datos.vibracion_v2 = c.v2;
    const ReporteSalida rep = familia(c.d).reporte_salida(EFECTOS, c.t, 0x15, datos);
    ASSERT_EQ(rep.largo, c.largo) << c.nombre;
    Bytes esperado(c.largo, 0);
    for (const Byte& b : c.bytes) esperado[b.i] = b.v;
    const auto datos_rep = rep.datos();
    const std::size_t fin = c.crc ? c.largo - 4 : c.largo;
    EXPECT_EQ(Bytes(datos_rep.begin(), datos_rep.begin() + static_cast<std::ptrdiff_t>(fin)),
              Bytes(esperado.begin(), esperado.begin() + static_cast<std::ptrdiff_t>(fin)))
        << c.nombre;
    if (c.crc) {
      EXPECT_TRUE(crc_valido(SEMILLA_CRC_SALIDA, datos_rep)) << c.nombre;
      EXPECT_FALSE(crc_valido(SEMILLA_CRC_ENTRADA, datos_rep)) << c.nombre;
    }
  }
  // The DualSense's Bluetooth sequence runs in the upper four bits of byte 1 and wraps.
  EXPECT_EQ(salida_dualsense({}, Transporte::bluetooth, 0x1F, {}).bytes[1], 0xF0);
  EXPECT_EQ(salida_dualsense({}, Transporte::bluetooth, 0x10, {}).bytes[1], 0x00);
  // The same lightbar as the old lightbar-only report, where that one writes.
  const auto luz = reporte_luz_dualsense(EFECTOS.luz);
  const auto todo = salida_dualsense(EFECTOS, Transporte::usb, 0, {});
  for (std::size_t i : {0u, 45u, 46u, 47u}) EXPECT_EQ(todo.bytes[i], luz[i]) << i;
}

TEST(Salida, PreparacionDeLaBarraDeLuz) {
  // DualSense: flags 2 "lightbar set-up" and the set-up byte "fade out" (USB bytes 39 and 42).
  const ReporteSalida usb = familia(Disposicion::dualsense).reporte_preparacion(Transporte::usb, 0);
  ASSERT_EQ(usb.largo, 48u);
  EXPECT_EQ(usb.bytes[0], 0x02);
  EXPECT_EQ(usb.bytes[39], 0x02);
  EXPECT_EQ(usb.bytes[42], 0x02);
  EXPECT_EQ(usb.bytes[1] | usb.bytes[2], 0) << "no motor or colour yet";
  const ReporteSalida bt = familia(Disposicion::dualsense).reporte_preparacion(Transporte::bluetooth, 3);
  ASSERT_EQ(bt.largo, 78u);
  EXPECT_EQ(bt.bytes[41], 0x02);
  EXPECT_EQ(bt.bytes[44], 0x02);
  EXPECT_EQ(bt.bytes[1], 0x30);
  EXPECT_TRUE(crc_valido(SEMILLA_CRC_SALIDA, bt.datos()));
  EXPECT_EQ(familia(Disposicion::dualshock4).reporte_preparacion(Transporte::usb, 0).largo, 0u);
}

// A game's output report to the virtual DualShock 4, as the kernel's two drivers write it after
// an FF_RUMBLE effect of strong 0xC000 and weak 0x4000 (each / 256) or a lightbar change.
TEST(Salida, ReporteDelJuegoAlMandoVirtual) {
  const auto usb = [](std::uint8_t flags, std::uint8_t debil, std::uint8_t fuerte, ColorLuz c) {
    Bytes r(32, 0);
    r[0] = 0x05;
    r[1] = flags;
    r[4] = debil;
    r[5] = fuerte;
    r[6] = c.r;
    r[7] = c.g;
    r[8] = c.b;
    return r;
  };
  const auto bt = [](std::uint8_t flags, std::uint8_t debil, std::uint8_t fuerte, ColorLuz c) {
    Bytes r(78, 0);
    r[0] = 0x11;
    r[1] = 0xC0;
    r[3] = flags;
    r[6] = debil;
    r[7] = fuerte;
    r[8] = c.r;
    r[9] = c.g;
    r[10] = c.b;
    poner_crc(SEMILLA_CRC_SALIDA, r);
    return r;
  };
  const EstadoEfectos antes{.motor_fuerte = 1, .motor_debil = 2, .luz = {3, 4, 5}, .luces_jugador = 0x04};
  struct Caso { const char* nombre; Bytes r; Rechazo rechazo; EstadoEfectos despues; };
  Bytes bt_mal = bt(0x01, 0x40, 0xC0, {});
  bt_mal[6] = 0x41;
  const Caso casos[] = {
      // hid-sony: flags 0x07 (motor, lightbar, blink) and everything written each time.
      {"hid-sony", usb(0x07, 0x40, 0xC0, {0, 0, 0x40}), Rechazo::ninguno, {0xC0, 0x40, {0, 0, 0x40}, 0x04}},
      // hid-playstation: only what changed is flagged; the rest of the report is zeros.
      {"hid-playstation, rumble", usb(0x01, 0x40, 0xC0, {}), Rechazo::ninguno, {0xC0, 0x40, {3, 4, 5}, 0x04}},
      {"hid-playstation, lightbar", usb(0x02, 0, 0, {0x20, 0, 0x20}), Rechazo::ninguno, {1, 2, {0x20, 0, 0x20}, 0x04}},
      {"hid-playstation, stop", usb(0x01, 0, 0, {}), Rechazo::ninguno, {0, 0, {3, 4, 5}, 0x04}},
      {"blink only", usb(0x04, 9, 9, {9, 9, 9}), Rechazo::ninguno, antes},
      {"Bluetooth", bt(0x03, 0x40, 0xC0, {7, 8, 9}), Rechazo::ninguno, {0xC0, 0x40, {7, 8, 9}, 0x04}},
      {"Bluetooth, bad CRC", bt_mal, Rechazo::crc, antes},
      {"Bluetooth, short", Bytes(40, 0x11), Rechazo::corto, antes},
      {"short", Bytes{0x05, 0x01, 0, 0, 0x40}, Rechazo::corto, antes},
      {"other id", Bytes(32, 0x02), Rechazo::id, antes},
      {"empty", Bytes{}, Rechazo::corto, antes},
  };
  for (const Caso& c : casos) {
    EstadoEfectos e = antes;
    EXPECT_EQ(aplicar_salida_ds4(c.r, e), c.rechazo) << c.nombre;
    EXPECT_EQ(e, c.despues) << c.nombre;
  }
  // Read back off the writer for a physical DualShock 4: the same state.
  for (Transporte t : {Transporte::usb, Transporte::bluetooth}) {
    EstadoEfectos e;
    ASSERT_EQ(aplicar_salida_ds4(salida_dualshock4(EFECTOS, t).datos(), e), Rechazo::ninguno);
    EXPECT_EQ(e, (EstadoEfectos{EFECTOS.motor_fuerte, EFECTOS.motor_debil, EFECTOS.luz, 0}));
  }
}

// The kernel's fixed-point conversion (mult_frac with C's truncating division), from the
// calibration report fields, as its DualShock 4 driver computes it: gyro in 1/1024 °/s,
// accelerometer in 1/8192 g.
struct ConversionKernel {
  int numer_giro[3], denom_giro[3], numer_acel[3], denom_acel[3], sesgo_acel[3];

  static ConversionKernel de(const std::array<std::uint8_t, DS4_CALIBRACION_LEN>& d, bool por_eje) {
    const auto s16 = [&](std::size_t i) { return static_cast<int>(static_cast<std::int16_t>(d[i] | (d[i + 1] << 8))); };
    ConversionKernel k{};
    const int velocidad2 = s16(19) + s16(21);
    for (std::size_t e = 0; e < 3; ++e) {
      const int sesgo = s16(1 + 2 * e);
      const int mas = s16(por_eje ? 7 + 4 * e : 7 + 2 * e);
      const int menos = s16(por_eje ? 9 + 4 * e : 13 + 2 * e);
      k.numer_giro[e] = velocidad2 * 1024;
      k.denom_giro[e] = std::abs(mas - sesgo) + std::abs(menos - sesgo);
      const int rango = s16(23 + 4 * e) - s16(25 + 4 * e);
      k.sesgo_acel[e] = s16(23 + 4 * e) - rango / 2;
      k.numer_acel[e] = 2 * 8192;
      k.denom_acel[e] = rango;
    }
    return k;
  }
  static int mult_frac(int x, int n, int d) { return (x / d) * n + ((x % d) * n) / d; }
  double giro(std::size_t e, int crudo) const { return mult_frac(numer_giro[e], crudo, denom_giro[e]) / 1024.0; }
  double acel(std::size_t e, int crudo) const {
    return mult_frac(numer_acel[e], crudo - sesgo_acel[e], denom_acel[e]) / 8192.0;
  }
};

TEST(MandoVirtual, MovimientoEnLasUnidadesQueAnunciaSuCalibracion) {
  const auto cal = calibracion_virtual_ds4();
  EXPECT_EQ(cal[0], 0x02);
  const auto fija = reporte_caracteristica_ds4(DS4_CALIBRACION_ID, {});
  EXPECT_EQ(Bytes(fija.begin(), fija.end()), Bytes(cal.begin(), cal.end())) << "the default reply is the same";
  const Calibracion propia = calibracion_de_virtual_ds4();
  struct Caso { float giro; float acel; };
  const Caso casos[] = {{0.0f, 0.0f}, {100.03f, 0.5f}, {-1999.97f, -3.99f}, {0.01f, 1e-5f},
                        {2047.9f, 3.9998f}, {-0.5f, -1.0f}};
  // A driver may read the gyro limits per axis or three plus then three minus: the same units.
  for (bool por_eje : {true, false}) {
    const ConversionKernel k = ConversionKernel::de(cal, por_eje);
    for (const Caso& c : casos) {
      PadState s;
      s.movimiento = {c.giro, -c.giro, c.giro / 2, c.acel, -c.acel, c.acel / 2, 0u, true};
      const SensoresDs4 v = sensores_ds4(s);
      const float giro[] = {c.giro, -c.giro, c.giro / 2};
      const float acel[] = {c.acel, -c.acel, c.acel / 2};
      for (std::size_t e = 0; e < 3; ++e) {
        // Half a step of the announced units, and the kernel converts those exactly.
        EXPECT_NEAR(k.giro(e, v.giro[e]), giro[e], 1.0 / 32 + 1e-4) << c.giro << " axis " << e;
        EXPECT_NEAR(k.acel(e, v.acel[e]), acel[e], 1.0 / 16384 + 1e-6) << c.acel << " axis " << e;
        EXPECT_DOUBLE_EQ(k.giro(e, v.giro[e]), v.giro[e] / 16.0);
        EXPECT_DOUBLE_EQ(k.acel(e, v.acel[e]), v.acel[e] / 8192.0);
        // This program's reader draws the same conversion from the reply.
        EXPECT_DOUBLE_EQ(propia.giro[e].escala * v.giro[e], v.giro[e] / 16.0);
      }
    }
  }
  // Beyond the range, held to it; a state without motion gives zeros.
  PadState s;
  s.movimiento = {5000.0f, -5000.0f, NAN, 9.0f, -9.0f, 0.0f, 0u, true};
  SensoresDs4 v = sensores_ds4(s);
  EXPECT_EQ(v.giro, (std::array<std::int16_t, 3>{32767, -32768, 0}));
  EXPECT_EQ(v.acel, (std::array<std::int16_t, 3>{32767, -32768, 0}));
  s.movimiento.presente = false;
  EXPECT_EQ(sensores_ds4(s).giro, (std::array<std::int16_t, 3>{}));
  EXPECT_EQ(sensores_ds4(PadState{}), SensoresDs4{});
}

TEST(MandoVirtual, TactilBateriaYBytesDelReporte) {
  PadState s;
  s.tactil[0] = {true, 100, 1.0f, 1.0f};
  s.tactil[1] = {false, 0x7F, 0.3f, 0.3f};
  s.bateria = {45, true};
  ReporteDs4 r;
  r.sensores = sensores_ds4(s);
  EXPECT_EQ(r.sensores.contactos[0], (ContactoDs4{true, 100, 1919, 941}));
  EXPECT_EQ(r.sensores.contactos[1], (ContactoDs4{false, 0x7F, 0, 0}));
  s.tactil[0] = {true, 5, 0.5f, 0.5f};
  EXPECT_EQ(sensores_ds4(s).contactos[0], (ContactoDs4{true, 5, 960, 470}));
  // Battery byte: cable bit with charging, level in tenths; unknown keeps "on cable, full".
  struct Caso { Bateria b; std::uint8_t byte; };
  const Caso baterias[] = {{{45, true}, 0x14}, {{100, true}, 0x1A}, {{100, false}, 0x0A},
                           {{5, false}, 0x00}, {{-1, false}, 0x1B}};
  for (const Caso& c : baterias) {
    PadState p;
    p.bateria = c.b;
    EXPECT_EQ(sensores_ds4(p).bateria, c.byte) << int(c.b.nivel);
  }
  r.sensores.giro = {-2, 300, 0x1234};
  r.sensores.acel = {8192, -8192, 1};
  const auto b = reporte_usb_ds4(r, 9, 0xBEEF);
  // The kernel's DualShock 4 layout: clock at 10, gyro at 13, accelerometer at 19, status at
  // 30, one touch report at 33 (its counter, then two points).
  EXPECT_EQ(Bytes(b.begin() + 10, b.begin() + 12), (Bytes{0xEF, 0xBE}));
  EXPECT_EQ(Bytes(b.begin() + 13, b.begin() + 25),
            (Bytes{0xFE, 0xFF, 0x2C, 0x01, 0x34, 0x12, 0x00, 0x20, 0x00, 0xE0, 0x01, 0x00}));
  EXPECT_EQ(b[30], 0x14);
  EXPECT_EQ(b[33], 1);
  EXPECT_EQ(Bytes(b.begin() + 35, b.begin() + 43), (Bytes{100, 0x7F, 0xD7, 0x3A, 0xFF, 0, 0, 0}));
  // Read back by the physical DualShock 4's parser through the announced calibration, on both
  // transports: the same motion, touch and battery.
  const Calibracion cal = calibracion_de_virtual_ds4();
  PadState usb, bt;
  ASSERT_EQ(analizar_dualshock4(Transporte::usb, b, usb, cal), Rechazo::ninguno);
  ASSERT_EQ(analizar_dualshock4(Transporte::bluetooth, reporte_bt_ds4(r, 9, 0xBEEF), bt, cal), Rechazo::ninguno);
  EXPECT_EQ(usb, bt);
  EXPECT_FLOAT_EQ(usb.movimiento.giro_y, 300.0f / 16);
  EXPECT_FLOAT_EQ(usb.movimiento.acel_x, 1.0f);
  EXPECT_EQ(usb.tactil[0], (ContactoTactil{true, 100, 1.0f, 1.0f}));
  EXPECT_EQ(usb.bateria, (Bateria{45, true}));
}

}  // namespace
}  // namespace quorrel
