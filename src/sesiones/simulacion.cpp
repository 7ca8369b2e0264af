#include "sesiones/simulacion.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "comun/diagnostico.hpp"
#include "comun/json.hpp"
#include "comun/texto.hpp"
#include "cadena/lector.hpp"
#include "comun/numeros.hpp"
#include "sesiones/lineas.hpp"

namespace quorrel::sim {

namespace {

// A line that cannot be carried out; its text goes into the error line.
class LineaMala : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Shortest text that reads back as the same number; a negative zero is written as 0.
std::string numero(double x) { return texto_corto(x + 0.0); }

std::string texto(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void anadir_lista(std::string& out, const std::vector<std::string>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    sesiones::anadir_texto(out, v[i]);
  }
  out += ']';
}

// Reals compared bit for bit: the report is rebuilt whenever any bit moved (0.0 and -0.0 print
// differently), and a NaN that stays is no change.
bool mismo_real(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool misma_curva(const CurvaOpcional& a, const CurvaOpcional& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].has_value() != b[i].has_value()) return false;
    if (a[i] && !mismo_real(*a[i], *b[i])) return false;
  }
  return true;
}

bool misma_foto(const Retroceso::FotoEstado& a, const Retroceso::FotoEstado& b) {
  if (a.grabacion.has_value() != b.grabacion.has_value()) return false;
  if (a.grabacion) {
    const ResumenGrabacion& x = *a.grabacion;
    const ResumenGrabacion& y = *b.grabacion;
    if (x.tramos != y.tramos || !mismo_real(x.duracion_s, y.duracion_s) ||
        !mismo_real(x.vertical, y.vertical) || !mismo_real(x.horizontal, y.horizontal)) {
      return false;
    }
  }
  return a.dueno == b.dueno && mismo_real(a.vertical, b.vertical) &&
         mismo_real(a.horizontal, b.horizontal) && a.rafagas == b.rafagas &&
         mismo_real(a.confianza, b.confianza) && a.calibrando == b.calibrando &&
         misma_curva(a.curva_v, b.curva_v) && misma_curva(a.curva_h, b.curva_h);
}

