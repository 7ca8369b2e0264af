#include "almacen/armas.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include "comun/archivos.hpp"
#include "almacen/rutas.hpp"

namespace quorrel {

namespace {

constexpr std::string_view ESPACIOS = " \t\n\r\f\v";

std::string_view recortar(std::string_view s) {
  const auto i = s.find_first_not_of(ESPACIOS);
  if (i == std::string_view::npos) return {};
  const auto f = s.find_last_not_of(ESPACIOS);
  return s.substr(i, f - i + 1);
}

// A finite real from a text such as " 0.5", "+2", "1e-3". Texts for infinity or not-a-number
// are refused: they cannot be written back as JSON.
std::optional<double> real_de_texto(std::string_view s) {
  s = recortar(s);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  double x = 0.0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), x, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<double> real_de(const Json& v) {
  if (v.is_number()) {
    const double x = v.get<double>();
    if (!std::isfinite(x)) return std::nullopt;
    return x;
  }
  if (v.is_string()) return real_de_texto(v.get_ref<const std::string&>());
  return std::nullopt;  // null, flags, lists, objects
}

int entero_sujeto(double x) {
  constexpr double MAX = static_cast<double>(std::numeric_limits<int>::max());
  constexpr double MIN = static_cast<double>(std::numeric_limits<int>::min());
  return static_cast<int>(std::clamp(std::trunc(x), MIN, MAX));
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
  if (v.is_number_float()) {
    const double x = v.get<double>();
    if (!std::isfinite(x)) return std::nullopt;
    return entero_sujeto(x);
  }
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


// The error's own text, without the JSON library's bracketed error code.
std::string texto_error(const std::exception& e) {
  std::string s = e.what();
  if (!s.empty() && s.front() == '[') {
    const auto f = s.find("] ");
    if (f != std::string::npos) s.erase(0, f + 2);
  }
  return s;
}

std::string ruta_completa(const std::filesystem::path& ruta) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(ruta, ec);
  return (ec ? ruta : abs).string();
}

// Whether the text is a weapon table as `cargar` would read it without a warning.
bool legible(const std::optional<std::string>& contenido) {
  if (!contenido) return false;
  try {
    return Json::parse(*contenido).is_object();
  } catch (const std::exception&) {
    return false;
  }
}

// Before a broken weapons file is replaced, a copy of it goes beside it under a free name.
void apartar_si_ilegible(const std::filesystem::path& ruta) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(ruta, ec))) return;
  if (legible(leer_archivo(ruta))) return;
  std::filesystem::path copia;
  for (int n = 1;; ++n) {
    copia = ruta;
    copia += n == 1 ? std::string(".roto") : ".roto." + std::to_string(n);
    if (!std::filesystem::exists(std::filesystem::symlink_status(copia, ec))) break;
  }
  std::filesystem::copy_file(ruta, copia);  // throws: better no save than a lost file
  aviso(ruta_completa(ruta) + " no se podía leer; se ha guardado una copia en " + ruta_completa(copia));
}

}  // namespace

PerfilArma PerfilArma::desde_dict(const Json& datos) {
  PerfilArma p;
  if (!datos.is_object()) return p;
  for (const auto& [clave, valor] : datos.items()) {
    if (clave == "ai_curva_v") {
      p.ai_curva_v = armas::_curva_limpia(valor);
    } else if (clave == "ai_curva_h") {
      p.ai_curva_h = armas::_curva_limpia(valor);
    } else if (clave == "ai_rafagas") {
      if (auto n = entero_de(valor)) p.ai_rafagas = *n;
    } else {
      double* campo = clave == "vertical"     ? &p.vertical
                      : clave == "horizontal" ? &p.horizontal
                      : clave == "retardo_ms" ? &p.retardo_ms
                      : clave == "subida_ms"  ? &p.subida_ms
                                              : nullptr;
      if (campo) {
        if (auto x = real_de(valor)) *campo = *x;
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

TablaArmas cargar(const std::filesystem::path& ruta) {
  TablaArmas tabla;
  std::error_code ec;
  const bool existe = std::filesystem::exists(ruta, ec);
  if (!existe && !ec) return tabla;
  std::string fallo;
  Json datos;
  if (ec) {
    fallo = ec.message();
  } else if (std::filesystem::is_directory(ruta, ec)) {
    fallo = std::generic_category().message(EISDIR);  // reading it would give an empty text
  } else {
    errno = 0;
    auto contenido = leer_archivo(ruta);
    if (!contenido) {
      const int e = errno;
      fallo = e ? std::generic_category().message(e) : "no se pudo abrir el archivo";
    } else {
      try {
        datos = Json::parse(*contenido);
      } catch (const std::exception& e) {
        fallo = texto_error(e);
      }
    }
  }
  if (!fallo.empty()) {
    aviso("no se pudo leer " + ruta_completa(ruta) + " (" + fallo + "); se empieza sin armas");
    return tabla;
  }
  if (!datos.is_object()) {
    aviso(ruta_completa(ruta) + " no tiene la forma esperada; se empieza sin armas");
    return tabla;
  }
  for (const auto& [nombre, valor] : datos.items()) {
    if (valor.is_object()) tabla.poner(nombre, PerfilArma::desde_dict(valor));
  }
  return tabla;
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

void guardar(const TablaArmas& tabla, const std::filesystem::path& ruta) {
  const std::string contenido = texto(tabla);
  apartar_si_ilegible(ruta);
  escribir_atomico(ruta, contenido);
}

std::filesystem::path ruta_archivo() { return data_path("profiles", "armas.json"); }

TablaArmas cargar() {
  std::filesystem::path ruta;
  try {
    ruta = ruta_archivo();
  } catch (const std::exception& e) {
    aviso(std::string("no se pudo leer profiles/armas.json (") + e.what() +
          "); se empieza sin armas");
    return {};
  }
  return cargar(ruta);
}

void guardar(const TablaArmas& tabla) { guardar(tabla, ruta_archivo()); }

}  // namespace armas

}  // namespace quorrel
