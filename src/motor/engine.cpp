#include "motor/engine.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorrel {

Engine::Engine(TablaMacros& definiciones)
    : _config_propio(std::make_unique<EngineConfig>()),
      _armas_propia(std::make_unique<TablaArmas>()),
      _macros(definiciones),
      _config(*_config_propio),
      _armas(*_armas_propia),
      _retroceso(_config, _armas) {
  _iniciar();
}

Engine::Engine(TablaMacros& definiciones, EngineConfig& config)
    : _armas_propia(std::make_unique<TablaArmas>()),
      _macros(definiciones),
      _config(config),
      _armas(*_armas_propia),
      _retroceso(_config, _armas) {
  _iniciar();
}

Engine::Engine(TablaMacros& definiciones, EngineConfig& config, TablaArmas& armas)
    : _macros(definiciones), _config(config), _armas(armas), _retroceso(_config, _armas) {
  _iniciar();
}

void Engine::_iniciar() {
  Cerrojo cerrojo(_mutex);
  _rapid_fire.poner(_config.rapid_fire);
  for (auto& nombre : _acciones_app) nombre.reserve(LARGO_NOMBRE_ACCION);
}

Engine::~Engine() = default;

// ---- Calls from other threads --------------------------------------------------------------

bool Engine::lanzar(std::string_view nombre, double ahora) {
  Cerrojo cerrojo(_mutex);
  if (_observador) _observador->lanzado(nombre, ahora);
  return _lanzar(nombre, ahora);
}

bool Engine::alternar_rapid_fire() {
  Cerrojo cerrojo(_mutex);
  ++_escrituras_config;
  return _rapid_fire.alternar(_config);
}

bool Engine::rapid_fire_activo() const {
  Cerrojo cerrojo(_mutex);
  return _rapid_fire.activo();
}

void Engine::poner_rapid_fire(bool activo) {
  Cerrojo cerrojo(_mutex);
  _rapid_fire.poner(activo);
}

void Engine::poner_pintar_luz(Pintor pintor) {
  Cerrojo cerrojo(_mutex);
  _luz.poner_pintor(std::move(pintor));
}

std::vector<std::string> Engine::macros_en_curso() const {
  Cerrojo cerrojo(_mutex);
  return _activas.nombres();
}

std::vector<std::string> Engine::modos_auto_activos() const {
  Cerrojo cerrojo(_mutex);
  return _automaticas.armados();
}

std::vector<Disparador> Engine::disparadores() {
  Cerrojo cerrojo(_mutex);
  return _disparadores.lista(_config.triggers);
}

std::vector<std::string> Engine::tomar_acciones_app() {
  std::vector<std::string> out;
  out.reserve(LIMITE_ACCIONES_APP);
  Cerrojo cerrojo(_mutex);
  for (std::size_t i = 0; i < _acciones_cuantas; ++i) {
    out.push_back(_acciones_app[(_acciones_primera + i) % LIMITE_ACCIONES_APP]);
  }
  _acciones_primera = 0;
  _acciones_cuantas = 0;
  return out;
}

std::size_t Engine::tomar_acciones_descartadas() {
  Cerrojo cerrojo(_mutex);
  return std::exchange(_acciones_descartadas, 0);
}

void Engine::poner_aviso_accion(AvisoAccion aviso) {
  Cerrojo cerrojo(_mutex);
  _aviso_accion.swap(aviso);
}

void Engine::poner_observador(std::shared_ptr<ObservadorMotor> observador) {
  Cerrojo cerrojo(_mutex);
  _observador.swap(observador);
}

AjustesAim Engine::ajustes_aim() const {
  Cerrojo cerrojo(_mutex);
  return quorrel::ajustes_aim(_config);
}

// ---- Recoil, for the panel ------------------------------------------------------------------

AjustesRetroceso Engine::ajustes_retroceso() const {
  Cerrojo cerrojo(_mutex);
  return _retroceso.ajustes();
}

double Engine::fuerza_retroceso(double ms_disparando) const {
  Cerrojo cerrojo(_mutex);
  return _retroceso.fuerza(ms_disparando);
}

Json Engine::estado_ai() const { return foto_ai().a_json(); }

Retroceso::FotoEstado Engine::foto_ai() const {
  Cerrojo cerrojo(_mutex);
  return _retroceso.foto_estado();
}

void Engine::foto_ai(Retroceso::FotoEstado& destino) const {
  Cerrojo cerrojo(_mutex);
  _retroceso.foto_estado(destino);
}

void Engine::reiniciar_retroceso_ai() {
  Cerrojo cerrojo(_mutex);
  _retroceso.reiniciar();
}

void Engine::iniciar_calibracion() {
  Cerrojo cerrojo(_mutex);
  if (_observador) _observador->calibracion(true);
  _retroceso.iniciar_calibracion();
}

void Engine::cancelar_calibracion() {
  Cerrojo cerrojo(_mutex);
  if (_observador) _observador->calibracion(false);
  _retroceso.cancelar_calibracion();
}

bool Engine::calibrando() const {
  Cerrojo cerrojo(_mutex);
  return _retroceso.calibrando();
}

bool Engine::ai_sucio() const {
  Cerrojo cerrojo(_mutex);
  return _retroceso.sucio();
}

void Engine::ai_guardado() {
  Cerrojo cerrojo(_mutex);
  _retroceso.guardado();
}

void Engine::ai_guardado(std::uint64_t marca) {
  Cerrojo cerrojo(_mutex);
  _retroceso.guardado(marca);
}

