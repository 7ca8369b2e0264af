#pragma once
// The adaptive recoil compensator. It is a control loop, not a neural network: while the player
// fires it watches how hard the player has to pull the right stick against the recoil, and over
// the bursts it adjusts its own pull until the player no longer has to. It learns a force per
// 50 ms slice of burst time (60 slices, 3.0 s), filing what the player did at burst time T under
// the slice of T - 0.1 s, since a player answers what was seen about 0.1 s earlier.
//
// Forces are in slider units, the units of the manual strengths: vertical 0..1 (a positive force
// pulls the aim down), horizontal -1..1 (positive pushes right). Stick Y is positive upwards.
//
// The learner keeps its own burst clock from the tick intervals it is handed and never reads the
// system clock, so a simulation can drive it tick by tick. Every per-tick operation works on fixed
// arrays and allocates nothing. It has no lock: its owner serialises the calls.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "ajustes/engine_config.hpp"

namespace quorrel {

// Stick units per unit of force; shared with the manual compensator.
inline constexpr double ESCALA_VERTICAL = 0.8;
inline constexpr double ESCALA_HORIZONTAL = 0.4;

inline constexpr double TRAMO_S = 0.05;
inline constexpr int N_TRAMOS = 60;
inline constexpr double DURACION_CURVA_S = TRAMO_S * N_TRAMOS;

// Stored curve lengths of an older grid and their slice width in seconds. Any other length is
// read on the TRAMO_S grid.
struct TramoLegado {
  std::size_t entradas;
  double ancho_s;
};
inline constexpr std::array<TramoLegado, 1> TRAMOS_LEGADO = {{{10, 0.1}}};

inline constexpr double TIEMPO_MINIMO_GRABACION_S = 0.5;
inline constexpr double LATENCIA_S = 0.1;
inline constexpr double TRAMO_MIN_OBS_S = 0.04;
inline constexpr double TIEMPO_MINIMO_S = 0.2;
inline constexpr double BANDA_MUERTA = 0.012;
inline constexpr double PASO_MAXIMO = 0.06;
inline constexpr double PASO_MAXIMO_INICIAL = 0.18;
inline constexpr double RAZON_SEGUIMIENTO = 2.5;
inline constexpr double ENFRIAMIENTO_S = 0.4;
inline constexpr double RITMO_POR_DEFECTO = 0.35;
inline constexpr double FUERZA_MAX = 1.0;
inline constexpr int RAFAGAS_PARA_CONFIAR = 15;
inline constexpr double GATILLO_PLENO = 0.35;

// Trigger factor 0..1: 0 at or below `umbral`, rising linearly to 1 at GATILLO_PLENO and held
// there. Past the firing point the weapon kicks the same however deep the trigger goes; the short
// ramp only avoids a jerk when fire opens.
double factor_gatillo(double r2, double umbral);

// Summary of the last calibration that counted.
struct ResumenGrabacion {
  int tramos = 0;           // slices recorded
  double duracion_s = 0.0;  // total observed seconds, 2 decimals
  double vertical = 0.0;    // mean of the recorded vertical curve, 3 decimals
  double horizontal = 0.0;  // mean of the recorded horizontal curve, 3 decimals

  // {"tramos", "duracion_s", "vertical", "horizontal"} in this order.
  Json a_json() const;
  bool operator==(const ResumenGrabacion&) const = default;
};

// The learned push of one instant, in stick units. The caller subtracts `vertical` from stick Y
// and adds `horizontal` to stick X.
struct Compensacion {
  double vertical = 0.0;
  double horizontal = 0.0;
};

class RetrocesoAI {
 public:
  // `ritmo` is the learning rate, held to 0.05..1.0.
  explicit RetrocesoAI(double ritmo = RITMO_POR_DEFECTO);

