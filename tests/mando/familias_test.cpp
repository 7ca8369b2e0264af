// The controller families: the table that picks a product's layout, and the DualShock 4's two
// directions (the virtual controller writes what the reader reads).

#include <gtest/gtest.h>

#include <vector>

#include "cadena/virtual_pad.hpp"
#include "mando/familias.hpp"

namespace quorrel {
namespace {

TEST(Familias, TablaDeProductos) {
  struct Caso { std::uint16_t pid; Disposicion disposicion; int prioridad; };
  const Caso casos[] = {
      {PID_EDGE, Disposicion::dualsense, 0},
      {PID_DUALSENSE, Disposicion::dualsense, 1},
      {PID_DUALSHOCK4, Disposicion::dualshock4, 2},
      {0x0BA0, Disposicion::dualshock4, 2},  // the DualShock 4's USB wireless adaptor
      {0x0CDA, Disposicion::dualsense, 2},   // a Sony product the table does not name
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(disposicion_de(c.pid), c.disposicion) << std::hex << c.pid;
    EXPECT_EQ(prioridad_de(c.pid), c.prioridad) << std::hex << c.pid;
    EXPECT_EQ(familia(c.disposicion).disposicion, c.disposicion);
  }
  EXPECT_TRUE(es_mando_virtual(SONY_VID, PID_DUALSHOCK4_V1));
  EXPECT_FALSE(es_mando_fisico(SONY_VID, PID_DUALSHOCK4_V1));
  EXPECT_TRUE(es_mando_fisico(SONY_VID, PID_DUALSHOCK4));
  EXPECT_FALSE(es_mando_fisico(0x045E, PID_EDGE)) << "another vendor";
}

TEST(Familias, DisposicionDelDualShock4) {
  EXPECT_EQ(disposicion_de(PID_DUALSHOCK4), Disposicion::dualshock4);
  EXPECT_EQ(disposicion_de(PID_EDGE), Disposicion::dualsense);
  EXPECT_EQ(disposicion_de(PID_DUALSENSE), Disposicion::dualsense);
  std::vector<std::uint8_t> r(64, 0);
  r[0] = 0x01;
  r[1] = 255;  // sticks as on the DualSense
  r[2] = 0;
  r[3] = r[4] = 128;
  r[5] = 0x20 | 0x02;      // CROSS with the hat east
  r[6] = 0x01 | 0x80;      // L1, R3
  r[7] = (5 << 2) | 0x02;  // counter 5, touchpad click; counter bits must not read as buttons
  r[8] = 255;              // L2 travel
  r[9] = 51;               // R2 travel
  const auto leer = [&r] {
    PadState s;
    EXPECT_EQ(familia(disposicion_de(PID_DUALSHOCK4)).analizar(r, s), Rechazo::ninguno);
    return s;
  };
  const PadState s = leer();
  EXPECT_EQ(s.buttons, (Botones{Boton::CROSS, Boton::DPAD_RIGHT, Boton::L1, Boton::R3, Boton::TOUCHPAD}));
  EXPECT_DOUBLE_EQ(s.lx, 1.0);
  EXPECT_DOUBLE_EQ(s.ly, 128.0 / 127.0);
  EXPECT_DOUBLE_EQ(s.l2, 1.0);
  EXPECT_DOUBLE_EQ(s.r2, 0.2);
  EXPECT_EQ(s.seq, 5);
  // A counter byte with every counter bit set adds no mute or function button.
  r[7] = 0xFC;
  EXPECT_EQ(leer().buttons,
            (Botones{Boton::CROSS, Boton::DPAD_RIGHT, Boton::L1, Boton::R3}));
}


// Each button the virtual controller can press (by the virtual pad's own tables) reads back as
// that button, alone, at every counter value; the hat and the trigger travels too.
TEST(Familias, DualShock4SeLeeComoSeEscribe) {
  const auto leer = [](const ReporteDs4& r, std::uint8_t contador) {
    PadState s;
    EXPECT_EQ(analizar_dualshock4(reporte_usb_ds4(r, contador), s), Rechazo::ninguno);
    return s;
  };
  for (const std::uint8_t contador : std::initializer_list<std::uint8_t>{0, 1, 0x2A, 0x3F}) {
    for (const auto& [boton, flag] : ACTION_TO_DS4) {
      ReporteDs4 r;
      r.botones = static_cast<std::uint16_t>(flag);
      const PadState s = leer(r, contador);
      EXPECT_EQ(s.buttons, Botones{boton}) << nombre_boton(boton);
      EXPECT_EQ(s.seq, contador);
    }
    for (const auto& [boton, especial] : ACTION_TO_DS4_SPECIAL) {
      ReporteDs4 r;
      r.especiales = static_cast<std::uint8_t>(especial);
      EXPECT_EQ(leer(r, contador).buttons, Botones{boton}) << nombre_boton(boton);
    }
  }
  for (bool arriba : {false, true}) {
    for (bool derecha : {false, true}) {
      const Botones cruceta = (arriba ? Botones{Boton::DPAD_UP} : Botones{}) |
                              (derecha ? Botones{Boton::DPAD_RIGHT} : Botones{});
      ReporteDs4 r;
      r.cruceta = direccion_cruceta(cruceta);
      EXPECT_EQ(leer(r, 0).buttons, cruceta) << arriba << derecha;
    }
  }
  ReporteDs4 r;
  r.bThumbLX = 255;
  r.bThumbRY = 0;
  r.bTriggerL = 51;
  r.bTriggerR = 255;
  const PadState s = leer(r, 7);
  EXPECT_DOUBLE_EQ(s.lx, 1.0);
  EXPECT_DOUBLE_EQ(s.ry, 128.0 / 127.0);
  EXPECT_DOUBLE_EQ(s.l2, 0.2);
  EXPECT_DOUBLE_EQ(s.r2, 1.0);
}

}  // namespace
}  // namespace quorrel
