// Closed loop: a simulated weapon kicks the aim upwards (and a little to the left) with a fixed
// force curve over a 2 s burst, and a simulated player, who sees the aim 0.1 s late, pulls the
// stick against the error and the drift that were seen. The learner watches the player's own
// stick and adds its compensation, tick by tick at 500 Hz and in the engine's calling order. Over
// the bursts it must take the work off the player: the player's correction and the aim drift fall
// by a large factor, stay down, and the learned curves take the weapon's shape.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <vector>

#include "core/recoil_ai.hpp"

namespace quorrel {
namespace {

constexpr double DT = 0.002;        // 500 Hz
constexpr double RAFAGA_S = 2.0;
constexpr double PAUSA_S = 0.6;     // longer than the cool-down, so every burst may teach
constexpr double REACCION_S = 0.1;  // the player sees the aim this late
constexpr int RETRASO_TICKS = static_cast<int>(REACCION_S / DT + 0.5);
constexpr double GANANCIA = 1.0;    // aim units per second per stick unit
constexpr int RAFAGAS = 30;

// The weapon's recoil, in stick units pushing the aim up: a sharp first kick that settles, then a
// climb as the burst goes on; and a leftward pull that swells mid-burst.
double recoil_v(double t) { return 0.25 + 0.25 * std::exp(-t / 0.35) + 0.15 * (t / RAFAGA_S); }
double recoil_h(double t) { return -0.05 - 0.03 * std::sin(M_PI * t / RAFAGA_S); }

// How a player corrects what was seen 0.1 s ago: the aim's offset, its sum over the burst, and
// how fast it was drifting.
struct Jugador {
  const char* nombre;
  double kp;
  double ki;
  double kd;
};

// One axis of the aim as the player sees it.
struct Eje {
  const Jugador& jugador;
  double error = 0.0;
  double integral = 0.0;
  std::deque<std::pair<double, double>> visto;  // (error, integral), oldest first

  double correccion() const {
    if (visto.size() < RETRASO_TICKS) return 0.0;  // nothing seen yet
    const auto& [e, i] = visto[0];
    const double deriva = (visto[1].first - visto[0].first) / DT;
    return std::clamp(-(jugador.kp * e + jugador.ki * i + jugador.kd * deriva), -1.0, 1.0);
  }
  void mover(double empuje) {
    error += GANANCIA * empuje * DT;
    integral += error * DT;
    visto.emplace_back(error, integral);
    if (visto.size() > RETRASO_TICKS) visto.pop_front();
  }
};

struct Medida {
  double esfuerzo = 0.0;    // mean |player stick Y| over the burst
  double esfuerzo_h = 0.0;  // mean |player stick X|
  double deriva = 0.0;      // RMS vertical aim error over the burst
};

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

double correlacion(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= static_cast<double>(a.size());
  mb /= static_cast<double>(b.size());
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

// RMS of the difference over RMS of the reference.
double error_normalizado(const std::vector<double>& a, const std::vector<double>& ref) {
  double err = 0, r = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    err += (a[i] - ref[i]) * (a[i] - ref[i]);
    r += ref[i] * ref[i];
  }
  return std::sqrt(err / r);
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
  const double factor_esfuerzo = primera.esfuerzo / ultima.esfuerzo;
  const double factor_deriva = primera.deriva / ultima.deriva;
  const double r_v = correlacion(v, v_arma);
  const double e_v = error_normalizado(v, v_arma);
  const double r_h = correlacion(h, h_arma);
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
