// The engine's recoil control: the manual push of each tick, the learner's steps within the
// tick, and the ownership of what the learner knows.
//
// Ownership: the learner serves one owner at a time, the active weapon's profile or, without an
// active weapon, the general curve of the settings record. Others write owners behind the
// learner's back (a profile load, a settings change, a weapon edit), and the learner's knowledge
// must reach the owner so that the panel can save it. Each tick compares the owner's data with
// what the engine last published there: a difference is an outside change, which the learner
// takes over; otherwise whatever the learner learned is written into the owner and marked
// unsaved. On a change of owner the previous one keeps the learner's curve, unless someone else
// changed or deleted it meanwhile.
//
// The engine calls all of this with its lock held; the per-tick path allocates nothing once the
// snapshots have room for a full curve.

#include <algorithm>
#include <utility>

#include "motor/retroceso.hpp"
#include "comun/numeros.hpp"

namespace quorrel {

namespace {

// Ticks between two comparisons of the owner's data while nothing says they changed.
constexpr int COMPARAR_CADA = 50;

// Equal entry by entry, reals compared exactly, null equal to null. Written out because it runs
// on every tick and the generic comparison of optional values is several times slower.
bool curvas_iguales(const CurvaOpcional& a, const CurvaOpcional& b) {
  if (a.size() != b.size()) return false;
  bool iguales = true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool hay = a[i].has_value();
    iguales &= hay == b[i].has_value();
    iguales &= !hay || !b[i].has_value() || *a[i] == *b[i];
  }
  return iguales;
}

// Rounded for the report; adding 0.0 turns a negative zero into zero.
double redondeado(double x, int decimales) { return redondear(x, decimales) + 0.0; }

Json curva_informe(const CurvaOpcional& curva) {
  Json lista = Json::array();
  for (const auto& v : curva) {
    if (v) {
      lista.push_back(redondeado(*v, 3));
    } else {
      lista.push_back(nullptr);
    }
  }
  return lista;
}

}  // namespace

Retroceso::Retroceso(EngineConfig& config, TablaArmas& armas)
    : _config(config), _armas(armas), _retroceso_ai(config.recoil_ai_ritmo) {
  // Room for a full curve in the snapshots, so that the per-tick sync does not allocate.
  _ai_foto.curva_v.reserve(N_TRAMOS);
  _ai_foto.curva_h.reserve(N_TRAMOS);
  sincronizar();
}

// ---- For the panel --------------------------------------------------------------------------

Retroceso::FotoEstado Retroceso::foto_estado() const {
  FotoEstado f;
  foto_estado(f);
  return f;
}

void Retroceso::foto_estado(FotoEstado& f) const {
  const RetrocesoAI& ai = _retroceso_ai;
  f.dueno = _dueno_ai();
  f.vertical = ai.vertical();
  f.horizontal = ai.horizontal();
  f.rafagas = ai.rafagas();
  f.confianza = ai.confianza();
  ai.copiar_curva_v(f.curva_v);
  ai.copiar_curva_h(f.curva_h);
  f.calibrando = ai.grabando();
  f.grabacion = ai.ultima_grabacion();
}

Json Retroceso::FotoEstado::a_json() const {
  Json j = Json::object();
  j["dueno"] = dueno;
  j["vertical"] = redondeado(vertical, 4);
  j["horizontal"] = redondeado(horizontal, 4);
  j["rafagas"] = rafagas;
  j["confianza"] = redondeado(confianza, 3);
  j["curva_v"] = curva_informe(curva_v);
  j["curva_h"] = curva_informe(curva_h);
  j["tramo_s"] = TRAMO_S;
  j["calibrando"] = calibrando;
  j["grabacion"] = grabacion ? grabacion->a_json() : Json(nullptr);
  return j;
}

void Retroceso::reiniciar() {
  _retroceso_ai.cancelar_grabacion();
  _retroceso_ai.reiniciar_aprendizaje();
  const std::string_view dueno = _dueno_ai();
  _escribir_ai(dueno);
  _publicar_ai(dueno);
  // Marked unsaved so that the reset survives a restart once the files are saved.
  _marcar_ai_sucio();
}

void Retroceso::iniciar_calibracion() {
  // The game's dead zone, held to the bounds the assist lift uses: replay adds it back.
  const double suelo = std::clamp(_config.ayudas_anti_zona_muerta, 0.0, 0.9);
  _retroceso_ai.iniciar_grabacion(suelo);
}

void Retroceso::cancelar_calibracion() { _retroceso_ai.cancelar_grabacion(); }

bool Retroceso::calibrando() const { return _retroceso_ai.grabando(); }

bool Retroceso::sucio() const { return _ai_sucio; }

void Retroceso::guardado() { _ai_sucio = false; }

void Retroceso::guardado(std::uint64_t marca) {
  if (marca == _ai_marca) _ai_sucio = false;
}

std::optional<AprendizajeSinGuardar> Retroceso::sin_guardar() const {
  if (!_ai_sucio) return std::nullopt;
  return AprendizajeSinGuardar{_config, _armas, _ai_marca};
}

