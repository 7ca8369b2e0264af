#include "almacen/armas.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "almacen/almacen.hpp"
#include "almacen/rutas.hpp"
#include "comun/diagnostico.hpp"
#include "comun/json.hpp"
#include "comun/numeros.hpp"
#include "comun/texto.hpp"

namespace quorrel {

namespace {

std::optional<double> real_de(const Json& v) {
  if (v.is_number()) {
    const double x = v.get<double>();
    if (!std::isfinite(x)) return std::nullopt;
    return x;
  }
  if (v.is_string()) return real_de_texto(v.get_ref<const std::string&>());
  return std::nullopt;  // null, flags, lists, objects
}

// An integer: a number truncated toward zero, or a text holding an integer ("12", " -3 ").
// Beyond the range of int it is held to the range.
std::optional<int> entero_de(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                 ? std::numeric_limits<int>::max()
                 : static_cast<int>(u);
    }
    const auto i = v.get<std::int64_t>();
    return static_cast<int>(std::clamp<std::int64_t>(i, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
  }
  if (v.is_number_float()) return a_entero_sujeto(v.get<double>(), Redondeo::hacia_cero);
  if (v.is_string()) {
    std::string_view s = recortar(v.get_ref<const std::string&>());
    bool negativo = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      negativo = s.front() == '-';
      s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    // Digits only: from_chars fails only by overflow, which is held to the range.
    long long n = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    if (r.ec == std::errc::result_out_of_range) {
      return negativo ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    if (negativo) n = -n;
    return static_cast<int>(std::clamp<long long>(n, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
  }
  return std::nullopt;
}

// Shortest text that reads back as exactly `x`, laid out as the usual JSON writers do: fixed
// notation with at least one decimal ("2.0", "0.0875") from 1e-4 up to 1e16, else exponent form
// ("1e-05", "1.5e+16"). A value that is not finite has no JSON form and is written as null.
std::string texto_real(double x) {
  if (!std::isfinite(x)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string salida;
  if (s.front() == '-') {
    salida += '-';
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  int exponente = std::atoi(std::string(s.substr(e + 1)).c_str());
  std::string digitos;
  for (char c : s.substr(0, e)) {
    if (c != '.') digitos += c;
  }
  if (exponente < -4 || exponente >= 16) {
    salida += digitos[0];
    if (digitos.size() > 1) {
      salida += '.';
      salida += digitos.substr(1);
    }
    salida += 'e';
    salida += exponente < 0 ? '-' : '+';
    const int a = std::abs(exponente);
    if (a < 10) salida += '0';
    salida += std::to_string(a);
  } else if (exponente >= 0) {
    const std::size_t enteros = static_cast<std::size_t>(exponente) + 1;
    if (digitos.size() <= enteros) {
      salida += digitos;
      salida.append(enteros - digitos.size(), '0');
      salida += ".0";
    } else {
      salida += digitos.substr(0, enteros);
      salida += '.';
      salida += digitos.substr(enteros);
    }
  } else {
    salida += "0.";
    salida.append(static_cast<std::size_t>(-exponente - 1), '0');
    salida += digitos;
  }
  return salida;
}

std::string texto_cadena(const std::string& s) { return texto_json(Json(s)); }

void escribir_curva(std::string& out, const CurvaOpcional& curva) {
  if (curva.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < curva.size(); ++i) {
    out += "      ";
    out += curva[i] ? texto_real(*curva[i]) : "null";
    out += i + 1 < curva.size() ? ",\n" : "\n";
  }
  out += "    ]";
}


const almacen::Consecuencias CONSECUENCIAS{"se empieza sin armas", "se empieza sin armas", true};

void problema(std::vector<std::string>* problemas, std::string_view campo, std::string_view que) {
  if (problemas) problemas->push_back(entre_comillas(campo) + " " + std::string(que));
}

// A stored curve that loading changes: not a list, or elements that are neither null nor numbers.
bool curva_cambia(const Json& valor) {
  if (!valor.is_array()) return true;
  return std::any_of(valor.begin(), valor.end(), [](const Json& e) { return !e.is_null() && !real_de(e); });
}

}  // namespace

PerfilArma PerfilArma::desde_dict(const Json& datos, std::vector<std::string>* problemas) {
  PerfilArma p;
  if (!datos.is_object()) return p;
  for (const auto& [clave, valor] : datos.items()) {
    // null is how a value without a number is written: the default, without a word.
    if (valor.is_null()) continue;
    if (clave == "ai_curva_v" || clave == "ai_curva_h") {
      (clave == "ai_curva_v" ? p.ai_curva_v : p.ai_curva_h) = armas::_curva_limpia(valor);
      if (curva_cambia(valor)) {
        problema(problemas, clave, valor.is_array() ? "tiene valores que no son numeros" : "no es una lista");
      }
    } else if (clave == "ai_rafagas") {
      if (auto n = entero_de(valor)) {
        p.ai_rafagas = *n;
      } else {
        problema(problemas, clave, "no es un numero entero");
      }
    } else {
      double* campo = clave == "vertical"     ? &p.vertical
                      : clave == "horizontal" ? &p.horizontal
                      : clave == "retardo_ms" ? &p.retardo_ms
                      : clave == "subida_ms"  ? &p.subida_ms
                                              : nullptr;
      if (!campo) {
        problema(problemas, clave, "no es un dato de arma");
      } else if (auto x = real_de(valor)) {
        *campo = *x;
      } else {
        problema(problemas, clave, "no es un numero");
      }
    }
  }
  return p;
}

Json PerfilArma::a_dict() const {
  Json j = Json::object();
  j["vertical"] = vertical;
  j["horizontal"] = horizontal;
  j["retardo_ms"] = retardo_ms;
  j["subida_ms"] = subida_ms;
  j["ai_curva_v"] = curva_a_json(ai_curva_v);
  j["ai_curva_h"] = curva_a_json(ai_curva_h);
  j["ai_rafagas"] = ai_rafagas;
  return j;
}

const PerfilArma* TablaArmas::buscar(std::string_view nombre) const {
  for (const auto& e : _entradas) {
    if (e.first == nombre) return &e.second;
  }
  return nullptr;
}

PerfilArma* TablaArmas::buscar(std::string_view nombre) {
  for (auto& e : _entradas) {
    if (e.first == nombre) return &e.second;
  }
  return nullptr;
}

void TablaArmas::poner(std::string_view nombre, PerfilArma perfil) {
  if (auto* p = buscar(nombre)) {
    *p = std::move(perfil);
  } else {
    _entradas.emplace_back(std::string(nombre), std::move(perfil));
  }
}

TablaArmas TablaArmas::de_entradas_distintas(std::vector<Entrada> entradas) {
  TablaArmas t;
  t._entradas = std::move(entradas);
  return t;
}

bool TablaArmas::quitar(std::string_view nombre) {
  auto it = std::find_if(_entradas.begin(), _entradas.end(),
                         [&](const Entrada& e) { return e.first == nombre; });
  if (it == _entradas.end()) return false;
  _entradas.erase(it);
  return true;
}

namespace armas {

CurvaOpcional _curva_limpia(const Json& valor) {
  CurvaOpcional curva;
  if (!valor.is_array()) return curva;
  curva.reserve(valor.size());
  for (const auto& e : valor) curva.push_back(real_de(e));
  return curva;
}

TablaArmas cargar(plataforma::Archivos& archivos, const std::filesystem::path& ruta) {
  const almacen::Documento doc = almacen::leer(archivos, ruta, CONSECUENCIAS);
  std::vector<std::string> problemas;
  std::vector<TablaArmas::Entrada> entradas;
  for (const auto& [nombre, valor] : doc.objeto.items()) {
    if (!valor.is_object()) {
      problemas.push_back(entre_comillas(nombre) + " no es un objeto de arma");
      continue;
    }
    std::vector<std::string> campos;
    entradas.emplace_back(nombre, PerfilArma::desde_dict(valor, &campos));
    for (const auto& c : campos) problemas.push_back(entre_comillas(nombre) + ": " + c);
  }
  if (!problemas.empty()) {
    std::string lista;
    for (const auto& p : problemas) lista += (lista.empty() ? "" : ", ") + p;
    aviso(almacen::ruta_en_avisos(archivos, ruta, CONSECUENCIAS) +
          ": datos que no se pueden usar, quedan fuera o por defecto: " + lista);
    almacen::recordar_descartes(archivos, ruta);
  }
  return TablaArmas::de_entradas_distintas(std::move(entradas));
}

std::string texto(const TablaArmas& tabla) {
  if (tabla.empty()) return "{}";
  std::string out = "{\n";
  std::size_t i = 0;
  for (const auto& [nombre, p] : tabla) {
    out += "  " + texto_cadena(nombre) + ": {\n";
    out += "    \"vertical\": " + texto_real(p.vertical) + ",\n";
    out += "    \"horizontal\": " + texto_real(p.horizontal) + ",\n";
    out += "    \"retardo_ms\": " + texto_real(p.retardo_ms) + ",\n";
    out += "    \"subida_ms\": " + texto_real(p.subida_ms) + ",\n";
    out += "    \"ai_curva_v\": ";
    escribir_curva(out, p.ai_curva_v);
    out += ",\n    \"ai_curva_h\": ";
    escribir_curva(out, p.ai_curva_h);
    out += ",\n    \"ai_rafagas\": " + std::to_string(p.ai_rafagas) + "\n";
    out += ++i < tabla.size() ? "  },\n" : "  }\n";
  }
  out += "}";
  return out;
}

void guardar(plataforma::Archivos& archivos, const TablaArmas& tabla, const std::filesystem::path& ruta) {
  almacen::guardar(archivos, ruta, texto(tabla));
}

std::filesystem::path ruta_archivo(plataforma::Archivos& archivos) { return data_path(archivos, "profiles", "armas.json"); }

TablaArmas cargar(plataforma::Archivos& archivos) {
  std::filesystem::path ruta;
  try {
    ruta = ruta_archivo(archivos);
  } catch (const std::exception& e) {
    aviso(std::string("no se pudo leer profiles/armas.json (") + e.what() +
          "); se empieza sin armas");
    return {};
  }
  return cargar(archivos, ruta);
}

void guardar(plataforma::Archivos& archivos, const TablaArmas& tabla) { guardar(archivos, tabla, ruta_archivo(archivos)); }

}  // namespace armas

}  // namespace quorrel
