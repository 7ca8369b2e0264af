#include "almacen/ajustes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "ajustes/modelos_yolo.hpp"
#include "almacen/rutas.hpp"

namespace quorrel::ajustes {

namespace {

bool es_blanco(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool texto_no_blanco(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return std::any_of(s.begin(), s.end(), [](char c) { return !es_blanco(c); });
}

// The parser's message without its internal tag ("[json.exception.parse_error.101] ").
std::string texto_error_json(const std::exception& e) {
  std::string_view s = e.what();
  if (s.rfind("[json.exception.", 0) == 0) {
    auto fin = s.find("] ");
    if (fin != std::string_view::npos) s.remove_prefix(fin + 2);
  }
  return std::string(s);
}

std::string lista_entre_comillas(const std::vector<std::string>& nombres) {
  std::string s = "[";
  for (std::size_t i = 0; i < nombres.size(); ++i) {
    if (i) s += ", ";
    s += entre_comillas(nombres[i]);
  }
  return s + "]";
}

}  // namespace

bool es_obsoleto(std::string_view clave) {
  return std::find(OBSOLETOS.begin(), OBSOLETOS.end(), clave) != OBSOLETOS.end();
}

std::string entre_comillas(std::string_view nombre) {
  // Single quotes unless the name holds one and no double quote, escapes for the rest.
  bool simple = nombre.find('\'') == std::string_view::npos || nombre.find('"') != std::string_view::npos;
  char comilla = simple ? '\'' : '"';
  std::string s(1, comilla);
  for (char c : nombre) {
    auto u = static_cast<unsigned char>(c);
    if (c == comilla || c == '\\') {
      s += '\\';
      s += c;
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c == '\t') {
      s += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char HEX[] = "0123456789abcdef";
      s += "\\x";
      s += HEX[u >> 4];
      s += HEX[u & 0x0F];
    } else {
      s += c;
    }
  }
  s += comilla;
  return s;
}

std::optional<std::string> leer_bytes(const std::filesystem::path& ruta, std::string& error) {
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::generic_category().message(errno);
    return std::nullopt;
  }
  std::string contenido;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::generic_category().message(errno);
      ::close(fd);
      return std::nullopt;
    }
    contenido.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return contenido;
}

std::optional<Json> leer_documento(const std::filesystem::path& ruta, std::string& error) {
  auto contenido = leer_bytes(ruta, error);
  if (!contenido) return std::nullopt;
  try {
    return Json::parse(*contenido);
  } catch (const std::exception& e) {
    error = texto_error_json(e);
    return std::nullopt;
  }
}

bool migrar_modelo_aim_yolo(Json& datos, const EngineConfig& base) {
  if (!datos.is_object()) return false;
  auto it = datos.find("aim_yolo_modelo");
  if (it == datos.end() || !texto_no_blanco(*it)) return false;
  auto modelo = ruta_modelo_normalizada(it->get_ref<const std::string&>());
  if (modelo == base.aim_yolo_modelo) return false;
  if (zona_del_modelo(modelo)) return false;
  *it = base.aim_yolo_modelo;
  for (auto clave : interno::AIM_YOLO_REAFINADOS) {
    if (auto valor = leer_campo(base, clave)) datos[std::string(clave)] = std::move(*valor);
  }
  return true;
}

bool _migrar_aim_yolo(Json& limpios, const Json& crudos, const EngineConfig& base) {
  bool cambio = migrar_modelo_aim_yolo(limpios, base);
  if (crudos.is_object() && limpios.is_object()) {
    auto boton = crudos.find("aim_yolo_lock_boton");
    if (boton != crudos.end() && texto_no_blanco(*boton)) {
      auto actual = limpios.find("aim_yolo_lock_enabled");
      if (actual == limpios.end() || *actual != Json(true)) cambio = true;
      limpios["aim_yolo_lock_enabled"] = true;
    }
  }
  return cambio;
}

std::filesystem::path ruta_archivo() { return data_path("profiles", "ajustes.json"); }

EngineConfig cargar(const std::filesystem::path& ruta) {
  EngineConfig config;
  std::error_code ec;
  if (!std::filesystem::exists(ruta, ec) && !ec) return config;
  std::string error;
  auto crudos = leer_documento(ruta, error);
  if (!crudos) {
    aviso("no se pudo leer " + ruta.string() + " (" + error + "); se usan los ajustes por defecto");
    return config;
  }
  if (!crudos->is_object()) {
    aviso(ruta.string() + " no tiene la forma esperada; se usan los ajustes por defecto");
    return config;
  }
  std::vector<std::string> desconocidos;
  Json limpios = Json::object();
  for (const auto& [clave, valor] : crudos->items()) {
    if (buscar_campo(clave)) {
      limpios[clave] = valor;
    } else if (!es_obsoleto(clave)) {
      desconocidos.push_back(clave);
    }
  }
  if (!desconocidos.empty()) {
    std::sort(desconocidos.begin(), desconocidos.end());
    aviso("ajustes ignorados por desconocidos: " + lista_entre_comillas(desconocidos));
  }
  _migrar_aim_yolo(limpios, *crudos, config);
  std::vector<std::string> rechazados;
  for (const auto& [clave, valor] : limpios.items()) {
    std::string motivo;
    if (!escribir_campo(config, clave, valor, &motivo)) rechazados.push_back(entre_comillas(clave) + " (" + motivo + ")");
  }
  if (!rechazados.empty()) {
    std::string lista;
    for (const auto& r : rechazados) lista += (lista.empty() ? "" : ", ") + r;
    aviso("ajustes con valores no validos, quedan por defecto: " + lista);
  }
  return config;
}

EngineConfig cargar() {
  std::filesystem::path ruta;
  try {
    ruta = ruta_archivo();
  } catch (const std::exception& e) {
    aviso(std::string("no se pudieron leer los ajustes (") + e.what() + "); se usan los ajustes por defecto");
    return EngineConfig{};
  }
  return cargar(ruta);
}

void guardar(const EngineConfig& config, const std::filesystem::path& ruta) {
  escribir_atomico(ruta, texto_json(a_json(config)) + "\n");
}

void guardar(const EngineConfig& config) { guardar(config, ruta_archivo()); }

}  // namespace quorrel::ajustes
