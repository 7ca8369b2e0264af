#include "motor/macros.hpp"

#include <algorithm>
#include <cmath>

#include "almacen/almacen.hpp"
#include "almacen/macros.hpp"
#include "comun/diagnostico.hpp"
#include "comun/json.hpp"

namespace quorrel {

namespace fs = std::filesystem;

// ---- Actions ------------------------------------------------------------------------------

std::uint8_t codigo_accion(std::string_view nombre) {
  if (auto b = boton_de_nombre(nombre)) return static_cast<std::uint8_t>(*b);
  for (std::size_t i = 0; i < ACCIONES_STICK.size(); ++i) {
    if (ACCIONES_STICK[i].nombre == nombre) return static_cast<std::uint8_t>(NUM_BOTONES + i);
  }
  return ACCION_DESCONOCIDA;
}

bool AccionesMacro::contiene(std::string_view nombre) const {
  std::uint8_t c = codigo_accion(nombre);
  if (c < NUM_BOTONES) return botones.contiene(static_cast<Boton>(c));
  if (c == ACCION_DESCONOCIDA) return false;
  return (sticks >> (c - NUM_BOTONES)) & 1u;
}

void AccionesMacro::empujar_stick(double& lx, double& ly) const {
  for (std::size_t i = 0; i < ACCIONES_STICK.size(); ++i) {
    if (!((sticks >> i) & 1u)) continue;
    lx = std::clamp(lx + ACCIONES_STICK[i].dx, -1.0, 1.0);
    ly = std::clamp(ly + ACCIONES_STICK[i].dy, -1.0, 1.0);
  }
}

std::vector<std::string> AccionesMacro::nombres() const {
  std::vector<std::string> out = botones.nombres();
  for (std::size_t i = 0; i < ACCIONES_STICK.size(); ++i) {
    if ((sticks >> i) & 1u) out.emplace_back(ACCIONES_STICK[i].nombre);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---- Definitions --------------------------------------------------------------------------

namespace {

const char* const ICONO_POR_DEFECTO = "•";

void anotar(std::vector<std::string>* problemas, std::string texto) {
  if (problemas) problemas->push_back(std::move(texto));
}

// A millisecond setting of a definition: absent or null gives the default; a number its value;
// anything else the default and a note.
double leer_ms(const Json& def, const char* clave, double por_defecto,
               std::vector<std::string>* problemas) {
  auto it = def.find(clave);
  if (it == def.end() || it->is_null()) return por_defecto;
  if (it->is_number()) return it->get<double>();
  anotar(problemas, std::string("'") + clave + "' no es un numero; se toma " +
                        (por_defecto == 0.0 ? "0" : "1"));
  return por_defecto;
}

std::vector<std::string> leer_nombres(const Json& cuadro, const char* clave, std::size_t n,
                                      std::vector<std::string>* problemas) {
  std::vector<std::string> out;
  auto it = cuadro.find(clave);
  if (it == cuadro.end() || it->is_null()) return out;
  if (!it->is_array()) {
    anotar(problemas, "cuadro " + std::to_string(n) + ": '" + clave + "' no es una lista");
    return out;
  }
  for (const auto& e : *it) {
    if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else {
      anotar(problemas, "cuadro " + std::to_string(n) + ": accion no valida " + e.dump() +
                            " en '" + clave + "'");
    }
  }
  return out;
}

AccionesMacro mascara_de(const std::vector<std::string>& nombres) {
  AccionesMacro a;
  for (const auto& n : nombres) a.poner(codigo_accion(n));
  return a;
}

}  // namespace

DefinicionMacro::DefinicionMacro(Json definicion, std::vector<std::string>* problemas)
    : _json(std::move(definicion)) {
  if (!_json.is_object()) {
    anotar(problemas, "la definicion no es un objeto");
    return;
  }
  const Json& d = _json;
  auto bandera = [&](const char* clave) {
    auto it = d.find(clave);
    return it != d.end() && verdad(*it);
  };
  _rapid_fire = bandera("rapid_fire");
  _loop = bandera("loop");
  _exclusive = bandera("exclusive");
  _auto_on_r2 = bandera("auto_on_r2");
  _auto_mode = bandera("auto_mode");
  _auto_cooldown_ms = leer_ms(d, "auto_cooldown_ms", 0.0, problemas);
  _buff_suspend_ms = leer_ms(d, "buff_suspend_ms", 0.0, problemas);
  _escala = leer_ms(d, "escala", 1.0, problemas);
  if (_escala == 0.0) _escala = 1.0;

  auto steps = d.find("steps");
  auto frames = d.find("frames");
  bool hay_steps = steps != d.end() && steps->is_array() && !steps->empty();
  bool hay_frames = frames != d.end() && frames->is_array() && !frames->empty();
  if (steps != d.end() && !steps->is_array() && !steps->is_null()) {
    anotar(problemas, "'steps' no es una lista");
  }
  if (frames != d.end() && !frames->is_array() && !frames->is_null()) {
    anotar(problemas, "'frames' no es una lista");
  }

  if (hay_steps) {
    _forma = FormaMacro::pasos;
    std::size_t n = 0;
    for (const auto& p : *steps) {
      ++n;
      if (!p.is_array() || p.size() != 3 || !p[0].is_string() || !p[1].is_number() ||
          !p[2].is_number()) {
        anotar(problemas, "paso " + std::to_string(n) + " ignorado: " + p.dump() +
                              " no es [accion, pulsado_ms, pausa_ms]");
        continue;
      }
      _pasos.push_back({p[0].get<std::string>(), p[1].get<double>(), p[2].get<double>()});
    }
    double t = 0.0;
    double sin_escala = 0.0;
    for (const auto& p : _pasos) {
      std::uint8_t codigo = codigo_accion(p.accion);
      double fin = t + p.hold_ms * _escala;
      if (codigo != ACCION_DESCONOCIDA && fin > t) _ventanas.push_back({t, fin, codigo});
      t += (p.hold_ms + p.gap_ms) * _escala;
      sin_escala += p.hold_ms + p.gap_ms;
    }
    _duracion = t;
    _duracion_sin_escala = sin_escala;
  } else if (hay_frames) {
    _forma = FormaMacro::cuadros;
    std::size_t n = 0;
    for (const auto& f : *frames) {
      ++n;
      if (!f.is_object()) {
        anotar(problemas, "cuadro " + std::to_string(n) + " ignorado: " + f.dump() +
                              " no es un objeto");
        continue;
      }
      Cuadro c;
      c.press = leer_nombres(f, "press", n, problemas);
      c.release = leer_nombres(f, "release", n, problemas);
      auto w = f.find("wait");
      if (w != f.end() && !w->is_null()) {
        if (w->is_number()) {
          c.wait_ms = w->get<double>();
        } else {
          anotar(problemas, "cuadro " + std::to_string(n) + ": 'wait' no es un numero; se toma 0");
        }
      }
      _cuadros.push_back(std::move(c));
    }
    double t = 0.0;
    double sin_escala = 0.0;
    for (const auto& c : _cuadros) {
      _marcas.push_back({t, mascara_de(c.release), mascara_de(c.press)});
      t += c.wait_ms * _escala;
      sin_escala += c.wait_ms;
    }
    _duracion = t;
    _duracion_sin_escala = sin_escala;
  }
}

std::string DefinicionMacro::icono() const {
  if (_json.is_object()) {
    auto it = _json.find("icon");
    if (it != _json.end() && it->is_string()) return it->get<std::string>();
  }
  return ICONO_POR_DEFECTO;
}

std::string DefinicionMacro::desc() const {
  if (_json.is_object()) {
    auto it = _json.find("desc");
    if (it != _json.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

double DefinicionMacro::duracion_ms() const { return _rapid_fire ? 0.0 : _duracion_sin_escala; }

// ---- Table --------------------------------------------------------------------------------

TablaMacros TablaMacros::desde_json(const Json& objeto, std::vector<std::string>* problemas) {
  TablaMacros t;
  if (!objeto.is_object()) {
    anotar(problemas, "se esperaba un objeto de macros");
    return t;
  }
  for (const auto& item : objeto.items()) {
    // Named, not bound: clang 14 cannot capture a structured binding in the lambda below.
    const std::string& nombre = item.key();
    const Json& def = item.value();
    if (!def.is_object()) {
      anotar(problemas, "macro '" + nombre + "' ignorada: la definicion no es un objeto");
      continue;
    }
    std::vector<std::string> propios;
    auto parsed = std::make_shared<const DefinicionMacro>(def, &propios);
    for (auto& p : propios) anotar(problemas, "macro '" + nombre + "': " + p);
    // The members of one JSON object have distinct names: no look-up, so that a file of many
    // macros loads in linear time.
    t._entradas.push_back({nombre, std::move(parsed)});
  }
  return t;
}

Json TablaMacros::a_json() const {
  Json out = Json::object();
  for (const auto& e : _entradas) out[e.nombre] = e.definicion->json();
  return out;
}

const DefinicionMacro* TablaMacros::buscar(std::string_view nombre) const {
  for (const auto& e : _entradas) {
    if (e.nombre == nombre) return e.definicion.get();
  }
  return nullptr;
}

MacroCompartida TablaMacros::compartida(std::string_view nombre) const {
  for (const auto& e : _entradas) {
    if (e.nombre == nombre) return e.definicion;
  }
  return nullptr;
}

void TablaMacros::poner(std::string nombre, Json definicion) {
  auto parsed = std::make_shared<const DefinicionMacro>(std::move(definicion));
  for (auto& e : _entradas) {
    if (e.nombre == nombre) {
      e.definicion = std::move(parsed);
      return;
    }
  }
  _entradas.push_back({std::move(nombre), std::move(parsed)});
}

bool TablaMacros::fijar_clave(std::string_view nombre, std::string_view clave, Json valor) {
  for (auto& e : _entradas) {
    if (e.nombre != nombre) continue;
    Json def = e.definicion->json();
    if (!def.is_object()) def = Json::object();
    def[std::string(clave)] = std::move(valor);
    e.definicion = std::make_shared<const DefinicionMacro>(std::move(def));
    return true;
  }
  return false;
}

bool TablaMacros::quitar(std::string_view nombre) {
  auto it = std::find_if(_entradas.begin(), _entradas.end(),
                         [&](const Entrada& e) { return e.nombre == nombre; });
  if (it == _entradas.end()) return false;
  _entradas.erase(it);
  return true;
}

std::vector<std::string> TablaMacros::nombres() const {
  std::vector<std::string> out;
  out.reserve(_entradas.size());
  for (const auto& e : _entradas) out.push_back(e.nombre);
  return out;
}

// ---- Loading and saving -------------------------------------------------------------------

namespace macros {

namespace {

TablaMacros normalizar(plataforma::Archivos& archivos, const almacen::macros::Contenido& contenido) {
  std::vector<std::string> problemas;
  TablaMacros t = TablaMacros::desde_json(contenido.objeto, &problemas);
  for (const auto& p : problemas) aviso(p);
  // Definitions left out would be gone from the file at the next save.
  if (t.size() < contenido.objeto.size()) almacen::recordar_descartes(archivos, contenido.ruta);
  return t;
}

}  // namespace

TablaMacros tabla_integrada() { return TablaMacros::desde_json(almacen::macros::integrada()); }

TablaMacros cargar(plataforma::Archivos& archivos, const fs::path& usuario,
                   const std::optional<fs::path>& fabrica) {
  return normalizar(archivos, almacen::macros::leer(archivos, usuario, fabrica));
}

TablaMacros cargar(plataforma::Archivos& archivos) {
  return normalizar(archivos, almacen::macros::leer(archivos));
}

void guardar(plataforma::Archivos& archivos, const TablaMacros& definiciones, const fs::path& destino) {
  almacen::macros::escribir(archivos, definiciones.a_json(), destino);
}

void guardar(plataforma::Archivos& archivos, const TablaMacros& definiciones) {
  almacen::macros::escribir(archivos, definiciones.a_json());
}

double duracion_ms(const Json& macro) { return DefinicionMacro(macro).duracion_ms(); }

}  // namespace macros

// ---- Playback -----------------------------------------------------------------------------

namespace {

const MacroCompartida& definicion_vacia() {
  static const MacroCompartida d = std::make_shared<const DefinicionMacro>();
  return d;
}

}  // namespace

MacroEnCurso::MacroEnCurso(std::string nombre, MacroCompartida definicion, double inicio)
    : _nombre(std::move(nombre)),
      _definicion(definicion ? std::move(definicion) : definicion_vacia()),
      _inicio(inicio),
      _bucle(_definicion->loop()),
      _exclusivo(_definicion->exclusive()),
      _suspender_buff_ms(_definicion->buff_suspend_ms()) {}

MacroEnCurso::MacroEnCurso(std::string nombre, const Json& definicion, double inicio)
    : MacroEnCurso(std::move(nombre), std::make_shared<const DefinicionMacro>(definicion), inicio) {}

AccionesMacro MacroEnCurso::acciones(double ahora) const {
  const DefinicionMacro& d = *_definicion;
  double duracion = d.duracion();
  AccionesMacro out;
  if (!(duracion > 0.0)) return out;
  double e = transcurrido_ms(ahora);
  if (_bucle) {
    e = std::fmod(e, duracion);
    if (e < 0.0) e += duracion;
    if (e >= duracion) e = 0.0;  // a tiny negative remainder rounds up to the period
  }
  if (d.forma() == FormaMacro::pasos) {
    for (const auto& v : d.ventanas()) {
      if (v.inicio_ms <= e && e < v.fin_ms) out.poner(v.accion);
    }
  } else if (d.forma() == FormaMacro::cuadros) {
    for (const auto& m : d.marcas()) {
      if (m.inicio_ms > e) break;
      out = out.sin(m.soltar) | m.pulsar;
    }
  }
  return out;
}

bool MacroEnCurso::terminado(double ahora) const {
  double duracion = _definicion->duracion();
  if (!(duracion > 0.0)) return true;
  double e = transcurrido_ms(ahora);
  if (!_bucle) return e >= duracion;
  if (!_soltado) return false;
  double fin = (std::floor(_soltado_en_ms / duracion) + 1.0) * duracion;
  return e >= fin;
}

void MacroEnCurso::soltar(double ahora) {
  if (_soltado) return;
  _soltado = true;
  _soltado_en_ms = transcurrido_ms(ahora);
}

}  // namespace quorrel
