#pragma once
// Stick treatments of the engine: radial shaping of the aim stick, the named curves, the smoother,
// the lift of injected assist pushes past the game's dead zone, and the rotating buff circle.
// Everything here is plain arithmetic that allocates nothing, so that it can run at 500 Hz.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "ajustes/engine_config.hpp"

namespace quorrel {

// Milliseconds over which the assist-lift floor rises towards full (and decays back).
inline constexpr double AD_RAMP_MS = 80.0;

// The six shaping values; all at their defaults means no change.
struct AjustesAim {
  double zona_muerta = 0.0;
  double zona_maxima = 1.0;
  double expo = 0.0;
  double expo_mezcla = 1.0;
  double anti_zona_muerta = 0.0;
  double suavizado = 0.0;
  bool operator==(const AjustesAim&) const = default;
};

struct CurvaNombrada {
  std::string_view clave;
  AjustesAim ajustes;
};

// The named curves, in the order used for matching and for the panel's list.
inline constexpr std::array<CurvaNombrada, 5> CURVAS = {{
    {"clasica", {0.0, 1.0, 0.0, 1.0, 0.0, 0.0}},
    {"precision", {0.04, 1.0, 1.3, 1.0, 0.05, 0.35}},
    {"equilibrada", {0.03, 0.95, 0.6, 1.0, 0.12, 0.15}},
    {"rapido", {0.02, 0.88, 0.2, 1.0, 0.22, 0.0}},
    {"francotirador", {0.06, 1.0, 1.7, 1.0, 0.03, 0.55}},
}};

// Display names by key, in table order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> NOMBRES_CURVAS = {{
    {"clasica", "Clasica"},
    {"precision", "Precision"},
    {"equilibrada", "Equilibrada"},
    {"rapido", "Rapido"},
    {"francotirador", "Francotirador"},
}};

// A curve name that is in no table. Its message is what the panel shows.
class CurvaDesconocida : public std::runtime_error {
 public:
  explicit CurvaDesconocida(const std::string& nombre);
};

// The values of a named curve. The name is trimmed and lower-cased first; absent counts as empty.
// Throws CurvaDesconocida ("curva desconocida: 'name'") for any other name.
AjustesAim ajustes_de_curva(std::optional<std::string_view> nombre);

// Key of the first curve whose six values each lie within `tolerancia` of `a`; empty if none.
std::string curva_que_coincide(const AjustesAim& a, double tolerancia = 1e-06);

// The six shaping values currently in the settings record.
AjustesAim ajustes_aim(const EngineConfig& config);

// Response curve: a blend of x^(1+expo) and x, on [0, 1].
double curva(double x, double expo, double mezcla);

// Shaping of one stick position, without memory: dead zone, max zone, curve, anti-dead-zone.
// Acts on the vector's length and keeps its direction.
std::pair<double, double> moldear(double x, double y, const AjustesAim& a);

// Exponential smoother with memory of its last output.
class Suavizador {
 public:
  void reiniciar() { _x = 0.0; _y = 0.0; }
  // `peso` is the past's share, held to [0, 0.95]; 0 or less passes the input through.
  std::pair<double, double> operator()(double x, double y, double peso);

 private:
  double _x = 0.0;
  double _y = 0.0;
};

// Lifts the right stick (rx, ry) by the assist floor when the player's own deflection `base` is
// below it and something was injected this tick (empuje_x, empuje_y). `rampa` is the engine's
// ramp state (0..1), advanced on every call; `suelo_max` the configured floor.
std::pair<double, double> levantar_ayudas(double rx, double ry, double base, double empuje_x,
                                          double empuje_y, double dt, double suelo_max,
                                          double& rampa);

// Adds the rotating buff circle to a stick. `velocidad_deg` is in degrees per reference tick;
// `angulo` is the variant's phase in degrees, advanced and stored back.
std::pair<double, double> aplicar_buff(double x, double y, double dt, double velocidad_deg,
                                       double radio, double& angulo);

}  // namespace quorrel
