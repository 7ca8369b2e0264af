#include "motor/etapas.hpp"

#include <algorithm>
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

PadState FiltroTemblor::filtrar(const PadState& estado, double ahora, const EngineConfig& config) {
  if (!config.filtro_temblor) {
    reiniciar();
    return estado;
  }
  const double espera = std::max(0.0, config.filtro_ms) / 1000.0;
  Botones pasan = estado.buttons;
  for (const auto& nombre : config.filtro_botones) {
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

const std::vector<Disparador>& FlancosDisparadores::lista(const Json& triggers) {
  if (!_revisar && _triggers_vistos) return _disp_cache;
  _revisar = false;
  if (_triggers_vistos && *_triggers_vistos == triggers) return _disp_cache;

  std::vector<Disparador> lista = disparadores::normalizar(triggers);
  std::vector<std::string_view> claves_activas;
  for (const std::size_t j : _activos) claves_activas.push_back(_disp_cache[j].clave());
  std::sort(claves_activas.begin(), claves_activas.end());
  std::vector<std::size_t> activos;
  for (std::size_t i = 0; i < lista.size(); ++i) {
    if (std::binary_search(claves_activas.begin(), claves_activas.end(),
                           std::string_view(lista[i].clave()))) {
      activos.push_back(i);
    }
  }
  _triggers_vistos = triggers;
  _indice = disparadores::IndiceDisparadores(lista);
  _disp_cache = std::move(lista);
  _activos = std::move(activos);
  return _disp_cache;
}

const std::vector<Disparador>& FlancosDisparadores::actualizar(const Json& triggers, Botones pulsados) {
  const std::vector<Disparador>& l = lista(triggers);
  _indice.consultar(pulsados);
  const std::vector<std::size_t>& ahora = _indice.efectivos();
  // Both lists ascending: one merge gives the changes in list order.
  _cambios.clear();
  std::size_t a = 0, b = 0;
  while (a < _activos.size() || b < ahora.size()) {
    if (b == ahora.size() || (a < _activos.size() && _activos[a] < ahora[b])) {
      _cambios.push_back({_activos[a++], Flanco::roto});
    } else if (a == _activos.size() || ahora[b] < _activos[a]) {
      _cambios.push_back({ahora[b++], Flanco::nuevo});
    } else {
      ++a;
      ++b;
    }
  }
  _activos.assign(ahora.begin(), ahora.end());
  return l;
}

MacrosAutomaticas::MacrosAutomaticas() {
  _modos_auto.reserve(8);
  _ultimo_auto.reserve(8);
}

bool MacrosAutomaticas::_enfriada(const std::string& nombre, double enfriamiento, double ahora) const {
  auto ultimo = std::find_if(_ultimo_auto.begin(), _ultimo_auto.end(),
                             [&](const auto& p) { return p.first == nombre; });
  return ultimo == _ultimo_auto.end() || !(ahora - ultimo->second < enfriamiento);
}

void MacrosAutomaticas::lanzada(const std::string& nombre, double ahora) {
  auto ultimo = std::find_if(_ultimo_auto.begin(), _ultimo_auto.end(),
                             [&](const auto& p) { return p.first == nombre; });
  if (ultimo != _ultimo_auto.end()) {
    ultimo->second = ahora;
  } else {
    _ultimo_auto.emplace_back(nombre, ahora);
  }
}

void MacrosAutomaticas::alternar_modo(const std::string& nombre) {
  auto it = std::find(_modos_auto.begin(), _modos_auto.end(), nombre);
  if (it == _modos_auto.end()) {
    _modos_auto.push_back(nombre);
  } else {
    _modos_auto.erase(it);
  }
}

bool MacrosAutomaticas::armado(std::string_view nombre) const {
  return std::find(_modos_auto.begin(), _modos_auto.end(), nombre) != _modos_auto.end();
}

std::vector<std::string> MacrosAutomaticas::armados() const {
  std::vector<std::string> out = _modos_auto;
  std::sort(out.begin(), out.end());
  return out;
}

void LuzRapidFire::_pintar(bool rapid_fire, const EngineConfig& config) {
  const Color color = rapid_fire ? config.luz_color_rafaga : config.luz_color_reposo;
  if (_luz_ultima && *_luz_ultima == color) return;
  _luz_ultima = color;
  try {
    _pintar_luz(color[0], color[1], color[2]);
  } catch (...) {
    // A painter that fails is not retried until the colour changes.
  }
}

MacroEnCurso* MacrosActivas::buscar(std::string_view nombre) {
  for (auto& run : _activos) {
    if (run.nombre() == nombre) return &run;
  }
  return nullptr;
}

AccionesMacro MacrosActivas::acciones(double ahora, bool& exclusivo) {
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

std::vector<std::string> MacrosActivas::nombres() const {
  std::vector<std::string> out;
  out.reserve(_activos.size());
  for (const auto& m : _activos) out.push_back(m.nombre());
  std::sort(out.begin(), out.end());
  return out;
}

double RapidFire::aplicar(double r2, double ahora, const EngineConfig& config) const {
  if (!_activo || r2 < 1.0) return r2;
  const double ciclo = config.rf_on_ms + config.rf_gap_ms;
  if (!(ciclo > 0.0)) return r2;
  // The phase follows the clock, not the press, so the first pulse may be short.
  const double fase = floored_mod(ahora * 1000.0, ciclo);
  return fase < config.rf_on_ms ? 1.0 : 0.0;
}

std::pair<double, double> MoldeadoAim::aplicar(double rx, double ry, double l2,
                                               const EngineConfig& config) {
  if (!config.aim_moldeado) return {rx, ry};
  if (config.aim_solo_apuntando && l2 <= UMBRAL_APUNTADO) {
    _suavizador.reiniciar();
    return {rx, ry};
  }
  const auto [x, y] = moldear(rx, ry, ajustes_aim(config));
  return _suavizador(x, y, config.aim_suavizado);
}

std::pair<double, double> BuffAim::aplicar(double x, double y, double dt, bool ads,
                                           const EngineConfig& config) {
  if (ads) {
    return aplicar_buff(x, y, dt, config.buff_ads_speed_deg, config.buff_ads_force, _angulo_buff_ads);
  }
  return aplicar_buff(x, y, dt, config.buff_speed_deg, config.buff_force, _angulo_buff);
}

}  // namespace quorrel