std::string texto_json_linea(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void solo_claves(const Json& objeto, std::initializer_list<std::string_view> admitidas) {
  for (const auto& [clave, valor] : objeto.items()) {
    (void)valor;
    if (std::find(admitidas.begin(), admitidas.end(), clave) == admitidas.end()) {
      throw LineaMala("clave desconocida: " + clave);
    }
  }
}

double eje(const Json& objeto, const char* clave, double minimo, double maximo) {
  auto it = objeto.find(clave);
  if (it == objeto.end()) return 0.0;
  if (!it->is_number() || !(it->get<double>() >= minimo && it->get<double>() <= maximo)) {
    throw LineaMala(std::string(clave) + " tiene que ser un numero entre " + numero(minimo) +
                    " y " + numero(maximo));
  }
  return it->get<double>();
}

double numero_en(const Json& j, const char* que, double minimo, double maximo) {
  if (!j.is_number() || !(j.get<double>() >= minimo && j.get<double>() <= maximo)) {
    throw LineaMala(std::string(que) + " tiene que ser un numero entre " + numero(minimo) + " y " +
                    numero(maximo));
  }
  return j.get<double>();
}

void solo_claves_de(const Json& objeto, const char* que, std::initializer_list<std::string_view> admitidas) {
  if (!objeto.is_object()) throw LineaMala(std::string(que) + " tiene que ser un objeto");
  for (const auto& [clave, valor] : objeto.items()) {
    (void)valor;
    if (std::find(admitidas.begin(), admitidas.end(), clave) == admitidas.end()) {
      throw LineaMala(std::string(que) + ": clave desconocida: " + clave);
    }
  }
}

std::array<float, 3> tres(const Json& objeto, const char* clave, const char* que) {
  std::array<float, 3> v{};
  auto it = objeto.find(clave);
  if (it == objeto.end()) return v;
  if (!it->is_array() || it->size() != 3) throw LineaMala(std::string(que) + " tiene que ser una lista de 3 numeros");
  for (std::size_t i = 0; i < 3; ++i) v[i] = static_cast<float>(numero_en((*it)[i], que, -1e6, 1e6));
  return v;
}

// The parts a state line may carry beyond sticks and buttons (lineas.hpp); `extras` gets which.
void extras_de(const Json& objeto, PadState& p, unsigned& extras) {
  if (auto it = objeto.find("movimiento"); it != objeto.end()) {
    solo_claves_de(*it, "movimiento", {"giro", "acel", "marca_us"});
    const auto g = tres(*it, "giro", "movimiento.giro");
    const auto a = tres(*it, "acel", "movimiento.acel");
    p.movimiento = Movimiento{g[0], g[1], g[2], a[0], a[1], a[2], 0, true};
    if (auto m = it->find("marca_us"); m != it->end()) {
      p.movimiento.marca_us = static_cast<std::uint32_t>(numero_en(*m, "movimiento.marca_us", 0, 4294967295.0));
    }
    extras |= sesiones::MOVIMIENTO;
  }
  if (auto it = objeto.find("tactil"); it != objeto.end()) {
    if (!it->is_array() || it->size() > NUM_CONTACTOS) {
      throw LineaMala("tactil tiene que ser una lista de hasta 2 contactos");
    }
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& c = (*it)[i];
      if (c.is_null()) continue;
      solo_claves_de(c, "tactil", {"activo", "id", "x", "y"});
      ContactoTactil& t = p.tactil[i];
      t.activo = true;
      if (auto a = c.find("activo"); a != c.end()) {
        if (!a->is_boolean()) throw LineaMala("tactil.activo tiene que ser true o false");
        t.activo = a->get<bool>();
      }
      if (auto v = c.find("id"); v != c.end()) t.id = static_cast<std::uint8_t>(numero_en(*v, "tactil.id", 0, 127));
      if (auto v = c.find("x"); v != c.end()) t.x = static_cast<float>(numero_en(*v, "tactil.x", 0, 1));
      if (auto v = c.find("y"); v != c.end()) t.y = static_cast<float>(numero_en(*v, "tactil.y", 0, 1));
    }
    extras |= sesiones::TACTIL;
  }
  if (auto it = objeto.find("bateria"); it != objeto.end()) {
    solo_claves_de(*it, "bateria", {"nivel", "cargando"});
    if (auto v = it->find("nivel"); v != it->end()) {
      p.bateria.nivel = static_cast<std::int8_t>(numero_en(*v, "bateria.nivel", -1, 100));
    }
    if (auto v = it->find("cargando"); v != it->end()) {
      if (!v->is_boolean()) throw LineaMala("bateria.cargando tiene que ser true o false");
      p.bateria.cargando = v->get<bool>();
    }
    extras |= sesiones::BATERIA;
  }
}

PadState estado_de(const Json& objeto, unsigned& extras) {
  solo_claves(objeto, {"t", "lx", "ly", "rx", "ry", "l2", "r2", "buttons", "movimiento", "tactil", "bateria"});
  PadState p;
  p.lx = eje(objeto, "lx", -1.0, 1.0);
  p.ly = eje(objeto, "ly", -1.0, 1.0);
  p.rx = eje(objeto, "rx", -1.0, 1.0);
  p.ry = eje(objeto, "ry", -1.0, 1.0);
  p.l2 = eje(objeto, "l2", 0.0, 1.0);
  p.r2 = eje(objeto, "r2", 0.0, 1.0);
  auto it = objeto.find("buttons");
  if (it != objeto.end()) {
    if (!it->is_array()) throw LineaMala("buttons tiene que ser una lista de nombres de boton");
    for (const auto& b : *it) {
      if (!b.is_string()) throw LineaMala("buttons tiene que ser una lista de nombres de boton");
      auto boton = boton_de_nombre(b.get_ref<const std::string&>());
      if (!boton) throw LineaMala("boton desconocido: " + b.get<std::string>());
      p.buttons.poner(*boton);
    }
  }
  extras_de(objeto, p, extras);
  return p;
}

