// Closed loop: a simulated weapon kicks the aim upwards (and a little to the left) with a fixed
// force curve over a 2 s burst, and a simulated player, who sees the aim 0.1 s late, pulls the
// stick against the error and the drift that were seen. The learner watches the player's own
// stick and adds its compensation, tick by tick at 500 Hz and in the engine's calling order. Over
// the bursts it must take the work off the player: the player's correction and the aim drift fall
// by a large factor, stay down, and the learned curves take the weapon's shape.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "../apoyo/lazo_retroceso.hpp"
#include "motor/recoil_ai.hpp"

namespace quorrel {
namespace {

using namespace lazo;


Medida una_rafaga(RetrocesoAI& ai, const Jugador& jugador) {
  Eje v{jugador, 0.0, 0.0, {}};
  Eje h{jugador, 0.0, 0.0, {}};
  Medida m;
  const int ticks = static_cast<int>(std::lround(RAFAGA_S / DT));
  for (int k = 0; k <= ticks; ++k) {
    const double t = k * DT;
    ai.avanzar_reloj(DT);
    if (!ai.en_rafaga()) ai.iniciar_rafaga();
    const double ry = v.correccion();
    const double rx = h.correccion();
    ai.observar(rx, ry, DT);  // the raw stick, before any assist
    const Compensacion c = ai.compensacion(factor_gatillo(1.0, 0.15), 1.0);
    // The game gets the stick with the learned push; down is negative Y.
    v.mover(recoil_v(t) + ry - c.vertical);
    h.mover(recoil_h(t) + rx + c.horizontal);
    m.esfuerzo += std::fabs(ry);
    m.esfuerzo_h += std::fabs(rx);
    m.deriva += v.error * v.error;
  }
  m.esfuerzo /= ticks + 1;
  m.esfuerzo_h /= ticks + 1;
  m.deriva = std::sqrt(m.deriva / (ticks + 1));
  for (int k = 0; k < static_cast<int>(std::lround(PAUSA_S / DT)); ++k) {
    ai.avanzar_reloj(DT);
    ai.terminar_rafaga();
  }
  return m;
}

class RetrocesoAILazo : public ::testing::TestWithParam<Jugador> {};

TEST_P(RetrocesoAILazo, ElAprendizQuitaElTrabajoAlJugador) {
  const Jugador& jugador = GetParam();
  RetrocesoAI ai;
  std::vector<Medida> m;
  for (int r = 0; r < RAFAGAS; ++r) m.push_back(una_rafaga(ai, jugador));
  EXPECT_EQ(ai.rafagas(), RAFAGAS);

  // Slices 0..37 are what the observed part of a 2 s burst (0.1 s to 2.0 s) teaches.
  std::vector<double> v, v_arma, h, h_arma;
  for (int i = 0; (i + 0.5) * TRAMO_S < RAFAGA_S - REACCION_S; ++i) {
    const double centro = (i + 0.5) * TRAMO_S;
    ASSERT_TRUE(ai.visto(i)) << i;
    v.push_back(ai.valor_v(centro));
    v_arma.push_back(recoil_v(centro) / ESCALA_VERTICAL);
    h.push_back(ai.valor_h(centro));
    h_arma.push_back(-recoil_h(centro) / ESCALA_HORIZONTAL);
  }
  ASSERT_EQ(v.size(), 38u);
  EXPECT_FALSE(ai.visto(38));

  const Medida& primera = m.front();
  const Medida& ultima = m.back();
  const auto [factor_esfuerzo, factor_deriva, r_v, e_v, r_h] = figuras(m, v, v_arma, h, h_arma);
  std::printf(
      "%s: esfuerzo %.4f -> %.4f (x%.0f), deriva %.4f -> %.4f (x%.0f), esfuerzo X %.4f -> %.4f; "
      "curva V r=%.3f error %.3f, curva H r=%.3f\n",
      jugador.nombre, primera.esfuerzo, ultima.esfuerzo, factor_esfuerzo, primera.deriva, ultima.deriva,
      factor_deriva, primera.esfuerzo_h, ultima.esfuerzo_h, r_v, e_v, r_h);

  // Unhelped, the player fights a kick of about 0.3..0.5 stick units.
  EXPECT_GT(primera.esfuerzo, 0.25);
  EXPECT_GT(factor_esfuerzo, 30.0);
  EXPECT_GT(factor_deriva, 25.0);
  EXPECT_GT(primera.esfuerzo_h / ultima.esfuerzo_h, 20.0);
  // Once learned it stays learned: no slow creep back over the last ten bursts.
  for (int r = RAFAGAS - 10; r < RAFAGAS; ++r) {
    EXPECT_LT(m[r].esfuerzo, 0.012) << "burst " << r + 1;
  }
  EXPECT_GT(r_v, 0.95);
  EXPECT_LT(e_v, 0.05);
  EXPECT_GT(r_h, 0.95);
  // Past the last observed slice the compensation holds the last learned force.
  EXPECT_DOUBLE_EQ(ai.valor_v(2.6), ai.valor_v((37 + 0.5) * TRAMO_S));
}

INSTANTIATE_TEST_SUITE_P(Jugadores, RetrocesoAILazo,
                         ::testing::Values(Jugador{"firme", 3.0, 2.0, 0.5}, Jugador{"suave", 2.0, 1.0, 0.7}),
                         [](const ::testing::TestParamInfo<Jugador>& caso) {
                           return std::string(caso.param.nombre);
                         });

}  // namespace
}  // namespace quorrel
