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
// Recoil: the engine owns the recoil learner. What it learns belongs to an owner, the active
// weapon's profile or, without one, the general curve of the settings record; every tick keeps
// owner and learner in step both ways (see engine_retroceso.cpp).
//
// Time is seconds on a monotonic clock. Every time-taking call has an overload with an explicit
// time, so that tests and the replay tool are deterministic; without one the steady clock is read.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "motor/aim.hpp"
#include "almacen/armas.hpp"
#include "motor/disparadores.hpp"
#include "ajustes/engine_config.hpp"
#include "motor/macros.hpp"
#include "mando/pad_state.hpp"
#include "motor/recoil_ai.hpp"

namespace quorrel {

// The manual compensator's numbers that rule now: the active weapon's, else the general ones.
struct AjustesRetroceso {
  double vertical = 0.0;    // slider units; pulls the aim down
  double horizontal = 0.0;  // slider units, signed; positive pushes right
  double retardo_ms = 0.0;  // before any compensation, manual or learned
  double subida_ms = 0.0;   // linear ramp after the delay; 0 or less: full at once

  bool operator==(const AjustesRetroceso&) const = default;
};

// Copies of what holds learned recoil, taken together for saving, with the mark that tells the
// engine which learning the copies contain.
struct AprendizajeSinGuardar {
  EngineConfig config;
  TablaArmas armas;
  std::uint64_t marca = 0;
};

class Engine {
 public:
  // Paints the physical controller's lightbar; may throw, failures are swallowed.
  using Pintor = std::function<void(int r, int g, int b)>;

  // The engine keeps references to `definiciones`, `config` and `armas`: they must outlive it.
  // Without a settings record it uses a default one of its own, without a weapon table an empty
  // one of its own. Building it loads the current owner's learned recoil into the learner (and
  // brings the owner's stored curves to the learner's form).
  explicit Engine(TablaMacros& definiciones);
  Engine(TablaMacros& definiciones, EngineConfig& config);
  Engine(TablaMacros& definiciones, EngineConfig& config, TablaArmas& armas);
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
    std::lock_guard<std::mutex> cerrojo(_mutex);
    ++_escrituras_fuera;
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
  // Runs `f(tabla)` under the engine lock, for reading the weapon table or storing records in
  // it. A changed weapon is stored as a whole new record (`poner`), so a tick sees it wholly old
  // or wholly new; the learner's fields of the active weapon are taken over at the next tick.
  template <class F>
  auto con_armas(F&& f) {
    std::lock_guard<std::mutex> cerrojo(_mutex);
    ++_escrituras_fuera;
    return std::forward<F>(f)(_armas);
  }
  template <class F>
  auto con_armas(F&& f) const {
    std::lock_guard<std::mutex> cerrojo(_mutex);
    return std::forward<F>(f)(static_cast<const TablaArmas&>(_armas));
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

  // Recoil (engine_retroceso.cpp).
  AjustesRetroceso _ajustes_retroceso() const;
  double _fuerza_retroceso(double ms) const;
  std::pair<double, double> _aplicar_retroceso(double r2, double l2,
                                               std::optional<double> ms_disparando);
  void _pasos_aprendiz(const PadState& estado, std::optional<double> ms_disparando, double dt);

  // What an owner holds of the learner's knowledge. Equal when every part is equal, reals
  // compared exactly and null equal to null.
  struct FotoAI {
    std::string dueno;
    double vertical = 0.0;
    double horizontal = 0.0;
    int rafagas = 0;
    CurvaOpcional curva_v;
    CurvaOpcional curva_h;
    bool operator==(const FotoAI&) const = default;
  };
  // Empty text for the general curve, else the active weapon's name when the table holds it.
  std::string_view _dueno_ai() const;
  // Where an owner's learner data lie; false for a weapon not in the table.
  struct DatosAI {
    double vertical = 0.0;
    double horizontal = 0.0;
    int rafagas = 0;
    const CurvaOpcional* curva_v = nullptr;
    const CurvaOpcional* curva_h = nullptr;
  };
  bool _datos_ai(std::string_view dueno, DatosAI& datos) const;
  // The owner's snapshot into `foto` (reusing its storage); false for a weapon not in the table.
  bool _foto_de(std::string_view dueno, FotoAI& foto) const;
  // Whether the owner's data are still what the engine last published there.
  bool _igual_a_publicado(std::string_view dueno) const;
  // Loads the owner's stored knowledge into the learner; with `solo_numeros` its curves are
  // ignored and its single numbers spread over every slice.
  void _cargar_ai(std::string_view dueno, bool solo_numeros);
  void _escribir_ai(std::string_view dueno);
  void _publicar_ai(std::string_view dueno);
  void _sincronizar_ai();
  void _marcar_ai_sucio();

  bool _lanzar(std::string_view nombre, double ahora);
  bool _alternar_rapid_fire();
  MacroEnCurso* _en_curso(std::string_view nombre);
  bool _modo_auto_armado(std::string_view nombre) const;

  mutable std::mutex _mutex;

  std::unique_ptr<EngineConfig> _config_propio;  // only when the caller gave no record
  std::unique_ptr<TablaArmas> _armas_propia;     // only when the caller gave no table
  TablaMacros& _macros;
  EngineConfig& _config;
  TablaArmas& _armas;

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

  RetrocesoAI _retroceso_ai;
  std::optional<std::string> _ai_dueno;    // absent before the first sync
  std::optional<FotoAI> _ai_publicado;     // the owner's data as last written or accepted
  FotoAI _ai_foto;                         // scratch snapshot, so that a tick allocates nothing
  bool _ai_sucio = false;
  std::uint64_t _ai_marca = 0;             // grows each time the unsaved mark is set
  std::uint64_t _ai_cambios_escritos = 0;  // the learner's change count at the last write
  // Grows with every chance another thread had to write the settings or the weapons (each
  // mutable `con_config` / `con_armas`). While neither it nor the learner moved, the owner's
  // data cannot have changed, and the tick skips comparing them, but for one tick in
  // COMPARAR_CADA, which also catches a write made around the accessors.
  std::uint64_t _escrituras_fuera = 0;
  std::uint64_t _ai_escrituras_vistas = 0;
  int _ai_ticks_sin_comparar = 0;
};

}  // namespace quorrel