int digito_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hexadecimal digits; blanks between bytes are allowed.
std::vector<std::uint8_t> bytes_de_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int alto = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\t' || c == ':') {
      if (alto >= 0) throw LineaMala("reporte: digitos hexadecimales sueltos");
      continue;
    }
    const int d = digito_hex(c);
    if (d < 0) throw LineaMala("reporte: caracter no hexadecimal: " + std::string(1, c));
    if (alto < 0) {
      alto = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(alto * 16 + d));
      alto = -1;
    }
  }
  if (alto >= 0) throw LineaMala("reporte: numero impar de digitos hexadecimales");
  return out;
}

PadState estado_de_reporte(const Json& objeto) {
  solo_claves(objeto, {"t", "reporte"});
  const Json& r = objeto["reporte"];
  if (!r.is_string()) throw LineaMala("reporte tiene que ser un texto hexadecimal");
  const std::vector<std::uint8_t> datos = bytes_de_hex(r.get_ref<const std::string&>());
  try {
    return parse_report(datos);
  } catch (const ReporteInvalido& e) {
    throw LineaMala(std::string("reporte no valido: ") + e.what());
  }
}


// ---- The fast reader ----
// A state line or a report line written plainly (the form a recording and most scripts write) is
// read without building a document: a flat object of known keys, plain strings, numbers and one
// list of button names. Whatever it does not take in full (escapes, bytes outside printable
// ASCII, a repeated or unknown key, a value out of range, any error) goes to the JSON reader, so
// answers and error texts stay exactly those of the general path.

enum Clave : int { T, LX, LY, RX, RY, L2, R2, BUTTONS, REPORTE, NUM_CLAVES };

struct LineaLeida {
  std::array<double, 7> numeros{};  // t and the six axes, by Clave
  unsigned presentes = 0;           // bit per Clave
  Botones botones;
  std::string_view reporte;
};

