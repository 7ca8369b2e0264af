#pragma once
// The input engine: turns the physical controller's state into the state the game sees, once per
// tick of the 500 Hz loop, in a fixed order of steps.
//
// Threads: the loop thread calls `transform`; the panel's threads launch macros, set the rapid-fire
// flag and the lightbar painter, drain the app-action queue, read the running macros and change
// the settings, the macro table and the weapon table. One engine mutex is held for the whole of a
// tick and for each of those calls, so a tick never sees half a change. The settings record, the
// macro table and the weapon table are reached from other threads only through `con_config`,
// `con_macros` and `con_armas`, under that lock; nothing slow (files, processes, sleeps) may run
// inside them.
//
// The state that the steps keep between ticks lives in one small type per step (etapas.hpp),
// each owning its fields and their reset; the engine holds them in tick order under its lock and
// runs them in the fixed order of `transform`.
//
// Recoil: the engine owns the recoil learner. What it learns belongs to an owner, the active
// weapon's profile or, without one, the general curve of the settings record; every tick keeps
// owner and learner in step both ways (retroceso.hpp).
//
// Time is seconds on a monotonic clock. Every time-taking call has an overload with an explicit
// time, so that tests and the replay tool are deterministic; without one the steady clock is read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ajustes/engine_config.hpp"
#include "almacen/armas.hpp"
#include "comun/cerrojos.hpp"
#include "mando/pad_state.hpp"
#include "motor/aim.hpp"
#include "motor/disparadores.hpp"
#include "motor/etapas.hpp"
#include "motor/macros.hpp"
#include "motor/recoil_ai.hpp"
#include "motor/retroceso.hpp"

namespace quorrel {

// The app actions the engine keeps for whoever carries them out; presses beyond it, while nobody
// takes them, are dropped and counted.
inline constexpr std::size_t LIMITE_ACCIONES_APP = 64;
// Room kept in each slot of that queue for a name, so that queueing one never allocates (every
// known action fits; a longer '@' name of the player's still goes, allocating once).
inline constexpr std::size_t LARGO_NOMBRE_ACCION = 64;

// Told, under the engine lock, of what reaches the engine from outside: each tick's input before
// the tick runs (with the settings it is about to see) and the settings as the tick leaves them
// (the engine writes some itself), and each macro launch and calibration asked from another
// thread. It must be quick, must not block and must not call the engine (a
// recorder copies into a ring and returns). `escrituras` counts every write to the settings
// record, from outside or by the engine itself: the record is unchanged while it stays the same,
// so an observer compares the record only when it moved.
class ObservadorMotor {
 public:
  virtual ~ObservadorMotor() = default;
  virtual void tick(const PadState& entrada, double ahora, const EngineConfig& config,
                    std::uint64_t escrituras) = 0;
  virtual void tras_tick(const EngineConfig& config, std::uint64_t escrituras) = 0;
  virtual void lanzado(std::string_view nombre, double ahora) = 0;
  virtual void calibracion(bool armada) = 0;
};

class Engine {
 public:
  // Paints the physical controller's lightbar; may throw, failures are swallowed.
  using Pintor = LuzRapidFire::Pintor;

  // The engine keeps references to `definiciones`, `config` and `armas`: they must outlive it.
  // Once it has ticked, it looks at the trigger map again only after a `con_config` (parsing and
  // indexing it then), so changes to the map go through `con_config`.
  // Without a settings record it uses a default one of its own, without a weapon table an empty
  // one of its own. Building it loads the current owner's learned recoil into the learner (and
  // brings the owner's stored curves to the learner's form).
  explicit Engine(TablaMacros& definiciones);
  Engine(TablaMacros& definiciones, EngineConfig& config);
  Engine(TablaMacros& definiciones, EngineConfig& config, TablaArmas& armas);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // One tick at `ahora` (monotonic seconds, from the caller's clock). Returns the state to send
  // to the game.
  PadState transform(const PadState& estado, double ahora);

  // Starts the named macro; false when it is unknown, already running or has nothing to play.
  // A rapid-fire definition toggles rapid fire instead and returns true.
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
  // How many app actions found the queue full since the last call; leaves zero.
  std::size_t tomar_acciones_descartadas();
  // Called by the tick that queues an app action, with the engine lock held: it must be quick,
  // must not block or allocate and must not call the engine (a doorbell). Empty: none.
  using AvisoAccion = std::function<void()>;
  void poner_aviso_accion(AvisoAccion aviso);
  // Attaches the observer (nullptr detaches it). The engine shares it for as long as attached.
  void poner_observador(std::shared_ptr<ObservadorMotor> observador);

  // The six shaping values of the settings record.
  AjustesAim ajustes_aim() const;

  // ---- Recoil ----
  // The manual numbers that rule now: the weapon named by `arma_activa` when the table holds it,
  // else the general `recoil_*` settings.
  AjustesRetroceso ajustes_retroceso() const;
  // The ramp factor 0..1 for `ms_disparando` milliseconds since fire opened, from the ruling
  // delay and ramp-up.
  double fuerza_retroceso(double ms_disparando) const;

