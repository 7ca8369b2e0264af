#include <gtest/gtest.h>

#include <cmath>

#include "motor/aim.hpp"

namespace quorrel {
namespace {

TEST(Curvas, ValoresDeReferenciaSobreMedioRecorrido) {
  struct Caso {
    const char* curva;
    double x, y;
    double esperado_x, esperado_y;
  };
  const Caso casos[] = {
      {"clasica", 0.5, 0.0, 0.5, 0.0},
      {"clasica", -0.3, 0.4, -0.3, 0.4},  // defaults pass the stick through inside the circle
      {"clasica", 1.0, 1.0, std::sqrt(0.5), std::sqrt(0.5)},  // corner comes back at length 1
      {"precision", 0.5, 0.0, 0.224921, 0.0},
      {"equilibrada", 0.5, 0.0, 0.420455, 0.0},
      {"rapido", 0.5, 0.0, 0.607423, 0.0},
      {"rapido", 0.03, 0.0, 0.223721, 0.0},  // anti-dead-zone jump right outside the dead zone
      {"rapido", 0.02, 0.0, 0.0, 0.0},      // on the dead zone itself: nothing
      {"precision", 0.0, 0.0, 0.0, 0.0},
  };
  for (const auto& c : casos) {
    auto [x, y] = moldear(c.x, c.y, ajustes_de_curva(c.curva));
    EXPECT_NEAR(x, c.esperado_x, 1e-6) << c.curva << " " << c.x << "," << c.y;
    EXPECT_NEAR(y, c.esperado_y, 1e-6) << c.curva << " " << c.x << "," << c.y;
  }
}

TEST(Curvas, ConservaLaDireccionYNoPasaDeUno) {
  const AjustesAim a = ajustes_de_curva("equilibrada");
  auto [dx, dy] = moldear(1.0, 1.0, a);
  auto [sx, sy] = moldear(1.0, 0.0, a);
  EXPECT_NEAR(std::hypot(dx, dy), std::hypot(sx, sy), 1e-12);  // diagonal as long as straight
  EXPECT_NEAR(dx, dy, 1e-12);
  EXPECT_LE(std::hypot(dx, dy), 1.0);
  auto [nx, ny] = moldear(-0.2, 0.6, a);
  EXPECT_NEAR(std::atan2(ny, nx), std::atan2(0.6, -0.2), 1e-12);
}

TEST(Curvas, ZonaMaximaPorDebajoDeLaMuerta) {
  AjustesAim a;
  a.zona_muerta = 0.3;
  a.zona_maxima = 0.2;  // full-output point becomes 0.31
  auto [x, y] = moldear(0.5, 0.0, a);
  EXPECT_DOUBLE_EQ(x, 1.0);
  EXPECT_DOUBLE_EQ(y, 0.0);
  EXPECT_NEAR(moldear(0.305, 0.0, a).first, 0.5, 1e-9);  // halfway between 0.3 and 0.31
}

TEST(Curvas, SueloFueraDeRangoSeAcota) {
  struct Caso {
    double anti, x, esperado;
  };
  const Caso casos[] = {
      {5.0, 0.01, 0.9 + 0.01 * 0.1},  // held to 0.9, so the length stays within 1
      {5.0, 1.0, 1.0},
      {-0.3, 0.5, 0.5},  // a negative floor is no floor
  };
  for (const auto& c : casos) {
    AjustesAim a;
    a.anti_zona_muerta = c.anti;
    auto [x, y] = moldear(c.x, 0.0, a);
    EXPECT_NEAR(x, c.esperado, 1e-12) << c.anti << " " << c.x;
    EXPECT_DOUBLE_EQ(y, 0.0);
  }
}

TEST(Curvas, RespuestaMezclaYLimites) {
  EXPECT_DOUBLE_EQ(curva(0.5, 0.0, 1.0), 0.5);
  EXPECT_DOUBLE_EQ(curva(0.5, -1.0, 1.0), 0.5);
  EXPECT_DOUBLE_EQ(curva(0.5, 1.0, 1.0), 0.25);
  EXPECT_DOUBLE_EQ(curva(0.5, 1.0, 0.5), 0.375);
  EXPECT_DOUBLE_EQ(curva(0.5, 1.0, 7.0), 0.25);  // blend held to [0, 1]
  EXPECT_DOUBLE_EQ(curva(0.5, 1.0, -3.0), 0.5);
  EXPECT_DOUBLE_EQ(curva(1.7, 1.0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(curva(-0.2, 1.0, 1.0), 0.0);
}

TEST(Curvas, BusquedaPorNombreYCoincidencia) {
  EXPECT_EQ(ajustes_de_curva("  PRECISION \t"), CURVAS[1].ajustes);
  EXPECT_EQ(ajustes_de_curva("Francotirador"), CURVAS[4].ajustes);
  try {
    ajustes_de_curva(" Turbo ");
    FAIL() << "an unknown curve must be refused";
  } catch (const CurvaDesconocida& e) {
    EXPECT_STREQ(e.what(), "curva desconocida: ' Turbo '");
  }
  EXPECT_THROW(ajustes_de_curva(std::nullopt), CurvaDesconocida);

  EngineConfig config;
  EXPECT_EQ(curva_que_coincide(ajustes_aim(config)), "clasica");
  config.aim_expo += 0.001;
  EXPECT_EQ(curva_que_coincide(ajustes_aim(config)), "");
  for (const auto& c : CURVAS) EXPECT_EQ(curva_que_coincide(c.ajustes), c.clave);
  ASSERT_EQ(NOMBRES_CURVAS.size(), CURVAS.size());
  for (std::size_t i = 0; i < CURVAS.size(); ++i) EXPECT_EQ(NOMBRES_CURVAS[i].first, CURVAS[i].clave);
}

TEST(Suavizador, PesoDelPasadoYReinicio) {
  Suavizador s;
  auto [x1, y1] = s(1.0, 0.0, 0.5);
  EXPECT_DOUBLE_EQ(x1, 0.5);
  auto [x2, y2] = s(1.0, 0.0, 0.5);
  EXPECT_DOUBLE_EQ(x2, 0.75);
  EXPECT_DOUBLE_EQ(y1 + y2, 0.0);

  s.reiniciar();
  auto [x3, y3] = s(0.0, 1.0, 0.99);  // held to 0.95
  EXPECT_NEAR(y3, 0.05, 1e-12);
  EXPECT_DOUBLE_EQ(x3, 0.0);

  auto [x4, y4] = s(0.3, -0.2, 0.0);  // no smoothing: passes and becomes the memory
  EXPECT_DOUBLE_EQ(x4, 0.3);
  EXPECT_DOUBLE_EQ(y4, -0.2);
  auto [x5, y5] = s(0.3, -0.2, 0.5);
  EXPECT_DOUBLE_EQ(x5, 0.3);
  EXPECT_DOUBLE_EQ(y5, -0.2);
}

TEST(Levantamiento, EjemploDeRetrocesoSobreManoCorta) {
  double rampa = 1.0;
  // Hand (0.05, 0) plus a recoil push (0, -0.02).
  auto [x, y] = levantar_ayudas(0.05, -0.02, 0.05, 0.0, -0.02, 0.002, 0.15, rampa);
  EXPECT_NEAR(x, 0.189, 5e-4);
  EXPECT_NEAR(y, -0.076, 5e-4);
  EXPECT_NEAR(std::hypot(x, y), std::hypot(0.05, -0.02) + 0.15, 1e-12);
  EXPECT_DOUBLE_EQ(rampa, 1.0);

  struct Caso {
    const char* que;
    double base, ex, ey, suelo;
  };
  const Caso sin_cambio[] = {
      {"hand at the floor", 0.15, 0.0, -0.02, 0.15},
      {"nothing injected", 0.05, 0.0, 0.0, 0.15},
      {"floor off", 0.05, 0.0, -0.02, 0.0},
      {"negative floor", 0.05, 0.0, -0.02, -0.4},
  };
  for (const auto& c : sin_cambio) {
    double r = 1.0;
    auto [sx, sy] = levantar_ayudas(0.05, -0.02, c.base, c.ex, c.ey, 0.002, c.suelo, r);
    EXPECT_DOUBLE_EQ(sx, 0.05) << c.que;
    EXPECT_DOUBLE_EQ(sy, -0.02) << c.que;
  }
  // A floor above 0.9 is held to 0.9.
  double r = 1.0;
  auto [hx, hy] = levantar_ayudas(0.0, 0.1, 0.0, 0.0, 0.1, 0.002, 5.0, r);
  EXPECT_NEAR(hy, 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(hx, 0.0);
  // A push that cancels the hand exactly leaves nothing to lengthen.
  r = 1.0;
  auto [zx, zy] = levantar_ayudas(0.0, 0.0, 0.02, 0.0, -0.02, 0.002, 0.15, r);
  EXPECT_DOUBLE_EQ(zx, 0.0);
  EXPECT_DOUBLE_EQ(zy, 0.0);
}

TEST(Levantamiento, RampaSubeYBajaConElTiempo) {
  double rampa = 0.0;
  int ticks = 0;
  for (; ticks < 40; ++ticks) levantar_ayudas(0.0, -0.02, 0.0, 0.0, -0.02, 0.002, 0.15, rampa);
  EXPECT_NEAR(rampa, 0.64, 0.005);  // after 80 ms of pushing
  for (; ticks < 91; ++ticks) levantar_ayudas(0.0, -0.02, 0.0, 0.0, -0.02, 0.002, 0.15, rampa);
  EXPECT_NEAR(rampa, 0.9, 0.001);
  // The floor is the ramp's share: the lift now adds 0.9 × 0.15.
  auto [x, y] = levantar_ayudas(0.0, -0.02, 0.0, 0.0, -0.02, 0.0, 0.15, rampa);
  EXPECT_NEAR(y, -0.02 - 0.15 * rampa, 1e-12);
  EXPECT_DOUBLE_EQ(x, 0.0);
  // Once nothing is injected the ramp decays, also when the hand is past the floor.
  const double antes = rampa;
  levantar_ayudas(0.5, 0.0, 0.5, 0.0, 0.0, 0.002, 0.15, rampa);
  EXPECT_NEAR(rampa, antes * 0.975, 1e-12);
  // A long gap jumps straight to the target.
  levantar_ayudas(0.5, 0.0, 0.5, 0.0, 0.0, 1.0, 0.15, rampa);
  EXPECT_DOUBLE_EQ(rampa, 0.0);
}

TEST(Buff, GiraSegunElTiempoReal) {
  double angulo = 0.0;
  auto [x0, y0] = aplicar_buff(0.1, 0.2, 0.0, 15.0, BUFF_INTENSIDAD_BASE, angulo);
  EXPECT_DOUBLE_EQ(x0, 0.1 + BUFF_INTENSIDAD_BASE);  // first tick: offset (radius, 0)
  EXPECT_DOUBLE_EQ(y0, 0.2);
  aplicar_buff(0.0, 0.0, 0.002, 15.0, BUFF_INTENSIDAD_BASE, angulo);
  EXPECT_NEAR(angulo, 7.5, 1e-9);
  for (int i = 0; i < 11; ++i) aplicar_buff(0.0, 0.0, 0.002, 15.0, 0.1, angulo);
  EXPECT_NEAR(angulo, 90.0, 1e-9);
  auto [x, y] = aplicar_buff(0.0, 0.0, 0.0, 15.0, 0.1, angulo);  // counter-clockwise: now up
  EXPECT_NEAR(x, 0.0, 1e-12);
  EXPECT_NEAR(y, 0.1, 1e-12);
  // One second at the default speed is 3750 degrees: the phase wraps to 150 past the start.
  double a2 = 0.0;
  aplicar_buff(0.0, 0.0, 1.0, 15.0, 0.1, a2);
  EXPECT_NEAR(a2, 150.0, 1e-9);
  // A negative speed keeps the phase within one turn.
  double a3 = 10.0;
  aplicar_buff(0.0, 0.0, 0.004, -15.0, 0.1, a3);
  EXPECT_NEAR(a3, 355.0, 1e-9);
}

}  // namespace
}  // namespace quorrel