bool espacio(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class LectorRapido {
 public:
  explicit LectorRapido(std::string_view s) : _p(s.data()), _fin(s.data() + s.size()) {}

  bool leer(LineaLeida& l) {
    saltar();
    if (!tomar('{')) return false;
    saltar();
    if (_p < _fin && *_p == '}') return false;  // an empty object: the general path says why
    for (;;) {
      std::string_view clave;
      if (!cadena(clave)) return false;
      const int k = clave_de(clave);
      if (k < 0 || (l.presentes >> k) & 1u) return false;
      l.presentes |= 1u << k;
      saltar();
      if (!tomar(':')) return false;
      saltar();
      if (k == BUTTONS) {
        if (!botones(l.botones)) return false;
      } else if (k == REPORTE) {
        if (!cadena(l.reporte)) return false;
      } else if (!numero_json(l.numeros[static_cast<std::size_t>(k)])) {
        return false;
      }
      saltar();
      if (tomar(',')) {
        saltar();
        continue;
      }
      if (!tomar('}')) return false;
      saltar();
      return _p == _fin;
    }
  }

 private:
  static int clave_de(std::string_view c) {
    static constexpr std::array<std::string_view, NUM_CLAVES> nombres = {
        "t", "lx", "ly", "rx", "ry", "l2", "r2", "buttons", "reporte"};
    for (std::size_t i = 0; i < nombres.size(); ++i) {
      if (nombres[i] == c) return static_cast<int>(i);
    }
    return -1;
  }

  void saltar() {
    while (_p < _fin && espacio(*_p)) ++_p;
  }
  bool tomar(char c) {
    if (_p < _fin && *_p == c) {
      ++_p;
      return true;
    }
    return false;
  }

  // A string of printable ASCII without escapes.
  bool cadena(std::string_view& out) {
    if (!tomar('"')) return false;
    const char* inicio = _p;
    while (_p < _fin && *_p != '"') {
      const auto u = static_cast<unsigned char>(*_p);
      if (u < 0x20 || u >= 0x7f || *_p == '\\') return false;
      ++_p;
    }
    if (_p == _fin) return false;
    out = std::string_view(inicio, static_cast<std::size_t>(_p - inicio));
    ++_p;
    return true;
  }

  bool botones(Botones& b) {
    if (!tomar('[')) return false;
    saltar();
    if (tomar(']')) return true;
    for (;;) {
      std::string_view nombre;
      if (!cadena(nombre)) return false;
      const auto boton = boton_de_nombre(nombre);
      if (!boton) return false;
      b.poner(*boton);
      saltar();
      if (tomar(']')) return true;
      if (!tomar(',')) return false;
      saltar();
    }
  }

  // A number in JSON's grammar, read as the JSON library reads it: an integer as a 64-bit integer
  // then made a real (so "-0" is 0), anything else as the nearest real.
  bool numero_json(double& x) {
    const char* inicio = _p;
    bool entero = true;
    tomar('-');
    if (_p < _fin && *_p == '0') {
      ++_p;
    } else if (_p < _fin && *_p >= '1' && *_p <= '9') {
      while (_p < _fin && *_p >= '0' && *_p <= '9') ++_p;
    } else {
      return false;
    }
    if (tomar('.')) {
      entero = false;
      if (!digitos()) return false;
    }
    if (_p < _fin && (*_p == 'e' || *_p == 'E')) {
      entero = false;
      ++_p;
      if (!tomar('+')) tomar('-');
      if (!digitos()) return false;
    }
    if (entero) {
      if (*inicio == '-') {
        std::int64_t v = 0;
        const auto r = std::from_chars(inicio, _p, v);
        if (r.ec != std::errc() || r.ptr != _p) return false;
        x = static_cast<double>(v);
      } else {
        std::uint64_t v = 0;
        const auto r = std::from_chars(inicio, _p, v);
        if (r.ec != std::errc() || r.ptr != _p) return false;
        x = static_cast<double>(v);
      }
      return true;
    }
    const auto r = std::from_chars(inicio, _p, x);
    // Out of range either way (overflow or underflow): the general path decides.
    return r.ec == std::errc() && r.ptr == _p && std::isfinite(x);
  }

  bool digitos() {
    const char* inicio = _p;
    while (_p < _fin && *_p >= '0' && *_p <= '9') ++_p;
    return _p != inicio;
  }

  const char* _p;
  const char* _fin;
};

// The state of a plainly written state or report line; nothing when the general path must read it.
std::optional<std::pair<double, PadState>> estado_rapido(std::string_view linea) {
  LineaLeida l;
  if (!LectorRapido(linea).leer(l)) return std::nullopt;
  if (!(l.presentes & (1u << T))) return std::nullopt;
  const double t = l.numeros[T];
  if (l.presentes & (1u << REPORTE)) {
    if (l.presentes != ((1u << T) | (1u << REPORTE))) return std::nullopt;
    std::array<std::uint8_t, 128> datos{};
    std::size_t n = 0;
    int alto = -1;
    for (const char c : l.reporte) {
      if (c == ' ' || c == '\t' || c == ':') {
        if (alto >= 0) return std::nullopt;
        continue;
      }
      const int d = digito_hex(c);
      if (d < 0 || (alto >= 0 && n == datos.size())) return std::nullopt;
      if (alto < 0) {
        alto = d;
      } else {
        datos[n++] = static_cast<std::uint8_t>(alto * 16 + d);
        alto = -1;
      }
    }
    if (alto >= 0) return std::nullopt;
    try {
      return std::pair{t, parse_report(std::span<const std::uint8_t>(datos.data(), n))};
    } catch (const ReporteInvalido&) {
      return std::nullopt;
    }
  }
  PadState p;
  double* ejes[] = {&p.lx, &p.ly, &p.rx, &p.ry, &p.l2, &p.r2};
  for (int k = LX; k <= R2; ++k) {
    if (!(l.presentes & (1u << k))) continue;
    const double v = l.numeros[static_cast<std::size_t>(k)];
    const double minimo = k >= L2 ? 0.0 : -1.0;
    if (!(v >= minimo && v <= 1.0)) return std::nullopt;
    *ejes[k - LX] = v;
  }
  p.buttons = l.botones;
  return std::pair{t, p};
}

}  // namespace

