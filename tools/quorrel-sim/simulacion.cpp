#include "simulacion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "comun/diagnostico.hpp"
#include "comun/json.hpp"
#include "comun/texto.hpp"
#include "cadena/lector.hpp"
#include "comun/numeros.hpp"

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

std::string texto_json_linea(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string lista_textos(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += texto(v[i]);
  }
  return out + "]";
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

PadState estado_de(const Json& objeto) {
  solo_claves(objeto, {"t", "lx", "ly", "rx", "ry", "l2", "r2", "buttons"});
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
  _ai = texto_json_linea(_motor.estado_ai());
}

std::optional<std::string> Simulacion::procesar(std::string_view linea, long numero_linea) {
  if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
  if (linea.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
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
    if (objeto.contains("reporte")) return _estado(ahora, estado_de_reporte(objeto));
    return _estado(ahora, estado_de(objeto));
  } catch (const std::exception& e) {
    // Names quoted from the line may hold any bytes: they are shown escaped.
    return "{\"error\":" + texto(texto_visible(e.what())) + ",\"linea\":" +
           std::to_string(numero_linea) + "}";
  }
}

std::string Simulacion::_estado(double t, const PadState& entrada) {
  _luz.reset();
  const PadState s = _motor.transform(entrada, t);
  const std::vector<std::string> acciones = _motor.tomar_acciones_app();
  std::string out = "{\"t\":" + numero(t);
  out += ",\"lx\":" + numero(s.lx);
  out += ",\"ly\":" + numero(s.ly);
  out += ",\"rx\":" + numero(s.rx);
  out += ",\"ry\":" + numero(s.ry);
  out += ",\"l2\":" + numero(s.l2);
  out += ",\"r2\":" + numero(s.r2);
  out += ",\"buttons\":" + lista_textos(s.buttons.nombres());
  out += ",\"macros_en_curso\":" + lista_textos(_motor.macros_en_curso());
  out += std::string(",\"rapid_fire\":") + (_motor.rapid_fire_activo() ? "true" : "false");
  if (_luz) {
    out += ",\"luz\":[" + std::to_string((*_luz)[0]) + "," + std::to_string((*_luz)[1]) + "," +
           std::to_string((*_luz)[2]) + "]";
  }
  if (!acciones.empty()) out += ",\"acciones_app\":" + lista_textos(acciones);
  std::string ai = texto_json_linea(_motor.estado_ai());
  if (ai != _ai) {
    out += ",\"ai\":" + ai;
    _ai = std::move(ai);
  }
  return out + "}";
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
