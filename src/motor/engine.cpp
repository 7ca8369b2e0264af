#include "motor/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quorrel {

namespace {

double floored_mod(double a, double b) {
  double r = std::fmod(a, b);
  if (r < 0.0) r += b;
  if (r >= b) r = 0.0;
  return r;
}

}  // namespace

Engine::Engine(TablaMacros& definiciones)
    : _config_propio(std::make_unique<EngineConfig>()),
      _armas_propia(std::make_unique<TablaArmas>()),
      _macros(definiciones),
      _config(*_config_propio),
      _armas(*_armas_propia) {
  _iniciar();
}

Engine::Engine(TablaMacros& definiciones, EngineConfig& config)
    : _armas_propia(std::make_unique<TablaArmas>()),
      _macros(definiciones),
      _config(config),
      _armas(*_armas_propia) {
  _iniciar();
}

Engine::Engine(TablaMacros& definiciones, EngineConfig& config, TablaArmas& armas)
    : _macros(definiciones), _config(config), _armas(armas) {
  _iniciar();
}

void Engine::_iniciar() {
  _rapid_fire = _config.rapid_fire;
  // Room for the usual handful of running macros, so that a launch does not allocate.
  _activos.reserve(16);
  _modos_auto.reserve(8);
  _ultimo_auto.reserve(8);
  // The vision assist will be created here from the record (not started).
  _retroceso_ai = RetrocesoAI(_config.recoil_ai_ritmo);
  // Room for a full curve in the snapshots, so that the per-tick sync does not allocate.
  _ai_foto.curva_v.reserve(N_TRAMOS);
  _ai_foto.curva_h.reserve(N_TRAMOS);
  _sincronizar_ai();
}

Engine::~Engine() = default;

double Engine::reloj() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---- Calls from other threads --------------------------------------------------------------

PadState Engine::transform(const PadState& estado) { return transform(estado, reloj()); }

bool Engine::lanzar(std::string_view nombre) { return lanzar(nombre, reloj()); }

bool Engine::lanzar(std::string_view nombre, double ahora) {
  std::lock_guard<std::mutex> cerrojo(_mutex);
  return _lanzar(nombre, ahora);
}

bool Engine::alternar_rapid_fire() {
  std::lock_guard<std::mutex> cerrojo(_mutex);
  return _alternar_rapid_fire();
}

bool Engine::rapid_fire_activo() const {
  std::lock_guard<std::mutex> cerrojo(_mutex);
  return _rapid_fire;
}

void Engine::poner_rapid_fire(bool activo) {
  std::lock_guard<std::mutex> cerrojo(_mutex);
  _rapid_fire = activo;
}

void Engine::poner_pintar_luz(Pintor pintor) {
  std::lock_guard<std::mutex> cerrojo(_mutex);
  _pintar_luz = std::move(pintor);
  _luz_ultima.reset();
}