std::optional<std::string> escribir_ajuste(EngineConfig& config, std::string_view nombre,
                                           const Json& valor,
                                           std::vector<std::string>* fuera_de_rango) {
  const CampoConfig* campo = buscar_campo(nombre);
  if (!campo) return "ajuste desconocido: " + std::string(nombre);
  Json convertido = valor;
  if (campo->tipo == TipoCampo::booleano) {
    convertido = verdad(valor);
  } else if (campo->tipo == TipoCampo::real || campo->tipo == TipoCampo::entero) {
    const auto x = como_real(valor);
    if (!x) return std::string(nombre) + ": el valor no es un numero";
    convertido = *x;
  }
  std::string error;
  if (!escribir_campo(config, nombre, convertido, &error, fuera_de_rango)) {
    return std::string(nombre) + ": " + error;
  }
  return std::nullopt;
}

Simulacion::Simulacion(Engine& motor) : _motor(motor) {
  _motor.poner_pintar_luz([this](int r, int g, int b) { _luz = Color{r, g, b}; });
  _foto = _motor.foto_ai();
  _ai = texto_json_linea(_foto.a_json());
}

std::optional<std::string> Simulacion::procesar(std::string_view linea, long numero_linea) {
  std::string out;
  if (!procesar(linea, numero_linea, out)) return std::nullopt;
  return out;
}

bool Simulacion::procesar(std::string_view linea, long numero_linea, std::string& salida) {
  _tick.reset();
  if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
  if (linea.find_first_not_of(" \t") == std::string_view::npos) return false;
  if (auto rapido = estado_rapido(linea)) {
    _estado(rapido->first, rapido->second, salida);
    return true;
  }
  salida += _general(linea, numero_linea);
  return true;
}

std::string Simulacion::_general(std::string_view linea, long numero_linea) {
  try {
    Json objeto;
    try {
      objeto = analizar_json(linea);
    } catch (const JsonInvalido& e) {
      throw LineaMala("la linea no es JSON valido (" +
                      (e.byte() ? "byte " + std::to_string(*e.byte()) : std::string(e.what())) + ")");
    }
    if (!objeto.is_object()) throw LineaMala("se esperaba un objeto JSON");
    auto t = objeto.find("t");
    if (t == objeto.end()) throw LineaMala("falta \"t\", el tiempo en segundos");
    if (!t->is_number() || !std::isfinite(t->get<double>())) {
      throw LineaMala("\"t\" tiene que ser un numero de segundos");
    }
    const double ahora = t->get<double>();
    int comandos = 0;
    for (const char* c : {"lanzar", "ajuste", "arma", "calibrar", "reporte"}) {
      comandos += static_cast<int>(objeto.contains(c));
    }
    if (comandos > 1) {
      throw LineaMala("una linea lleva un solo comando: lanzar, ajuste, arma, calibrar o reporte");
    }
    if (objeto.contains("lanzar")) return _lanzar(ahora, objeto);
    if (objeto.contains("ajuste")) return _ajuste(ahora, objeto);
    if (objeto.contains("arma")) return _arma(ahora, objeto);
    if (objeto.contains("calibrar")) return _calibrar(ahora, objeto);
    std::string out;
    unsigned extras = 0;
    if (objeto.contains("reporte")) {
      _estado(ahora, estado_de_reporte(objeto), out);
    } else {
      const PadState p = estado_de(objeto, extras);
      _estado(ahora, p, out, extras);
    }
    return out;
  } catch (const std::exception& e) {
    // Names quoted from the line may hold any bytes: they are shown escaped.
    return "{\"error\":" + texto(texto_visible(e.what())) + ",\"linea\":" +
           std::to_string(numero_linea) + "}";
  }
}

