// Closed loop through the whole engine: a simulated weapon kicks the aim upwards (and a little to
// the left) with a fixed force curve over a 2 s burst; a simulated player, who sees the aim 0.1 s
// late, pulls the stick against what was seen. The player's stick and the fire trigger go into
// `transform` as a controller state; the engine's output stick moves the aim. With the learned
// compensator on, the engine's own fire tracking, learner steps, ownership sync and push must
// take the work off the player over the bursts, and the active weapon's stored curve must take
// the weapon's shape. The simulated game has no dead zone, so the assist lift has nothing to add.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "../apoyo/lazo_retroceso.hpp"
#include "motor/engine.hpp"

namespace quorrel {
namespace {

using namespace lazo;


Medida una_rafaga(Engine& motor, const Jugador& jugador, double& ahora) {
  Eje v{jugador, 0.0, 0.0, {}};
  Eje h{jugador, 0.0, 0.0, {}};
  Medida m;
  const int ticks = static_cast<int>(std::lround(RAFAGA_S / DT));
  for (int k = 0; k <= ticks; ++k) {
    PadState mando;
    mando.r2 = 1.0;
    mando.buttons = Botones{Boton::R2};
    mando.ry = v.correccion();
    mando.rx = h.correccion();
    const PadState juego = motor.transform(mando, ahora);
    ahora += DT;
    // What reaches the game moves the aim, on top of the weapon's kick.
    const double t = k * DT;
    v.mover(recoil_v(t) + juego.ry);
    h.mover(recoil_h(t) + juego.rx);
    m.esfuerzo += std::fabs(mando.ry);
    m.esfuerzo_h += std::fabs(mando.rx);
    m.deriva += v.error * v.error;
  }
  m.esfuerzo /= ticks + 1;
  m.esfuerzo_h /= ticks + 1;
  m.deriva = std::sqrt(m.deriva / (ticks + 1));
  for (int k = 0; k < static_cast<int>(std::lround(PAUSA_S / DT)); ++k) {
    motor.transform(PadState{}, ahora);
    ahora += DT;
  }
  return m;
}

struct Caso {
  Jugador jugador;
  double manual;  // a constant manual vertical pull as well; the learner learns what remains
  // The weapon's record: fresh (nothing stored, so it starts as zeros in every slice, all
  // taken as known), or reset (60 unseen slices, which take their values from the learned ones).
  bool reiniciada;
  // The least fall of the player's correction and of the drift, first burst to last, and the
  // least correlation of the learned curves with the weapon's. A fresh record learns less well
  // at the end of the burst: the last 0.1 s is never observed, and there its known zeros pull
  // the compensation down instead of holding the last learned force.
  double factor_min;
  double r_min;
};

class EngineRetrocesoLazo : public ::testing::TestWithParam<Caso> {};

TEST_P(EngineRetrocesoLazo, ElMotorQuitaElTrabajoAlJugador) {
  const Caso& caso = GetParam();
  TablaMacros macros;
  EngineConfig config;
  config.triggers = Json::object();
  config.ayudas_anti_zona_muerta = 0.0;
  config.recoil_ai_enabled = true;
  config.recoil_enabled = caso.manual > 0.0;
  config.arma_activa = "Fusil";
  TablaArmas armas;
  PerfilArma fusil;
  fusil.vertical = caso.manual;
  if (caso.reiniciada) {
    fusil.ai_curva_v = CurvaOpcional(N_TRAMOS);
    fusil.ai_curva_h = CurvaOpcional(N_TRAMOS);
  }
  armas.poner("Fusil", fusil);
  Engine motor(macros, config, armas);

  double ahora = 5.0;
  std::vector<Medida> m;
  for (int r = 0; r < RAFAGAS; ++r) m.push_back(una_rafaga(motor, caso.jugador, ahora));

  // What was learned lives in the weapon's record, waiting to be saved.
  const PerfilArma& aprendido = *armas.buscar("Fusil");
  EXPECT_EQ(aprendido.ai_rafagas, RAFAGAS);
  EXPECT_TRUE(motor.ai_sucio());
  EXPECT_EQ(config.recoil_ai_rafagas, 0);  // the general curve was not the owner
  EXPECT_EQ(motor.estado_ai()["dueno"], "Fusil");

  // Slices 0..37 are what the observed part of a 2 s burst (0.1 s to 2.0 s) teaches.
  std::vector<double> v, v_arma, h, h_arma;
  for (int i = 0; (i + 0.5) * TRAMO_S < RAFAGA_S - REACCION_S; ++i) {
    const double centro = (i + 0.5) * TRAMO_S;
    ASSERT_TRUE(aprendido.ai_curva_v[i].has_value()) << i;
    v.push_back(*aprendido.ai_curva_v[i]);
    v_arma.push_back(recoil_v(centro) / ESCALA_VERTICAL - caso.manual);
    h.push_back(*aprendido.ai_curva_h[i]);
    h_arma.push_back(-recoil_h(centro) / ESCALA_HORIZONTAL);
  }
  ASSERT_EQ(v.size(), 38u);
  // Past what a 2 s burst observes: unseen after a reset, a known zero for a fresh record.
  if (caso.reiniciada) {
    EXPECT_FALSE(aprendido.ai_curva_v[38].has_value());
  } else {
    EXPECT_EQ(aprendido.ai_curva_v[38], 0.0);
  }

  const Medida& primera = m.front();
  const Medida& ultima = m.back();
  const auto [factor_esfuerzo, factor_deriva, r_v, e_v, r_h] = figuras(m, v, v_arma, h, h_arma);
  std::printf(
      "%s, manual %.2f, %s: esfuerzo %.4f -> %.4f (x%.0f), deriva %.4f -> %.4f (x%.0f), esfuerzo X "
      "%.4f -> %.4f (x%.0f); curva V r=%.3f error %.3f, curva H r=%.3f\n",
      caso.jugador.nombre, caso.manual, caso.reiniciada ? "reiniciada" : "nueva",
      primera.esfuerzo, ultima.esfuerzo, factor_esfuerzo,
      primera.deriva, ultima.deriva, factor_deriva, primera.esfuerzo_h, ultima.esfuerzo_h,
      primera.esfuerzo_h / ultima.esfuerzo_h, r_v, e_v, r_h);

  // Unhelped by the learner, the player fights what the manual pull leaves of the kick.
  EXPECT_GT(primera.esfuerzo, caso.manual > 0.0 ? 0.1 : 0.25);
  EXPECT_GT(factor_esfuerzo, caso.factor_min);
  EXPECT_GT(factor_deriva, caso.factor_min);
  EXPECT_GT(primera.esfuerzo_h / ultima.esfuerzo_h, caso.factor_min);
  // Once learned it stays learned: no creep back over the last ten bursts.
  for (int r = RAFAGAS - 10; r < RAFAGAS; ++r) {
    EXPECT_LT(m[r].esfuerzo, 0.015) << "burst " << r + 1;
  }
  EXPECT_GT(r_v, caso.r_min);
  EXPECT_LT(e_v, 0.07);
  EXPECT_GT(r_h, caso.r_min);
}

INSTANTIATE_TEST_SUITE_P(Jugadores, EngineRetrocesoLazo,
                         ::testing::Values(Caso{{"firme", 3.0, 2.0, 0.5}, 0.0, false, 10, 0.9},
                                           Caso{{"suave", 2.0, 1.0, 0.7}, 0.0, false, 10, 0.9},
                                           Caso{{"firme", 3.0, 2.0, 0.5}, 0.0, true, 30, 0.95},
                                           Caso{{"suave", 2.0, 1.0, 0.7}, 0.0, true, 30, 0.95},
                                           Caso{{"firme", 3.0, 2.0, 0.5}, 0.25, true, 15, 0.95}),
                         [](const ::testing::TestParamInfo<Caso>& i) {
                           return std::string(i.param.jugador.nombre) +
                                  (i.param.manual > 0.0 ? "_con_manual" : "") +
                                  (i.param.reiniciada ? "_reiniciada" : "_nueva");
                         });

}  // namespace
}  // namespace quorrel
