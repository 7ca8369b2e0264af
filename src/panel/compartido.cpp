#include "panel/compartido.hpp"

#include "almacen/ajustes.hpp"
#include "almacen/armas.hpp"
#include "almacen/perfiles.hpp"
#include "comun/numeros.hpp"
#include "motor/macros.hpp"

namespace quorrel::panel {

std::shared_ptr<Datos> Datos::cargar(const plataforma::Plataforma& p) {
  auto d = std::make_shared<Datos>();
  d->plataforma = p;
  d->config = ajustes::cargar(*p.archivos);
  d->macros = macros::cargar(*p.archivos);
  d->armas = armas::cargar(*p.archivos);
  d->motor = std::make_unique<Engine>(d->macros, d->config, d->armas);
  return d;
}

// ---- Textos ----

void Textos::poner_error(std::string t) {
  Cerrojo g(_m);
  if (!t.empty()) ++_errores;
  _error = std::move(t);
}

std::uint64_t Textos::errores() const {
  Cerrojo g(_m);
  return _errores;
}

void Textos::limpiar_error_si(std::uint64_t visto) {
  Cerrojo g(_m);
  if (_errores == visto) _error.clear();
}

void Textos::poner_aviso(std::string t) {
  Cerrojo g(_m);
  _aviso = std::move(t);
}

void Textos::limpiar() {
  Cerrojo g(_m);
  _error.clear();
  _aviso.clear();
}

std::pair<std::string, std::string> Textos::leer() const {
  Cerrojo g(_m);
  return {_error, _aviso};
}

// ---- ManijaCadena ----

std::shared_ptr<Passthrough> ManijaCadena::actual() const {
  Cerrojo g(_m);
  return _pt;
}

void ManijaCadena::poner(std::shared_ptr<Passthrough> p) {
  Cerrojo g(_m);
  _pt = std::move(p);
}

std::shared_ptr<Passthrough> ManijaCadena::quitar() {
  std::shared_ptr<Passthrough> p;
  Cerrojo g(_m);
  p.swap(_pt);
  return p;
}

// ---- Guardado ----

Guardado::Guardado(Engine& motor, Textos& textos, double cada_s,
                   std::shared_ptr<plataforma::Archivos> archivos, std::function<double()> reloj)
    : _motor(motor),
      _textos(textos),
      _archivos(archivos),
      _aprendido(motor, cada_s, std::move(archivos), std::move(reloj)) {}

void Guardado::ajustes() {
  Cerrojo g(_m);
  const EngineConfig c = std::as_const(_motor).con_config([](const EngineConfig& x) { return x; });
  ajustes::guardar(*_archivos, c);
  _aprendido.anotar_ajustes(c);
}

void Guardado::armas() {
  Cerrojo g(_m);
  const TablaArmas t = std::as_const(_motor).con_armas([](const TablaArmas& a) { return a; });
  armas::guardar(*_archivos, t);
  _aprendido.anotar_armas(t);
}

void Guardado::macros() {
  Cerrojo g(_m);
  macros::guardar(*_archivos, std::as_const(_motor).con_macros([](const TablaMacros& t) { return t; }));
}

void Guardado::perfiles(const std::function<perfiles::TablaPerfiles()>& copiar) {
  Cerrojo g(_m);
  perfiles::guardar(*_archivos, copiar());
}

void Guardado::aprendizaje(bool forzar) {
  if (forzar) {
    _m.lock();
  } else if (!_m.try_lock()) {
    return;
  }
  std::optional<std::string> fallo;
  try {
    fallo = _aprendido(forzar).fallo;
  } catch (...) {
    _m.unlock();
    throw;
  }
  _m.unlock();
  if (fallo) _textos.poner_aviso("no se pudo guardar lo aprendido: " + *fallo);
}

// ---- texts ----

std::string recortar(std::string_view t) {
  const auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                                          c == '\f' || c == '\v'; };
  while (!t.empty() && blanco(t.front())) t.remove_prefix(1);
  while (!t.empty() && blanco(t.back())) t.remove_suffix(1);
  return std::string(t);
}

std::string mayusculas(std::string t) {
  for (char& c : t) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return t;
}

std::string unir(const std::vector<std::string>& nombres, std::string_view sep) {
  std::string r;
  for (std::size_t i = 0; i < nombres.size(); ++i) {
    if (i) r += sep;
    r += nombres[i];
  }
  return r;
}

double tres(double v) { return redondear(v, 3) + 0.0; }

std::string motivo_nombre_arma(std::string_view nombre) {
  const std::string por_que = " porque su plantilla del HUD se guarda en un archivo con ese nombre";
  if (nombre == "." || nombre == "..") return "«" + std::string(nombre) + "» no vale como nombre de arma" + por_que;
  for (const char c : nombre) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "el nombre del arma no puede llevar caracteres de control" + por_que;
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
      return "el nombre del arma no puede llevar «" + std::string(1, c) + "»" + por_que;
    }
  }
  if (!nombre.empty() && (nombre.back() == '.' || nombre.back() == ' ')) {
    return "el nombre del arma no puede acabar en punto ni en espacio" + por_que;
  }
  return "";
}

}  // namespace quorrel::panel