std::vector<std::string> Engine::macros_en_curso() const {
  std::lock_guard<std::mutex> cerrojo(_mutex);
  std::vector<std::string> out;
  out.reserve(_activos.size());
  for (const auto& m : _activos) out.push_back(m.nombre());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Engine::modos_auto_activos() const {
  std::lock_guard<std::mutex> cerrojo(_mutex);
  std::vector<std::string> out = _modos_auto;
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Disparador> Engine::disparadores() {
  std::lock_guard<std::mutex> cerrojo(_mutex);
  return _disparadores();
}

std::vector<std::string> Engine::tomar_acciones_app() {
  std::lock_guard<std::mutex> cerrojo(_mutex);
  std::vector<std::string> out;
  out.swap(_acciones_app_pendientes);
  return out;
}

void Engine::stop() {
  std::lock_guard<std::mutex> cerrojo(_mutex);
  // Stops the vision assist's threads when they were started, and marks it not started.
  // Running macros, armed modes, rapid fire and the rest keep their state across a restart.
}

AjustesAim Engine::ajustes_aim() const {
  std::lock_guard<std::mutex> cerrojo(_mutex);
  return quorrel::ajustes_aim(_config);
}

// ---- The tick ------------------------------------------------------------------------------

PadState Engine::transform(const PadState& entrada, double ahora) {
  std::lock_guard<std::mutex> cerrojo(_mutex);

  // 1. Time. After a stop and restart the first interval spans the pause.
  const double dt = _ultimo_t ? std::max(0.0, ahora - *_ultimo_t) : 0.0;
  _ultimo_t = ahora;

  // 2. Tremor filter: everything after this sees the filtered buttons.
  const PadState estado = _filtrar_temblor(entrada, ahora);

  // 3-5. Trigger edges, automatic macros, lightbar.
  _atender_disparadores(estado.buttons, ahora);
  _atender_automaticos(estado.r2, ahora);
  _actualizar_luz();

  // 6. Fire tracking.
  const std::optional<double> ms_disparando = _seguir_disparo(estado.r2, ahora);

  // 7. Recoil learner: clock, burst start and end, observation of the raw right stick (before
  // shaping and assists, and even while an exclusive macro owns the pad).
  _pasos_aprendiz(estado, ms_disparando, dt);
  // 8. Owner and learner in step, before this tick's push uses the learned curve.
  _sincronizar_ai();

  // 9. Macro actions.
  bool exclusivo = false;
  const AccionesMacro acciones = _acciones_de_macros(ahora, exclusivo);

  // 10-11. The player's buttons and axes, or nothing while an exclusive macro owns the pad;
  // then the buttons that the triggers withhold.
  Botones botones = exclusivo ? Botones{} : estado.buttons;
  botones = botones.sin(disparadores::tragados(_disp_cache, estado.buttons));
  double lx = exclusivo ? 0.0 : estado.lx;
  double ly = exclusivo ? 0.0 : estado.ly;
  double rx = exclusivo ? 0.0 : estado.rx;
  double ry = exclusivo ? 0.0 : estado.ry;
  double l2 = exclusivo ? 0.0 : estado.l2;
  double r2 = exclusivo ? 0.0 : estado.r2;

  // 12. Macro presses go in after the withholding, so a macro can press a withheld button.
  acciones.empujar_stick(lx, ly);
  botones = botones | acciones.botones;

  // 13. Aim treatments.
  if (!exclusivo) {
    std::tie(rx, ry) = _moldear_aim(rx, ry, estado.l2);
    const double base = std::hypot(rx, ry);
    const double x0 = rx;
    const double y0 = ry;
    // 13.3 Vision assist correction (with the filtered L2, buttons and R2) goes here.
    r2 = _aplicar_rapid_fire(r2, ahora);
    // From the raw triggers, so that rapid-fire pulses do not reach the compensation.
    const auto [dx, dy] = _aplicar_retroceso(estado.r2, estado.l2, ms_disparando);
    rx += dx;
    ry += dy;
    std::tie(rx, ry) = _levantar_ayudas(rx, ry, base, rx - x0, ry - y0, dt);
  } else {
    _ad_ramp = 0.0;
  }

  // 14. Buff aim.
  const bool buff_permitido = !exclusivo && ahora >= _buff_suspendido_hasta;
  if (buff_permitido && _config.buff_aim) std::tie(lx, ly) = _aplicar_buff(lx, ly, dt, false);
  if (buff_permitido && _config.buff_ads && l2 > UMBRAL_APUNTADO) {
    std::tie(rx, ry) = _aplicar_buff(rx, ry, dt, true);
  }

  // 15. Result.
  PadState salida = estado;
  salida.lx = std::clamp(lx, -1.0, 1.0);
  salida.ly = std::clamp(ly, -1.0, 1.0);
  salida.rx = std::clamp(rx, -1.0, 1.0);
  salida.ry = std::clamp(ry, -1.0, 1.0);
  salida.l2 = l2;
  salida.r2 = r2;
  salida.buttons = botones;
  return salida;
}

PadState Engine::_filtrar_temblor(const PadState& estado, double ahora) {
  if (!_config.filtro_temblor) {
    _pulsado_desde.fill(std::nullopt);
    return estado;
  }
  const double espera = std::max(0.0, _config.filtro_ms) / 1000.0;
  Botones pasan = estado.buttons;
  for (const auto& nombre : _config.filtro_botones) {
    const auto boton = boton_de_nombre(nombre);
    if (!boton) continue;  // a name the controller never reports is never held
    auto& desde = _pulsado_desde[static_cast<std::size_t>(*boton)];
    if (!estado.buttons.contiene(*boton)) {
      desde.reset();
      continue;
    }
    if (!desde) desde = ahora;
    if (ahora - *desde < espera) pasan.quitar(*boton);
  }
  if (pasan == estado.buttons) return estado;
  PadState out = estado;
  out.buttons = pasan;
  return out;
}

const std::vector<Disparador>& Engine::_disparadores() {
  if (_triggers_vistos && *_triggers_vistos == _config.triggers) return _disp_cache;

  std::vector<Disparador> lista = disparadores::normalizar(_config.triggers);
  // The keys effective at the previous tick stay effective across a new parse, so a binding that
  // is merely re-read does not fire again.
  std::vector<bool> activos(lista.size(), false);
  for (std::size_t i = 0; i < lista.size(); ++i) {
    for (std::size_t j = 0; j < _disp_cache.size(); ++j) {
      if (_combos_activos[j] && _disp_cache[j].clave() == lista[i].clave()) activos[i] = true;
    }
  }
  _triggers_vistos = _config.triggers;
  _disp_cache = std::move(lista);
  _combos_activos = std::move(activos);
  _efectivos.assign(_disp_cache.size(), false);
  return _disp_cache;
}

void Engine::_atender_disparadores(Botones pulsados, double ahora) {
  const std::vector<Disparador>& lista = _disparadores();
  disparadores::efectivos(lista, pulsados, _efectivos);

  for (std::size_t i = 0; i < lista.size(); ++i) {
    const bool efectivo = _efectivos[i];
    const bool nuevo = efectivo && !_combos_activos[i];
    const bool roto = !efectivo && _combos_activos[i];
    _combos_activos[i] = efectivo;
    if (!nuevo && !roto) continue;

    const Disparador& d = lista[i];
    const DefinicionMacro* def = _macros.buscar(d.macro());
    if (!def) {
      if (nuevo && disparadores::es_accion_app(d.macro())) {
        _acciones_app_pendientes.push_back(d.macro());
      }
      continue;
    }
    if (nuevo) {
      if (def->rapid_fire()) {
        _alternar_rapid_fire();
      } else if (def->auto_mode()) {
        auto it = std::find(_modos_auto.begin(), _modos_auto.end(), d.macro());
        if (it == _modos_auto.end()) {
          _modos_auto.push_back(d.macro());
        } else {
          _modos_auto.erase(it);
        }
      } else {
        _lanzar(d.macro(), ahora);
      }
    }
    if (roto) {
      MacroEnCurso* run = _en_curso(d.macro());
      if (run && run->bucle()) run->soltar(ahora);
    }
  }
}

void Engine::_atender_automaticos(double r2, double ahora) {
  const bool disparando = r2 >= UMBRAL_DISPARO;
  const bool empieza = disparando && !_disparaba;
  _disparaba = disparando;
  if (!disparando) return;

  for (const auto& entrada : _macros) {
    const DefinicionMacro& def = *entrada.definicion;
    const bool automatico =
        def.auto_on_r2() || (def.auto_mode() && _modo_auto_armado(entrada.nombre));
    if (!automatico) continue;
    const double enfriamiento = def.auto_cooldown_ms() / 1000.0;
    if (def.auto_mode() && !empieza) continue;
    auto ultimo = std::find_if(_ultimo_auto.begin(), _ultimo_auto.end(),
                               [&](const auto& p) { return p.first == entrada.nombre; });
    if (ultimo != _ultimo_auto.end() && ahora - ultimo->second < enfriamiento) continue;
    if (_lanzar(entrada.nombre, ahora)) {
      if (ultimo != _ultimo_auto.end()) {
        ultimo->second = ahora;
      } else {
        _ultimo_auto.emplace_back(entrada.nombre, ahora);
      }
    }
  }
}

void Engine::_actualizar_luz() {
  if (!_pintar_luz || !_config.luz_rapid_fire) return;
  const Color color = _rapid_fire ? _config.luz_color_rafaga : _config.luz_color_reposo;
  if (_luz_ultima && *_luz_ultima == color) return;
  _luz_ultima = color;
  try {
    _pintar_luz(color[0], color[1], color[2]);
  } catch (...) {
    // A painter that fails is not retried until the colour changes.
  }
}

std::optional<double> Engine::_seguir_disparo(double r2, double ahora) {
  if (!(r2 > UMBRAL_RETROCESO)) {
    _disparo_desde.reset();
    return std::nullopt;
  }
  if (!_disparo_desde) _disparo_desde = ahora;
  return (ahora - *_disparo_desde) * 1000.0;
}

AccionesMacro Engine::_acciones_de_macros(double ahora, bool& exclusivo) {
  AccionesMacro out;
  exclusivo = false;
  for (std::size_t i = 0; i < _activos.size();) {
    const MacroEnCurso& run = _activos[i];
    if (run.terminado(ahora)) {
      _activos.erase(_activos.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    out = out | run.acciones(ahora);
    exclusivo = exclusivo || run.exclusivo();
    ++i;
  }
  return out;
}

double Engine::_aplicar_rapid_fire(double r2, double ahora) const {
  if (!_rapid_fire || r2 < 1.0) return r2;
  const double ciclo = _config.rf_on_ms + _config.rf_gap_ms;
  if (!(ciclo > 0.0)) return r2;
  // The phase follows the clock, not the press, so the first pulse may be short.
  const double fase = floored_mod(ahora * 1000.0, ciclo);
  return fase < _config.rf_on_ms ? 1.0 : 0.0;
}

std::pair<double, double> Engine::_moldear_aim(double rx, double ry, double l2) {
  if (!_config.aim_moldeado) return {rx, ry};
  if (_config.aim_solo_apuntando && l2 <= UMBRAL_APUNTADO) {
    _suavizador.reiniciar();
    return {rx, ry};
  }
  const auto [x, y] = moldear(rx, ry, quorrel::ajustes_aim(_config));
  return _suavizador(x, y, _config.aim_suavizado);
}

std::pair<double, double> Engine::_levantar_ayudas(double rx, double ry, double base,
                                                   double empuje_x, double empuje_y, double dt) {
  return levantar_ayudas(rx, ry, base, empuje_x, empuje_y, dt, _config.ayudas_anti_zona_muerta,
                         _ad_ramp);
}

std::pair<double, double> Engine::_aplicar_buff(double x, double y, double dt, bool ads) {
  if (ads) {
    return aplicar_buff(x, y, dt, _config.buff_ads_speed_deg, _config.buff_ads_force,
                        _angulo_buff_ads);
  }
  return aplicar_buff(x, y, dt, _config.buff_speed_deg, _config.buff_force, _angulo_buff);
}

// ---- Launching -----------------------------------------------------------------------------

bool Engine::_lanzar(std::string_view nombre, double ahora) {
  MacroCompartida def = _macros.compartida(nombre);
  if (!def || _en_curso(nombre)) return false;  // a running macro is never restarted
  if (def->rapid_fire()) {
    _alternar_rapid_fire();
    return true;
  }
  MacroEnCurso run(std::string(nombre), std::move(def), ahora);
  if (!(run.duracion() > 0.0)) return false;
  const double suspender = run.suspender_buff_ms();
  _activos.push_back(std::move(run));
  if (suspender != 0.0) {
    _buff_suspendido_hasta = std::max(_buff_suspendido_hasta, ahora + suspender / 1000.0);
  }
  return true;
}

bool Engine::_alternar_rapid_fire() {
  _rapid_fire = !_rapid_fire;
  _config.rapid_fire = _rapid_fire;
  return _rapid_fire;
}

MacroEnCurso* Engine::_en_curso(std::string_view nombre) {
  for (auto& run : _activos) {
    if (run.nombre() == nombre) return &run;
  }
  return nullptr;
}

bool Engine::_modo_auto_armado(std::string_view nombre) const {
  return std::find(_modos_auto.begin(), _modos_auto.end(), nombre) != _modos_auto.end();
}

}  // namespace quorrel
