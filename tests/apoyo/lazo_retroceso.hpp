#pragma once
// The pieces of a closed recoil loop shared by the learner's and the engine's loop tests: a
// simulated weapon that kicks the aim with a fixed force curve over a 2 s burst, and a simulated
// player who sees the aim 0.1 s late and pulls the stick against what was seen.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace quorrel::lazo {

constexpr double DT = 0.002;        // 500 Hz
constexpr double RAFAGA_S = 2.0;
constexpr double PAUSA_S = 0.6;     // longer than the cool-down, so every burst may teach
constexpr double REACCION_S = 0.1;  // the player sees the aim this late
constexpr std::size_t RETRASO_TICKS = static_cast<std::size_t>(REACCION_S / DT + 0.5);
constexpr double GANANCIA = 1.0;    // aim units per second per stick unit

// The weapon's recoil, in stick units pushing the aim up: a sharp first kick that settles, then a
// climb as the burst goes on; and a leftward pull that swells mid-burst.
inline double recoil_v(double t) {
  return 0.25 + 0.25 * std::exp(-t / 0.35) + 0.15 * (t / RAFAGA_S);
}
inline double recoil_h(double t) { return -0.05 - 0.03 * std::sin(std::numbers::pi * t / RAFAGA_S); }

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
  // The aim moves by what reaches the game this tick (recoil plus the stick).
  void mover(double empuje) {
    error += GANANCIA * empuje * DT;
    integral += error * DT;
    visto.emplace_back(error, integral);
    if (visto.size() > RETRASO_TICKS) visto.pop_front();
  }
};

inline double correlacion(const std::vector<double>& a, const std::vector<double>& b) {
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
inline double error_normalizado(const std::vector<double>& a, const std::vector<double>& ref) {
  double err = 0, r = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    err += (a[i] - ref[i]) * (a[i] - ref[i]);
    r += ref[i] * ref[i];
  }
  return std::sqrt(err / r);
}

constexpr int RAFAGAS = 30;  // bursts of one closed-loop run

// What one burst cost the player and how far the aim strayed.
struct Medida {
  double esfuerzo = 0.0;    // mean |player stick Y| over the burst
  double esfuerzo_h = 0.0;  // mean |player stick X|
  double deriva = 0.0;      // RMS vertical aim error over the burst
};

// How a run ended against how it began, and how well the learned curves match the weapon's.
struct Figuras {
  double factor_esfuerzo;  // first burst's player effort over the last's
  double factor_deriva;    // the same for the aim drift
  double r_v, e_v;         // vertical curve: correlation and normalised error
  double r_h;              // horizontal curve: correlation
};

inline Figuras figuras(const std::vector<Medida>& m, const std::vector<double>& v,
                       const std::vector<double>& v_arma, const std::vector<double>& h,
                       const std::vector<double>& h_arma) {
  return {m.front().esfuerzo / m.back().esfuerzo, m.front().deriva / m.back().deriva,
          correlacion(v, v_arma), error_normalizado(v, v_arma), correlacion(h, h_arma)};
}

}  // namespace quorrel::lazo
