#pragma once
// The steps of the engine's tick that keep state from one tick to the next, each a small type
// that owns its fields and their reset. The engine runs them in its fixed order under its one
// lock; none takes a lock, reads the clock (time is passed in) or allocates once warmed up.
//
//   step                     state kept                              cleared when
//   1  Intervalo             time of the previous tick               never
//   2  FiltroTemblor         when each filtered button was pressed   its release; the filter off
//   3  FlancosDisparadores   parsed triggers, keys effective last    never (a new parse keeps the
//                                                                    keys still held)
//   4  MacrosAutomaticas     R2 firing last tick, armed modes,       never
//                            last automatic start of each macro
//   5  LuzRapidFire          painter, last colour painted            a new painter is set
//   6  SeguimientoDisparo    start of the burst                      R2 released
//   9  MacrosActivas         running macros, in start order          a run is over
//  13  RapidFire             the flag                                (set by panel and bindings)
//  13  MoldeadoAim           the smoother                            L2 released, aim-only shaping
//  13  LevantamientoAyudas   the lift ramp                           an exclusive macro runs
//  14  BuffAim               the two circle phases, suspension       never
//
// Recoil (steps 7, 8 and 13.5) is motor/retroceso.hpp.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ajustes/engine_config.hpp"
#include "mando/pad_state.hpp"
#include "motor/aim.hpp"
#include "motor/disparadores.hpp"
#include "motor/macros.hpp"

namespace quorrel {

// Seconds between ticks.
class Intervalo {
 public:
  // 0 on the first call, else the seconds since the previous one, never below 0 (after a stop
  // and restart it spans the pause). Remembers `ahora`.
  double avanzar(double ahora) {
    const double dt = _ultimo_t ? std::max(0.0, ahora - *_ultimo_t) : 0.0;
    _ultimo_t = ahora;
    return dt;
  }

 private:
  std::optional<double> _ultimo_t;
};

// Presses of the filtered buttons shorter than `filtro_ms` never reach the game nor the
// triggers; a longer one arrives `filtro_ms` late and its release at once.
class FiltroTemblor {
 public:
  PadState filtrar(const PadState& estado, double ahora, const EngineConfig& config);
  void reiniciar() { _pulsado_desde.fill(std::nullopt); }

 private:
  std::array<std::optional<double>, NUM_BOTONES> _pulsado_desde{};
};

// What happened to a binding's key at this tick.
enum class Flanco : std::uint8_t { ninguno, nuevo, roto };

// The parsed trigger bindings, their index, and which of them were effective at the previous
// tick. A tick costs what the held buttons allow, not what the map holds: the map is compared
// with the one parsed last only after `revisar()` (a write from outside the tick), and only the
// bindings held now or before are looked at.
class FlancosDisparadores {
 public:
  struct Cambio {
    std::size_t posicion;  // in the list
    Flanco flanco;         // nuevo or roto
  };

  // The map may have changed: the next use compares it with the one parsed last.
  void revisar() { _revisar = true; }
  // The parsed list, parsed again (and indexed) only when `triggers` differs in value from the
  // map parsed last. Keys effective before a new parse stay effective, so a re-read binding does
  // not fire.
  const std::vector<Disparador>& lista(const Json& triggers);
  // Compares the bindings effective for `pulsados` with those of the previous tick, and returns
  // `lista(triggers)`; `cambios()` then tells which changed, by position ascending.
  const std::vector<Disparador>& actualizar(const Json& triggers, Botones pulsados);
  const std::vector<Cambio>& cambios() const { return _cambios; }
  // The buttons withheld for the `pulsados` of the last `actualizar`.
  Botones tragados() const { return _indice.tragados(); }
  // The list as parsed last, without comparing the map again (later in the same tick).
  const std::vector<Disparador>& vigentes() const { return _disp_cache; }

 private:
  bool _revisar = true;
  std::optional<Json> _triggers_vistos;
  std::vector<Disparador> _disp_cache;
  disparadores::IndiceDisparadores _indice;
  std::vector<std::size_t> _activos;  // positions effective at the previous tick, ascending
  std::vector<Cambio> _cambios;
};

// Macros started by R2: `auto_on_r2` ones whenever they are free and cooled down while R2 is
// held, armed `auto_mode` ones once per pull.
class MacrosAutomaticas {
 public:
  MacrosAutomaticas();
  // Records whether R2 fires at this tick; returns it.
  bool disparo(double r2) {
    const bool disparando = r2 >= UMBRAL_DISPARO;
    _empieza = disparando && !_disparaba;
    _disparaba = disparando;
    return disparando;
  }
  // Whether `def` is due to start automatically now (before the attempt itself).
  bool toca(const std::string& nombre, const DefinicionMacro& def, double ahora) const {
    const bool automatico = def.auto_on_r2() || (def.auto_mode() && armado(nombre));
    if (!automatico || (def.auto_mode() && !_empieza)) return false;
    return _enfriada(nombre, def.auto_cooldown_ms() / 1000.0, ahora);
  }
  // A due macro did start.
  void lanzada(const std::string& nombre, double ahora);
  // Arms or disarms a macro's automatic mode.
  void alternar_modo(const std::string& nombre);
  bool armado(std::string_view nombre) const;
  std::vector<std::string> armados() const;  // sorted