  // Once per tick, before any observation: the burst clock and the cool-down move by `dt`
  // seconds (negative counts as 0). The cool-down runs down whether or not a burst runs.
  void avanzar_reloj(double dt);
  // Starts a burst: clock 0, observations cleared.
  void iniciar_rafaga();
  // Files the player's raw right stick for one tick of the running burst.
  void observar(double rx, double ry, double dt);
  // Ends the running burst (nothing when none runs) and learns from it, or records it when a
  // calibration is armed.
  void terminar_rafaga();
  // `gatillo` is the trigger factor, `fuerza` the shared delay/ramp factor; both 0..1.
  Compensacion compensacion(double gatillo, double fuerza) const;

  // Arms the recording of the next burst as a calibration. `suelo` is the game's dead zone that
  // the assist lift adds back on replay; it is taken off the recorded magnitude.
  void iniciar_grabacion(double suelo = 0.0);
  // Disarms; the floor and the last summary stay.
  void cancelar_grabacion();

  // Loads stored knowledge. A curve counts as present when it is non-empty; an absent curve is
  // filled with the single stored number (what older data kept), all slices seen. Legacy grids
  // (TRAMOS_LEGADO) are resampled; null or non-finite entries give unseen slices. The rate, the
  // burst, the cool-down, the observations and the recording state are left as they are.
  void fijar(double vertical, double horizontal, double rafagas = 0.0,
             std::span<const std::optional<double>> curva_v = {},
             std::span<const std::optional<double>> curva_h = {});
  void fijar_ritmo(double valor);
  // Forgets everything learned (curves, seen slices, bursts, cool-down, observations); the rate,
  // a running burst and the recording state stay.
  void reiniciar_aprendizaje();

  // Means of the seen slices' forces; 0.0 when none is seen.
  double vertical() const;
  double horizontal() const;
  // 60 entries: the slice's force, or null where the slice is not seen.
  CurvaOpcional curva_v() const;
  CurvaOpcional curva_h() const;
  // The same into an existing list; allocates nothing when `destino` already has room for 60.
  void copiar_curva_v(CurvaOpcional& destino) const;
  void copiar_curva_h(CurvaOpcional& destino) const;
  int rafagas() const { return _rafagas; }
  // min(1, bursts / 15), for the panel's bar.
  double confianza() const;
  bool en_rafaga() const { return _en_rafaga; }
  double ritmo() const { return _ritmo; }
  // The burst clock while a burst runs, else 0.0.
  double transcurrido() const { return _en_rafaga ? _transcurrido : 0.0; }
  bool grabando() const { return _grabando; }
  double suelo_grabacion() const { return _suelo_grabacion; }
  std::optional<ResumenGrabacion> ultima_grabacion() const { return _grabacion; }

  // Curve value at burst time `t` seconds: seen slices interpolated linearly between their
  // centres, held flat before the first and after the last seen slice; 0.0 when none is seen.
  double valor_v(double t) const { return valor_curva(_curva_v, t); }
  double valor_h(double t) const { return valor_curva(_curva_h, t); }
  bool visto(int tramo) const;

  // Grows by one whenever the learned knowledge may have changed (learning, a recording,
  // `fijar`, a reset), so an owner can tell cheaply that there is nothing new to copy.
  std::uint64_t cambios() const { return _cambios; }

 private:
  using Tramos = std::array<double, N_TRAMOS>;

  double valor_curva(const Tramos& curva, double t) const;
  void limpiar_observaciones();
  void aprender();
  void grabar();

  Tramos _curva_v{};
  Tramos _curva_h{};
  std::array<bool, N_TRAMOS> _visto{};
  int _rafagas = 0;
  double _ritmo = RITMO_POR_DEFECTO;
  bool _en_rafaga = false;
  double _transcurrido = 0.0;
  double _enfriando = 0.0;
  bool _grabando = false;
  double _suelo_grabacion = 0.0;
  std::optional<ResumenGrabacion> _grabacion;
  Tramos _obs_vertical{};
  Tramos _obs_horizontal{};
  Tramos _obs_lateral{};
  Tramos _obs_tiempo{};
  std::uint64_t _cambios = 0;
};

}  // namespace quorrel