// ---- Manual push ---------------------------------------------------------------------------

AjustesRetroceso Retroceso::ajustes() const {
  if (!_config.arma_activa.empty()) {
    if (const PerfilArma* arma = _armas.buscar(_config.arma_activa)) {
      return {arma->vertical, arma->horizontal, arma->retardo_ms, arma->subida_ms};
    }
  }
  return {_config.recoil_vertical, _config.recoil_horizontal, _config.recoil_retardo_ms,
          _config.recoil_subida_ms};
}

double Retroceso::fuerza(double ms) const {
  const AjustesRetroceso a = ajustes();
  if (ms < a.retardo_ms) return 0.0;
  if (!(a.subida_ms > 0.0)) return 1.0;
  return std::min(1.0, (ms - a.retardo_ms) / a.subida_ms);
}

std::pair<double, double> Retroceso::aplicar(double r2, double l2,
                                            std::optional<double> ms_disparando) {
  if (!ms_disparando) return {0.0, 0.0};
  // While a calibration is armed the recorded stick motion must be the whole compensation.
  if (_retroceso_ai.grabando()) return {0.0, 0.0};
  if (!_config.recoil_enabled && !_config.recoil_ai_enabled) return {0.0, 0.0};
  // The ramp describes the weapon, so it rules the learned term too.
  const double f = fuerza(*ms_disparando);
  if (!(f > 0.0)) return {0.0, 0.0};
  const bool apuntando = l2 > UMBRAL_APUNTADO;
  const double gatillo = factor_gatillo(r2, UMBRAL_RETROCESO);

  // Stick Y is positive up and recoil drives the aim up: compensation is subtracted from Y.
  double dx = 0.0;
  double dy = 0.0;
  if (_config.recoil_enabled && (!_config.recoil_solo_apuntando || apuntando)) {
    const AjustesRetroceso a = ajustes();
    dy -= a.vertical * gatillo * ESCALA_VERTICAL * f;
    dx += a.horizontal * gatillo * ESCALA_HORIZONTAL * f;
  }
  if (_config.recoil_ai_enabled && (!_config.recoil_ai_solo_apuntando || apuntando)) {
    const Compensacion c = _retroceso_ai.compensacion(gatillo, f);
    dy -= c.vertical;
    dx += c.horizontal;
  }
  return {dx, dy};
}

void Retroceso::pasos_aprendiz(const PadState& estado, std::optional<double> ms_disparando,
                               double dt) {
  _retroceso_ai.avanzar_reloj(dt);
  if (!ms_disparando) {
    _retroceso_ai.terminar_rafaga();
    return;
  }
  if (!_retroceso_ai.en_rafaga()) _retroceso_ai.iniciar_rafaga();
  // A calibration records whether or not the learned compensator is on.
  if (_config.recoil_ai_enabled || _retroceso_ai.grabando()) {
    _retroceso_ai.observar(estado.rx, estado.ry, dt);
  }
}

// ---- Ownership -----------------------------------------------------------------------------

std::string_view Retroceso::_dueno_ai() const {
  if (!_config.arma_activa.empty() && _armas.contiene(_config.arma_activa)) {
    return _config.arma_activa;
  }
  return {};
}

bool Retroceso::_datos_ai(std::string_view dueno, DatosAI& datos) const {
  if (dueno.empty()) {
    datos = {_config.recoil_ai_vertical, _config.recoil_ai_horizontal, _config.recoil_ai_rafagas,
             &_config.recoil_ai_curva_v, &_config.recoil_ai_curva_h};
    return true;
  }
  if (const PerfilArma* arma = _armas.buscar(dueno)) {
    // A weapon keeps no single numbers: its snapshot holds 0.0 for them.
    datos = {0.0, 0.0, arma->ai_rafagas, &arma->ai_curva_v, &arma->ai_curva_h};
    return true;
  }
  return false;
}

bool Retroceso::_foto_de(std::string_view dueno, FotoAI& foto) const {
  DatosAI d;
  if (!_datos_ai(dueno, d)) return false;
  foto.dueno.assign(dueno);
  foto.vertical = d.vertical;
  foto.horizontal = d.horizontal;
  foto.rafagas = d.rafagas;
  foto.curva_v = *d.curva_v;  // copy-assignment reuses the snapshot's room
  foto.curva_h = *d.curva_h;
  return true;
}

bool Retroceso::_igual_a_publicado(std::string_view dueno) const {
  DatosAI d;
  if (!_ai_publicado || !_datos_ai(dueno, d)) return false;
  const FotoAI& f = *_ai_publicado;
  return f.dueno == dueno && f.vertical == d.vertical && f.horizontal == d.horizontal &&
         f.rafagas == d.rafagas && curvas_iguales(f.curva_v, *d.curva_v) &&
         curvas_iguales(f.curva_h, *d.curva_h);
}