 private:
  // Whether the cooldown since the macro's last automatic start has passed (or it has none).
  bool _enfriada(const std::string& nombre, double enfriamiento, double ahora) const;

  bool _disparaba = false;
  bool _empieza = false;  // R2 crossed the threshold upwards at this tick
  std::vector<std::string> _modos_auto;
  std::vector<std::pair<std::string, double>> _ultimo_auto;
};

// Paints the controller's lightbar with the rapid-fire colour, only when it changes.
class LuzRapidFire {
 public:
  using Pintor = std::function<void(int r, int g, int b)>;
  // Either way the last colour is forgotten, so the next tick paints the current one.
  void poner_pintor(Pintor pintor) {
    _pintar_luz = std::move(pintor);
    _luz_ultima.reset();
  }
  void actualizar(bool rapid_fire, const EngineConfig& config) {
    if (_pintar_luz && config.luz_rapid_fire) _pintar(rapid_fire, config);
  }

 private:
  void _pintar(bool rapid_fire, const EngineConfig& config);

  Pintor _pintar_luz;
  std::optional<Color> _luz_ultima;
};

// The current burst: R2 above `UMBRAL_RETROCESO`.
class SeguimientoDisparo {
 public:
  // Milliseconds since the burst started (0 on its first tick), absent when not firing.
  std::optional<double> seguir(double r2, double ahora) {
    if (!(r2 > UMBRAL_RETROCESO)) {
      _disparo_desde.reset();
      return std::nullopt;
    }
    if (!_disparo_desde) _disparo_desde = ahora;
    return (ahora - *_disparo_desde) * 1000.0;
  }

 private:
  std::optional<double> _disparo_desde;
};

// The running macros, in start order.
class MacrosActivas {
 public:
  MacrosActivas() { _activos.reserve(16); }  // the usual handful starts without allocating
  MacroEnCurso* buscar(std::string_view nombre);
  void poner(MacroEnCurso run) { _activos.push_back(std::move(run)); }
  // Drops the runs that are over; the union of the others' actions, and whether one of them
  // is exclusive.
  AccionesMacro acciones(double ahora, bool& exclusivo);
  std::vector<std::string> nombres() const;  // sorted

 private:
  std::vector<MacroEnCurso> _activos;
};

// Rapid fire: while the flag is on and R2 fully pressed, R2 pulses with the clock.
class RapidFire {
 public:
  bool activo() const { return _activo; }
  void poner(bool activo) { _activo = activo; }
  // Flips the flag and stores it in the settings' `rapid_fire` too.
  bool alternar(EngineConfig& config) {
    _activo = !_activo;
    config.rapid_fire = _activo;
    return _activo;
  }
  double aplicar(double r2, double ahora, const EngineConfig& config) const;

 private:
  bool _activo = false;
};

// Aim shaping of the right stick with its smoother.
class MoldeadoAim {
 public:
  std::pair<double, double> aplicar(double rx, double ry, double l2, const EngineConfig& config);

 private:
  Suavizador _suavizador;
};

// The lift of the injected pushes past the game's dead zone, with its ramp.
class LevantamientoAyudas {
 public:
  std::pair<double, double> aplicar(double rx, double ry, double base, double empuje_x,
                                    double empuje_y, double dt, const EngineConfig& config) {
    return levantar_ayudas(rx, ry, base, empuje_x, empuje_y, dt, config.ayudas_anti_zona_muerta,
                           _ad_ramp);
  }
  void reiniciar() { _ad_ramp = 0.0; }

 private:
  double _ad_ramp = 0.0;
};

// The two buff circles and the time until which a macro suspends them.
class BuffAim {
 public:
  bool permitido(double ahora) const { return ahora >= _buff_suspendido_hasta; }
  void suspender_hasta(double hasta) { _buff_suspendido_hasta = std::max(_buff_suspendido_hasta, hasta); }
  std::pair<double, double> aplicar(double x, double y, double dt, bool ads, const EngineConfig& config);

 private:
  double _angulo_buff = 0.0;
  double _angulo_buff_ads = 0.0;
  double _buff_suspendido_hasta = 0.0;
};

}  // namespace quorrel
