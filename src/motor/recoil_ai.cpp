#include "motor/recoil_ai.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "comun/numeros.hpp"

namespace quorrel {

namespace {

// Held to lo..hi; a value that is not a number counts as 0 (then held).
double sujetar(double x, double lo, double hi) {
  if (std::isnan(x)) x = 0.0;
  return std::clamp(x, lo, hi);
}

double sujetar_ritmo(double valor) {
  if (std::isnan(valor)) return RITMO_POR_DEFECTO;
  return std::clamp(valor, 0.05, 1.0);
}

int rafagas_de(double valor) {
  if (!(valor > 0.0)) return 0;  // negative or not a number
  if (valor >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(valor);  // toward zero
}

// Slice width of a stored curve, from its length.
double ancho_guardado(std::size_t entradas) {
  for (const auto& l : TRAMOS_LEGADO) {
    if (l.entradas == entradas) return l.ancho_s;
  }
  return TRAMO_S;
}

// Copies a stored curve onto the 60-slice grid. `tenia[i]` says whether the stored curve held a
// value for slice i.
void copiar_guardada(std::span<const std::optional<double>> guardada, double lo, double hi,
                     std::array<double, N_TRAMOS>& destino, std::array<bool, N_TRAMOS>& tenia) {
  const std::size_t n = guardada.size();
  const double ancho = ancho_guardado(n);
  for (int i = 0; i < N_TRAMOS; ++i) {
    std::size_t j;
    if (n == static_cast<std::size_t>(N_TRAMOS)) {
      j = static_cast<std::size_t>(i);
    } else {
      // the old slice that covered this slice's centre
      j = static_cast<std::size_t>(std::floor((i + 0.5) * TRAMO_S / ancho));
    }
    const std::optional<double>* entrada = j < n ? &guardada[j] : nullptr;
    if (entrada && entrada->has_value() && std::isfinite(**entrada)) {
      destino[i] = std::clamp(**entrada, lo, hi);
      tenia[i] = true;
    } else {
      destino[i] = 0.0;
      tenia[i] = false;
    }
  }
}

}  // namespace

double factor_gatillo(double r2, double umbral) {
  if (!(r2 > umbral)) return 0.0;
  const double pleno = std::max(umbral + 1e-06, GATILLO_PLENO);
  return std::min(1.0, (r2 - umbral) / (pleno - umbral));
}

Json ResumenGrabacion::a_json() const {
  Json j = Json::object();
  j["tramos"] = tramos;
  j["duracion_s"] = duracion_s;
  j["vertical"] = vertical;
  j["horizontal"] = horizontal;
  return j;
}

RetrocesoAI::RetrocesoAI(double ritmo) : _ritmo(sujetar_ritmo(ritmo)) {}

void RetrocesoAI::avanzar_reloj(double dt) {
  if (!(dt > 0.0)) dt = 0.0;
  if (_en_rafaga) _transcurrido += dt;
  if (_enfriando > 0.0) _enfriando = std::max(0.0, _enfriando - dt);
}

void RetrocesoAI::iniciar_rafaga() {
  _en_rafaga = true;
  _transcurrido = 0.0;
  limpiar_observaciones();
}

void RetrocesoAI::observar(double rx, double ry, double dt) {
  if (!_en_rafaga || !(dt > 0.0)) return;
  const double t = _transcurrido - LATENCIA_S;
  if (t >= DURACION_CURVA_S || t < 0.0) return;
  const int i = std::clamp(static_cast<int>(std::floor(t / TRAMO_S)), 0, N_TRAMOS - 1);
  _obs_vertical[i] += ry * dt;
  _obs_horizontal[i] += rx * dt;
  _obs_lateral[i] += std::fabs(rx) * dt;
  _obs_tiempo[i] += dt;
}

void RetrocesoAI::terminar_rafaga() {
  if (!_en_rafaga) return;
  _en_rafaga = false;
  _transcurrido = 0.0;
  if (_grabando) {
    grabar();
  } else {
    aprender();
  }
}

Compensacion RetrocesoAI::compensacion(double gatillo, double fuerza) const {
  const double t = transcurrido();
  return {valor_curva(_curva_v, t) * gatillo * ESCALA_VERTICAL * fuerza,
          valor_curva(_curva_h, t) * gatillo * ESCALA_HORIZONTAL * fuerza};
}

void RetrocesoAI::iniciar_grabacion(double suelo) {
  _grabando = true;
  _suelo_grabacion = suelo > 0.0 ? suelo : 0.0;
  _grabacion.reset();
}

void RetrocesoAI::cancelar_grabacion() { _grabando = false; }

void RetrocesoAI::fijar(double vertical, double horizontal, double rafagas,
                        std::span<const std::optional<double>> curva_v,
                        std::span<const std::optional<double>> curva_h) {
  if (!curva_v.empty()) {
    copiar_guardada(curva_v, 0.0, FUERZA_MAX, _curva_v, _visto);
  } else {
    _curva_v.fill(sujetar(vertical, 0.0, FUERZA_MAX));
    _visto.fill(true);
  }
  if (!curva_h.empty()) {
    std::array<bool, N_TRAMOS> tenia{};
    copiar_guardada(curva_h, -FUERZA_MAX, FUERZA_MAX, _curva_h, tenia);
    for (int i = 0; i < N_TRAMOS; ++i) _visto[i] = _visto[i] || tenia[i];
  } else {
    _curva_h.fill(sujetar(horizontal, -FUERZA_MAX, FUERZA_MAX));
  }
  _rafagas = rafagas_de(rafagas);
  ++_cambios;
}

void RetrocesoAI::fijar_ritmo(double valor) { _ritmo = sujetar_ritmo(valor); }

void RetrocesoAI::reiniciar_aprendizaje() {
  _curva_v.fill(0.0);
  _curva_h.fill(0.0);
  _visto.fill(false);
  _rafagas = 0;
  _enfriando = 0.0;
  limpiar_observaciones();
  ++_cambios;
}

double RetrocesoAI::vertical() const {
  double suma = 0.0;
  int n = 0;
  for (int i = 0; i < N_TRAMOS; ++i) {
    if (_visto[i]) {
      suma += _curva_v[i];
      ++n;
    }
  }
  return n ? suma / n : 0.0;
}

double RetrocesoAI::horizontal() const {
  double suma = 0.0;
  int n = 0;
  for (int i = 0; i < N_TRAMOS; ++i) {
    if (_visto[i]) {
      suma += _curva_h[i];
      ++n;
    }
  }
  return n ? suma / n : 0.0;
}

CurvaOpcional RetrocesoAI::curva_v() const {
  CurvaOpcional c;
  copiar_curva_v(c);
  return c;
}

CurvaOpcional RetrocesoAI::curva_h() const {
  CurvaOpcional c;
  copiar_curva_h(c);
  return c;
}

void RetrocesoAI::copiar_curva_v(CurvaOpcional& destino) const {
  destino.resize(N_TRAMOS);
  for (int i = 0; i < N_TRAMOS; ++i) {
    destino[i] = _visto[i] ? std::optional<double>(_curva_v[i]) : std::nullopt;
  }
}

void RetrocesoAI::copiar_curva_h(CurvaOpcional& destino) const {
  destino.resize(N_TRAMOS);
  for (int i = 0; i < N_TRAMOS; ++i) {
    destino[i] = _visto[i] ? std::optional<double>(_curva_h[i]) : std::nullopt;
  }
}

double RetrocesoAI::confianza() const {
  return std::min(1.0, static_cast<double>(_rafagas) / RAFAGAS_PARA_CONFIAR);
}

bool RetrocesoAI::visto(int tramo) const {
  return tramo >= 0 && tramo < N_TRAMOS && _visto[tramo];
}

double RetrocesoAI::valor_curva(const Tramos& curva, double t) const {
  // In units of slice centres; outside -1..60 every value is held flat anyway.
  double x = t / TRAMO_S - 0.5;
  x = std::isnan(x) ? -1.0 : std::clamp(x, -1.0, static_cast<double>(N_TRAMOS));
  // The nearest seen slice at or before x, and the nearest at or after it: between them they
  // scan each flag once at most.
  int a = -1;
  for (int i = std::min(static_cast<int>(std::floor(x)), N_TRAMOS - 1); i >= 0; --i) {
    if (_visto[i]) {
      a = i;
      break;
    }
  }
  int b = -1;
  for (int i = std::max(static_cast<int>(std::ceil(x)), a + 1); i < N_TRAMOS; ++i) {
    if (_visto[i]) {
      b = i;
      break;
    }
  }
  if (a < 0 && b < 0) return 0.0;
  if (a < 0) return curva[b];                    // before the first seen slice
  if (b < 0 || x <= a) return curva[a];          // after the last seen slice, or on it
  return curva[a] + (curva[b] - curva[a]) * (x - a) / (b - a);
}

void RetrocesoAI::limpiar_observaciones() {
  _obs_vertical.fill(0.0);
  _obs_horizontal.fill(0.0);
  _obs_lateral.fill(0.0);
  _obs_tiempo.fill(0.0);
}

void RetrocesoAI::aprender() {
  const Tramos obs_v = _obs_vertical;
  const Tramos obs_h = _obs_horizontal;
  const Tramos obs_l = _obs_lateral;
  const Tramos obs_t = _obs_tiempo;
  limpiar_observaciones();

  if (_enfriando > 0.0) return;
  double total = 0.0;
  for (double t : obs_t) total += t;
  if (total < TIEMPO_MINIMO_S) return;

  const double tope =
      _rafagas >= RAFAGAS_PARA_CONFIAR
          ? PASO_MAXIMO
          : PASO_MAXIMO_INICIAL + (PASO_MAXIMO - PASO_MAXIMO_INICIAL) * _rafagas / RAFAGAS_PARA_CONFIAR;

  // What an unseen slice starts from: the curves as they stand before this burst.
  Tramos heredado_v;
  Tramos heredado_h;
  for (int i = 0; i < N_TRAMOS; ++i) {
    const double centro = (i + 0.5) * TRAMO_S;
    heredado_v[i] = valor_curva(_curva_v, centro);
    heredado_h[i] = valor_curva(_curva_h, centro);
  }

  bool enseno = false;
  for (int i = 0; i < N_TRAMOS; ++i) {
    if (obs_t[i] < TRAMO_MIN_OBS_S) continue;
    // Sideways motion well beyond the vertical one is the player following a target: the
    // vertical part of it says nothing about recoil.
    if (obs_l[i] > RAZON_SEGUIMIENTO * std::fabs(obs_v[i])) continue;
    const double media_v = obs_v[i] / obs_t[i];
    const double media_h = obs_h[i] / obs_t[i];
    if (std::fabs(media_v) < BANDA_MUERTA && std::fabs(media_h) < BANDA_MUERTA) {
      // The player barely touched the stick: the force of this slice was right.
      if (!_visto[i]) {
        _curva_v[i] = heredado_v[i];
        _curva_h[i] = heredado_h[i];
      }
      _visto[i] = true;
      enseno = true;
      continue;
    }
    const double paso_v = std::clamp(_ritmo * (-media_v) / ESCALA_VERTICAL, -tope, tope);
    const double paso_h = std::clamp(_ritmo * media_h / ESCALA_HORIZONTAL, -tope, tope);
    if (!_visto[i]) {
      _curva_v[i] = heredado_v[i];
      _curva_h[i] = heredado_h[i];
    }
    _curva_v[i] = std::clamp(_curva_v[i] + paso_v, 0.0, FUERZA_MAX);
    _curva_h[i] = std::clamp(_curva_h[i] + paso_h, -FUERZA_MAX, FUERZA_MAX);
    _visto[i] = true;
    enseno = true;
  }
  if (!enseno) return;
  if (_rafagas < std::numeric_limits<int>::max()) ++_rafagas;
  _enfriando = ENFRIAMIENTO_S;
  ++_cambios;
}

void RetrocesoAI::grabar() {
  const Tramos obs_v = _obs_vertical;
  const Tramos obs_h = _obs_horizontal;
  const Tramos obs_t = _obs_tiempo;
  limpiar_observaciones();

  double total = 0.0;
  for (double t : obs_t) total += t;
  if (total < TIEMPO_MINIMO_GRABACION_S) return;  // stays armed for the next burst

  Tramos nueva_v{};
  Tramos nueva_h{};
  std::array<bool, N_TRAMOS> vistos{};
  int grabados = 0;
  for (int i = 0; i < N_TRAMOS; ++i) {
    if (obs_t[i] < TRAMO_MIN_OBS_S) continue;
    const double media_v = obs_v[i] / obs_t[i];
    const double media_h = obs_h[i] / obs_t[i];
    const double magnitud = std::hypot(media_v, media_h);
    // The game's dead zone comes back on replay through the assist lift; taking it off here
    // makes what reaches the game on replay equal what the hand did.
    const double factor =
        magnitud <= _suelo_grabacion ? 0.0 : (magnitud - _suelo_grabacion) / magnitud;
    nueva_v[i] = std::clamp(-media_v * factor / ESCALA_VERTICAL, 0.0, FUERZA_MAX);
    nueva_h[i] = std::clamp(media_h * factor / ESCALA_HORIZONTAL, -FUERZA_MAX, FUERZA_MAX);
    vistos[i] = true;
    ++grabados;
  }
  if (grabados == 0) return;

  _curva_v = nueva_v;
  _curva_h = nueva_h;
  _visto = vistos;
  _rafagas = RAFAGAS_PARA_CONFIAR;
  _enfriando = ENFRIAMIENTO_S;
  _grabando = false;
  _grabacion = ResumenGrabacion{grabados, redondear(total, 2), redondear(vertical(), 3),
                                redondear(horizontal(), 3)};
  ++_cambios;
}

}  // namespace quorrel