std::optional<AprendizajeSinGuardar> Engine::aprendizaje_sin_guardar() const {
  Cerrojo cerrojo(_mutex);
  return _retroceso.sin_guardar();
}

// ---- The tick ------------------------------------------------------------------------------

PadState Engine::transform(const PadState& entrada, double ahora) {
  Cerrojo cerrojo(_mutex);
  if (_observador) _observador->tick(entrada, ahora, _config, _escrituras());

  // 1. Time.
  const double dt = _intervalo.avanzar(ahora);

  // 2. Tremor filter: everything after this sees the filtered buttons.
  const PadState estado = _temblor.filtrar(entrada, ahora, _config);

  // 3-5. Trigger edges, automatic macros, lightbar.
  _atender_disparadores(estado.buttons, ahora);
  _atender_automaticos(estado.r2, ahora);
  _luz.actualizar(_rapid_fire.activo(), _config);

  // 6. Fire tracking.
  const std::optional<double> ms_disparando = _disparo.seguir(estado.r2, ahora);

  // 7. Recoil learner: clock, burst start and end, observation of the raw right stick (before
  // shaping and assists, and even while an exclusive macro owns the pad).
  _retroceso.pasos_aprendiz(estado, ms_disparando, dt);
  // 8. Owner and learner in step, before this tick's push uses the learned curve.
  _retroceso.sincronizar();

  // 9. Macro actions.
  bool exclusivo = false;
  const AccionesMacro acciones = _activas.acciones(ahora, exclusivo);

  // 10-11. The player's buttons and axes, or nothing while an exclusive macro owns the pad;
  // then the buttons that the triggers withhold.
  Botones botones = exclusivo ? Botones{} : estado.buttons;
  botones = botones.sin(_disparadores.tragados());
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
    std::tie(rx, ry) = _moldeado.aplicar(rx, ry, estado.l2, _config);
    const double base = std::hypot(rx, ry);
    const double x0 = rx;
    const double y0 = ry;
    r2 = _rapid_fire.aplicar(r2, ahora, _config);
    // From the raw triggers, so that rapid-fire pulses do not reach the compensation.
    const auto [dx, dy] = _retroceso.aplicar(estado.r2, estado.l2, ms_disparando);
    rx += dx;
    ry += dy;
    std::tie(rx, ry) = _levantamiento.aplicar(rx, ry, base, rx - x0, ry - y0, dt, _config);
  } else {
    _levantamiento.reiniciar();
  }

  // 14. Buff aim.
  const bool buff_permitido = !exclusivo && _buff.permitido(ahora);
  if (buff_permitido && _config.buff_aim) std::tie(lx, ly) = _buff.aplicar(lx, ly, dt, false, _config);
  if (buff_permitido && _config.buff_ads && l2 > UMBRAL_APUNTADO) {
    std::tie(rx, ry) = _buff.aplicar(rx, ry, dt, true, _config);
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
  if (_observador) _observador->tras_tick(_config, _escrituras());
  return salida;
}

void Engine::_atender_disparadores(Botones pulsados, double ahora) {
  const std::vector<Disparador>& lista = _disparadores.actualizar(_config.triggers, pulsados);
  for (const auto& cambio : _disparadores.cambios()) {
    const Flanco flanco = cambio.flanco;
    const Disparador& d = lista[cambio.posicion];
    const DefinicionMacro* def = _macros.buscar(d.macro());
    if (!def) {
      // Every name of the '@' family goes to the panel, which says even an unknown one.
      if (flanco == Flanco::nuevo && disparadores::es_accion_app(d.macro())) {
        if (_acciones_cuantas < LIMITE_ACCIONES_APP) {
          // assign() reuses the slot's reserved room: no allocation for a name that fits.
          _acciones_app[(_acciones_primera + _acciones_cuantas) % LIMITE_ACCIONES_APP].assign(
              d.macro());
          ++_acciones_cuantas;
        } else {
          ++_acciones_descartadas;
        }
        if (_aviso_accion) _aviso_accion();
      }
      continue;
    }
    if (flanco == Flanco::nuevo) {
      if (def->rapid_fire()) {
        ++_escrituras_config;
        _rapid_fire.alternar(_config);
      } else if (def->auto_mode()) {
        _automaticas.alternar_modo(d.macro());
      } else {
        _lanzar(d.macro(), ahora);
      }
    } else {
      MacroEnCurso* run = _activas.buscar(d.macro());
      if (run && run->bucle()) run->soltar(ahora);
    }
  }
}

void Engine::_atender_automaticos(double r2, double ahora) {
  if (!_automaticas.disparo(r2)) return;
  for (const auto& entrada : _macros) {
    if (_automaticas.toca(entrada.nombre, *entrada.definicion, ahora) && _lanzar(entrada.nombre, ahora)) {
      _automaticas.lanzada(entrada.nombre, ahora);
    }
  }
}

// ---- Launching -----------------------------------------------------------------------------

bool Engine::_lanzar(std::string_view nombre, double ahora) {
  MacroCompartida def = _macros.compartida(nombre);
  if (!def || _activas.buscar(nombre)) return false;  // a running macro is never restarted
  if (def->rapid_fire()) {
    ++_escrituras_config;
    _rapid_fire.alternar(_config);
    return true;
  }
  MacroEnCurso run(std::string(nombre), std::move(def), ahora);
  if (!(run.duracion() > 0.0)) return false;
  const double suspender = run.suspender_buff_ms();
  _activas.poner(std::move(run));
  if (suspender != 0.0) _buff.suspender_hasta(ahora + suspender / 1000.0);
  return true;
}

}  // namespace quorrel