void Retroceso::_cargar_ai(std::string_view dueno, bool solo_numeros) {
  if (dueno.empty()) {
    const EngineConfig& c = _config;
    if (solo_numeros) {
      _retroceso_ai.fijar(c.recoil_ai_vertical, c.recoil_ai_horizontal, c.recoil_ai_rafagas);
    } else {
      _retroceso_ai.fijar(c.recoil_ai_vertical, c.recoil_ai_horizontal, c.recoil_ai_rafagas,
                          c.recoil_ai_curva_v, c.recoil_ai_curva_h);
    }
    return;
  }
  const PerfilArma* arma = _armas.buscar(dueno);
  if (!arma) return;
  if (solo_numeros) {
    _retroceso_ai.fijar(0.0, 0.0, arma->ai_rafagas);
  } else {
    _retroceso_ai.fijar(0.0, 0.0, arma->ai_rafagas, arma->ai_curva_v, arma->ai_curva_h);
  }
}

void Retroceso::_escribir_ai(std::string_view dueno) {
  if (dueno.empty()) {
    _config.recoil_ai_vertical = _retroceso_ai.vertical();
    _config.recoil_ai_horizontal = _retroceso_ai.horizontal();
    _config.recoil_ai_rafagas = _retroceso_ai.rafagas();
    _retroceso_ai.copiar_curva_v(_config.recoil_ai_curva_v);
    _retroceso_ai.copiar_curva_h(_config.recoil_ai_curva_h);
    ++_escrituras_config;
  } else if (PerfilArma* arma = _armas.buscar(dueno)) {
    arma->ai_rafagas = _retroceso_ai.rafagas();
    _retroceso_ai.copiar_curva_v(arma->ai_curva_v);
    _retroceso_ai.copiar_curva_h(arma->ai_curva_h);
  } else {
    return;  // a weapon deleted meanwhile gets nothing
  }
  _ai_cambios_escritos = _retroceso_ai.cambios();
}

void Retroceso::_publicar_ai(std::string_view dueno) {
  if (!_foto_de(dueno, _ai_foto)) {
    _ai_publicado.reset();
    return;
  }
  if (_ai_publicado) {
    std::swap(*_ai_publicado, _ai_foto);  // the old snapshot's room becomes the scratch
  } else {
    _ai_publicado = _ai_foto;
  }
}

void Retroceso::_marcar_ai_sucio() {
  _ai_sucio = true;
  ++_ai_marca;
}

void Retroceso::sincronizar() {
  const std::string_view dueno = _dueno_ai();

  if (!_ai_dueno || *_ai_dueno != dueno) {
    // The owner changed (or this is the first sync). The previous owner keeps what the learner
    // knows, unless its data were changed from outside or it was deleted: then those win.
    if (_ai_dueno && _igual_a_publicado(*_ai_dueno)) {
      _escribir_ai(*_ai_dueno);
      _marcar_ai_sucio();
    }
    _cargar_ai(dueno, false);
    if (_ai_dueno) {
      _ai_dueno->assign(dueno);
    } else {
      _ai_dueno.emplace(dueno);
    }
    // Brings the owner's data to the learner's form (60 entries, null where unseen, legacy grids
    // resampled, values held to their bounds); nothing new was learned, so it is not unsaved.
    _escribir_ai(dueno);
    _publicar_ai(dueno);
    _retroceso_ai.fijar_ritmo(_config.recoil_ai_ritmo);
    return;
  }

  // Comparing 120 optional entries is most of this function's cost; it is needed only when
  // someone may have written the owner or the learner has something new.
  if (_escrituras_fuera == _ai_escrituras_vistas &&
      _retroceso_ai.cambios() == _ai_cambios_escritos &&
      ++_ai_ticks_sin_comparar < COMPARAR_CADA) {
    return;
  }
  _ai_ticks_sin_comparar = 0;
  _ai_escrituras_vistas = _escrituras_fuera;

  // Compared where the data lie, without a copy.
  if (!_igual_a_publicado(dueno)) {
    // Changed from outside (a profile load, a settings change, a weapon edit): the learner
    // takes the owner's data over, without marking anything unsaved. When only the single
    // numbers changed, they rule; when only the burst count changed, the curves stay.
    _foto_de(dueno, _ai_foto);  // the owner exists: _dueno_ai checked it
    const bool solo_numeros = _ai_publicado && _ai_foto.curva_v == _ai_publicado->curva_v &&
                              _ai_foto.curva_h == _ai_publicado->curva_h &&
                              (_ai_foto.vertical != _ai_publicado->vertical ||
                               _ai_foto.horizontal != _ai_publicado->horizontal);
    _cargar_ai(dueno, solo_numeros);
    _escribir_ai(dueno);
    _publicar_ai(dueno);
  } else if (_retroceso_ai.cambios() != _ai_cambios_escritos) {
    // Nobody else touched the owner and the learner may have learned or recorded something:
    // written into the owner, and unsaved if that changed it. (A learner unchanged since the
    // last write would write the same data again, so that case is skipped.)
    _escribir_ai(dueno);
    if (!_igual_a_publicado(dueno)) {
      _marcar_ai_sucio();
      _publicar_ai(dueno);
    }
  }
  _retroceso_ai.fijar_ritmo(_config.recoil_ai_ritmo);
}

}  // namespace quorrel
