#pragma once
// The input engine: turns the physical controller's state into the state the game sees, once per
// tick of the 500 Hz loop, in a fixed order of steps.
//
// Threads: the loop thread calls `transform`; the panel's threads launch macros, set the rapid-fire
// flag and the lightbar painter, drain the app-action queue, read the running macros and change
// the settings and the macro table. One engine mutex is held for the whole of a tick and for each
// of those calls, so a tick never sees half a change. The settings record and the macro table are
// reached from other threads only through `con_config` and `con_macros`, under that lock; nothing
// slow (files, processes, sleeps) may run inside them.
//
// Time is seconds on a monotonic clock. Every time-taking call has an overload with an explicit
// time, so that tests and the replay tool are deterministic; without one the steady clock is read.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/aim.hpp"
#include "core/disparadores.hpp"
#include "core/engine_config.hpp"
#include "core/macros.hpp"
#include "core/pad_state.hpp"

namespace quorrel {

class Engine {
 public:
  // Paints the physical controller's lightbar; may throw, failures are swallowed.
  using Pintor = std::function<void(int r, int g, int b)>;

  // The engine keeps references to `definiciones` and `config`: both must outlive it. Without a
  // settings record it uses a default one of its own.
  explicit Engine(TablaMacros& definiciones);
  Engine(TablaMacros& definiciones, EngineConfig& config);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // The steady clock, in seconds: the engine's time when a caller passes none.
  static double reloj();

  // One tick. Returns the state to send to the game.
  PadState transform(const PadState& estado);
  PadState transform(const PadState& estado, double ahora);

  // Starts the named macro; false when it is unknown, already running or has nothing to play.
  // A rapid-fire definition toggles rapid fire instead and returns true.
  bool lanzar(std::string_view nombre);
  bool lanzar(std::string_view nombre, double ahora);

  // Flips the rapid-fire flag, stores it in the settings' `rapid_fire` too, and returns it.
  bool alternar_rapid_fire();
  bool rapid_fire_activo() const;
  // The panel keeps the flag in step when the `rapid_fire` setting changes or a profile loads.
  void poner_rapid_fire(bool activo);

  // Attaches the lightbar painter (an empty function detaches it); either way the last colour
  // sent is forgotten, so the next tick paints the current one.
  void poner_pintar_luz(Pintor pintor);

  // Names of the running macros, sorted.
  std::vector<std::string> macros_en_curso() const;
  // Names of the macros whose automatic mode is armed, sorted.
  std::vector<std::string> modos_auto_activos() const;
  // The parsed trigger list, parsed again only when the trigger map changed in value.
  std::vector<Disparador> disparadores();
  // Takes every queued app action, oldest first, leaving the queue empty.
  std::vector<std::string> tomar_acciones_app();

  // Called when the chain stops and when the application closes. The vision assist's threads
  // will be stopped here; nothing else is reset.
  void stop();

  // The six shaping values of the settings record.
  AjustesAim ajustes_aim() const;

  // Runs `f(config)` under the engine lock: the only way another thread reads or changes the
  // settings record while the engine runs. Changes are seen whole at the next tick. `f` must be
  // quick and must not call back into the engine (the lock is not recursive).
  template <class F>
  auto con_config(F&& f) {
    std::lock_guard<std::mutex> cerrojo(_mutex);
    return std::forward<F>(f)(_config);
  }
  template <class F>
  auto con_config(F&& f) const {
    std::lock_guard<std::mutex> cerrojo(_mutex);
    return std::forward<F>(f)(static_cast<const EngineConfig&>(_config));
  }
  // Runs `f(tabla)` under the engine lock, for reading or editing macro definitions.
  template <class F>
  auto con_macros(F&& f) {
    std::lock_guard<std::mutex> cerrojo(_mutex);
    return std::forward<F>(f)(_macros);
  }
  template <class F>
  auto con_macros(F&& f) const {
    std::lock_guard<std::mutex> cerrojo(_mutex);
    return std::forward<F>(f)(static_cast<const TablaMacros&>(_macros));
  }

 private:
  void _iniciar();

  // Each step of the tick; all run with the lock held.
  PadState _filtrar_temblor(const PadState& estado, double ahora);
  const std::vector<Disparador>& _disparadores();
  void _atender_disparadores(Botones pulsados, double ahora);
  void _atender_automaticos(double r2, double ahora);
  void _actualizar_luz();
  std::optional<double> _seguir_disparo(double r2, double ahora);
  AccionesMacro _acciones_de_macros(double ahora, bool& exclusivo);
  double _aplicar_rapid_fire(double r2, double ahora) const;
  std::pair<double, double> _moldear_aim(double rx, double ry, double l2);
  std::pair<double, double> _levantar_ayudas(double rx, double ry, double base, double empuje_x,
                                             double empuje_y, double dt);
  std::pair<double, double> _aplicar_buff(double x, double y, double dt, bool ads);

  bool _lanzar(std::string_view nombre, double ahora);
  bool _alternar_rapid_fire();
  MacroEnCurso* _en_curso(std::string_view nombre);
  bool _modo_auto_armado(std::string_view nombre) const;

  mutable std::mutex _mutex;

  std::unique_ptr<EngineConfig> _config_propio;  // only when the caller gave no record
  TablaMacros& _macros;
  EngineConfig& _config;

  std::optional<Json> _triggers_vistos;
  std::vector<Disparador> _disp_cache;
  // Per binding of _disp_cache: effective at the previous tick (its key is in the set of active
  // combinations), and the scratch of the current tick.
  std::vector<bool> _combos_activos;
  std::vector<bool> _efectivos;

  std::vector<MacroEnCurso> _activos;  // in start order
  std::vector<std::string> _modos_auto;
  std::vector<std::pair<std::string, double>> _ultimo_auto;
  std::vector<std::string> _acciones_app_pendientes;

  bool _rapid_fire = false;
  Pintor _pintar_luz;
  std::optional<Color> _luz_ultima;

  double _angulo_buff = 0.0;
  double _angulo_buff_ads = 0.0;
  double _buff_suspendido_hasta = 0.0;
  std::optional<double> _ultimo_t;
  bool _disparaba = false;
  std::optional<double> _disparo_desde;
  Suavizador _suavizador;
  std::array<std::optional<double>, NUM_BOTONES> _pulsado_desde{};
  double _ad_ramp = 0.0;
};

}  // namespace quorrel