  // The learner's state report for the panel: {"dueno", "vertical", "horizontal", "rafagas",
  // "confianza", "curva_v", "curva_h", "tramo_s", "calibrando", "grabacion"}.
  Json estado_ai() const;
  // The values that report is built from, copied under the lock: a caller that shows the report
  // only when it changes compares these instead of building it every tick.
  Retroceso::FotoEstado foto_ai() const;
  void foto_ai(Retroceso::FotoEstado& destino) const;
  // Forgets the current owner's learned curve (other weapons and the general curve keep theirs)
  // and marks the change unsaved. Disarms any calibration.
  void reiniciar_retroceso_ai();
  // Arms the learner to record the next burst as a calibration for whoever owns it when the
  // burst ends. While armed, neither compensator pushes.
  void iniciar_calibracion();
  void cancelar_calibracion();
  bool calibrando() const;
  // Learned data wait to be saved (the settings file and the weapon file hold them).
  bool ai_sucio() const;
  // The caller has saved both files: clears the unsaved mark.
  void ai_guardado();
  // As above, but only when nothing was learned after the copies of `aprendizaje_sin_guardar`
  // that carried `marca` were taken, so that learning made during a slow save is not lost.
  void ai_guardado(std::uint64_t marca);
  // Copies of the settings record and the weapon table taken at one instant, when learned data
  // wait to be saved; absent otherwise.
  std::optional<AprendizajeSinGuardar> aprendizaje_sin_guardar() const;

  // Runs `f(config)` under the engine lock: the only way another thread reads or changes the
  // settings record while the engine runs. Changes are seen whole at the next tick. `f` must be
  // quick and must not call back into the engine (the lock is not recursive).
  template <class F>
  auto con_config(F&& f) {
    Cerrojo cerrojo(_mutex);
    _retroceso.escritura_de_fuera();
    _disparadores.revisar();
    ++_escrituras_config;
    return std::forward<F>(f)(_config);
  }
  template <class F>
  auto con_config(F&& f) const {
    Cerrojo cerrojo(_mutex);
    return std::forward<F>(f)(static_cast<const EngineConfig&>(_config));
  }
  // Runs `f(tabla)` under the engine lock, for reading or editing macro definitions.
  template <class F>
  auto con_macros(F&& f) {
    Cerrojo cerrojo(_mutex);
    return std::forward<F>(f)(_macros);
  }
  template <class F>
  auto con_macros(F&& f) const {
    Cerrojo cerrojo(_mutex);
    return std::forward<F>(f)(static_cast<const TablaMacros&>(_macros));
  }
  // Runs `f(tabla)` under the engine lock, for reading the weapon table or storing records in
  // it. A changed weapon is stored as a whole new record (`poner`), so a tick sees it wholly old
  // or wholly new; the learner's fields of the active weapon are taken over at the next tick.
  template <class F>
  auto con_armas(F&& f) {
    Cerrojo cerrojo(_mutex);
    _retroceso.escritura_de_fuera();
    return std::forward<F>(f)(_armas);
  }
  template <class F>
  auto con_armas(F&& f) const {
    Cerrojo cerrojo(_mutex);
    return std::forward<F>(f)(static_cast<const TablaArmas&>(_armas));
  }

 private:
  void _iniciar();

  // The parts of the tick that coordinate several steps; all run with the lock held.
  void _atender_disparadores(Botones pulsados, double ahora) QUORREL_REQUIRES(_mutex);
  void _atender_automaticos(double r2, double ahora) QUORREL_REQUIRES(_mutex);
  bool _lanzar(std::string_view nombre, double ahora) QUORREL_REQUIRES(_mutex);

  mutable Mutex _mutex;

  std::unique_ptr<EngineConfig> _config_propio;  // only when the caller gave no record
  std::unique_ptr<TablaArmas> _armas_propia;     // only when the caller gave no table
  TablaMacros& _macros QUORREL_GUARDED_BY(_mutex);
  EngineConfig& _config QUORREL_GUARDED_BY(_mutex);
  TablaArmas& _armas QUORREL_GUARDED_BY(_mutex);

  // The steps' state, in tick order.
  Intervalo _intervalo QUORREL_GUARDED_BY(_mutex);
  FiltroTemblor _temblor QUORREL_GUARDED_BY(_mutex);
  FlancosDisparadores _disparadores QUORREL_GUARDED_BY(_mutex);
  // A ring of names with their room reserved, so that queueing one never allocates in the tick.
  std::array<std::string, LIMITE_ACCIONES_APP> _acciones_app QUORREL_GUARDED_BY(_mutex);
  std::size_t _acciones_primera QUORREL_GUARDED_BY(_mutex) = 0;
  std::size_t _acciones_cuantas QUORREL_GUARDED_BY(_mutex) = 0;
  std::size_t _acciones_descartadas QUORREL_GUARDED_BY(_mutex) = 0;
  AvisoAccion _aviso_accion QUORREL_GUARDED_BY(_mutex);
  std::shared_ptr<ObservadorMotor> _observador QUORREL_GUARDED_BY(_mutex);
  // Writes to the settings record other than the learner's (it counts its own), for the observer.
  std::uint64_t _escrituras_config QUORREL_GUARDED_BY(_mutex) = 0;
  std::uint64_t _escrituras() const QUORREL_REQUIRES(_mutex) {
    return _escrituras_config + _retroceso.escrituras_config();
  }
  MacrosAutomaticas _automaticas QUORREL_GUARDED_BY(_mutex);
  LuzRapidFire _luz QUORREL_GUARDED_BY(_mutex);
  SeguimientoDisparo _disparo QUORREL_GUARDED_BY(_mutex);
  Retroceso _retroceso QUORREL_GUARDED_BY(_mutex);
  MacrosActivas _activas QUORREL_GUARDED_BY(_mutex);
  MoldeadoAim _moldeado QUORREL_GUARDED_BY(_mutex);
  RapidFire _rapid_fire QUORREL_GUARDED_BY(_mutex);
  LevantamientoAyudas _levantamiento QUORREL_GUARDED_BY(_mutex);
  BuffAim _buff QUORREL_GUARDED_BY(_mutex);
};

}  // namespace quorrel
