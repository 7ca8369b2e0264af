// The controller families: the table that picks a product's layout, and the DualShock 4's two
// directions (the virtual controller writes what the reader reads).

#include <gtest/gtest.h>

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
      {0x0BA0, Disposicion::dualsense, 2},  // a Sony product the table does not name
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