void Simulacion::_estado(double t, const PadState& entrada, std::string& out, unsigned extras) {
  _luz.reset();
  const PadState s = _motor.transform(entrada, t);
  _tick = TickSimulado{t, entrada, s};
  const std::vector<std::string> acciones = _motor.tomar_acciones_app();
  sesiones::anadir_comienzo_estado(out, t, s, sesiones::FormaEstado::SALIDA);
  out += ",\"macros_en_curso\":";
  anadir_lista(out, _motor.macros_en_curso());
  out += _motor.rapid_fire_activo() ? ",\"rapid_fire\":true" : ",\"rapid_fire\":false";
  // Motion, touch and battery as the game gets them, for a line that gave them.
  if (extras) sesiones::anadir_extras(out, s, extras);
  if (_luz) {
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, ",\"luz\":[%d,%d,%d]", (*_luz)[0], (*_luz)[1],
                                (*_luz)[2]);
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (!acciones.empty()) {
    out += ",\"acciones_app\":";
    anadir_lista(out, acciones);
  }
  // The report is rebuilt only when its values moved, and shown only when its text changed.
  _motor.foto_ai(_foto_nueva);
  if (!misma_foto(_foto_nueva, _foto)) {
    std::swap(_foto, _foto_nueva);
    std::string ai = texto_json_linea(_foto.a_json());
    if (ai != _ai) {
      out += ",\"ai\":";
      out += ai;
      _ai = std::move(ai);
    }
  }
  out += '}';
}

std::string Simulacion::_lanzar(double t, const Json& objeto) {
  solo_claves(objeto, {"t", "lanzar"});
  const Json& nombre = objeto["lanzar"];
  if (!nombre.is_string()) throw LineaMala("lanzar tiene que ser el nombre de un macro");
  const bool lanzado = _motor.lanzar(nombre.get_ref<const std::string&>(), t);
  return "{\"t\":" + numero(t) + ",\"lanzado\":" + (lanzado ? "true" : "false") + "}";
}

std::string Simulacion::_ajuste(double t, const Json& objeto) {
  solo_claves(objeto, {"t", "ajuste", "valor"});
  const Json& nombre = objeto["ajuste"];
  if (!nombre.is_string()) throw LineaMala("ajuste tiene que ser el nombre de un ajuste");
  if (!objeto.contains("valor")) throw LineaMala("falta \"valor\"");
  const std::string& n = nombre.get_ref<const std::string&>();
  const Json& valor = objeto["valor"];
  Json guardado;
  std::vector<std::string> fuera;
  const auto error = _motor.con_config([&](EngineConfig& c) {
    auto e = escribir_ajuste(c, n, valor, &fuera);
    if (!e) guardado = *leer_campo(c, n);
    return e;
  });
  if (error) throw LineaMala(*error);
  // Kept as written, as the panel keeps it, but told (once the engine's lock is released).
  avisar_fuera_de_rango(fuera);
  // The engine keeps its own rapid-fire flag in step with the setting, as the panel does.
  if (n == "rapid_fire") _motor.poner_rapid_fire(guardado.get<bool>());
  return "{\"t\":" + numero(t) + ",\"ajuste\":" + texto(n) + ",\"valor\":" +
         guardado.dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

std::string Simulacion::_arma(double t, const Json& objeto) {
  solo_claves(objeto, {"t", "arma"});
  const Json& nombre = objeto["arma"];
  if (!nombre.is_string()) {
    throw LineaMala("arma tiene que ser el nombre de un arma (\"\" para ninguna)");
  }
  const std::string& n = nombre.get_ref<const std::string&>();
  // As the weapon recognition does: a name the table does not hold counts as none.
  _motor.con_config([&](EngineConfig& c) { c.arma_activa = n; });
  return "{\"t\":" + numero(t) + ",\"arma\":" + texto(n) + "}";
}

std::string Simulacion::_calibrar(double t, const Json& objeto) {
  solo_claves(objeto, {"t", "calibrar"});
  const Json& valor = objeto["calibrar"];
  if (!valor.is_boolean()) throw LineaMala("calibrar tiene que ser true o false");
  if (valor.get<bool>()) {
    _motor.iniciar_calibracion();
  } else {
    _motor.cancelar_calibracion();
  }
  return "{\"t\":" + numero(t) + ",\"calibrando\":" + (_motor.calibrando() ? "true" : "false") +
         "}";
}

}  // namespace quorrel::sim
