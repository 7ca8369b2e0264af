#include "almacen/ajustes.hpp"

#include <algorithm>
#include <vector>

#include "ajustes/modelos_yolo.hpp"
#include "almacen/almacen.hpp"
#include "almacen/rutas.hpp"
#include "comun/diagnostico.hpp"
#include "comun/texto.hpp"

namespace quorrel::ajustes {

namespace {

bool texto_no_blanco(const Json& v) {
  return v.is_string() && !recortar(v.get_ref<const std::string&>()).empty();
}

}  // namespace

bool es_obsoleto(std::string_view clave) {
  return std::find(OBSOLETOS.begin(), OBSOLETOS.end(), clave) != OBSOLETOS.end();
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

bool acotar_disparadores(Json& triggers, std::string_view donde) {
  if (!triggers.is_object() || triggers.size() <= MAX_DISPARADORES) return false;
  const std::size_t total = triggers.size();
  Json primeros = Json::object();
  for (const auto& [clave, valor] : triggers.items()) {
    if (primeros.size() == MAX_DISPARADORES) break;
    primeros[clave] = valor;
  }
  triggers = std::move(primeros);
  aviso(std::string(donde) + " tiene " + std::to_string(total) + " disparadores y se usan como mucho " +
        std::to_string(MAX_DISPARADORES) + ": se dejan fuera los " +
        std::to_string(total - MAX_DISPARADORES) +
        " últimos; antes de guardar encima se aparta una copia del archivo entero");
  return true;
}

std::filesystem::path ruta_archivo(plataforma::Archivos& archivos) { return data_path(archivos, "profiles", "ajustes.json"); }

namespace {

const almacen::Consecuencias CONSECUENCIAS{"se usan los ajustes por defecto",
                                           "se usan los ajustes por defecto"};

}  // namespace

EngineConfig cargar(plataforma::Archivos& archivos, const std::filesystem::path& ruta) {
  EngineConfig config;
  const almacen::Documento doc = almacen::leer(archivos, ruta, CONSECUENCIAS);
  if (doc.estado != almacen::Estado::leido) return config;
  const Json& crudos = doc.objeto;
  std::vector<std::string> desconocidos;
  Json limpios = Json::object();
  for (const auto& [clave, valor] : crudos.items()) {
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
  _migrar_aim_yolo(limpios, crudos, config);
  std::vector<std::string> rechazados;
  std::vector<std::string> fuera;  // said after the refusals, in one line
  for (const auto& [clave, valor] : limpios.items()) {
    std::string motivo;
    if (!escribir_campo(config, clave, valor, &motivo, &fuera)) rechazados.push_back(entre_comillas(clave) + " (" + motivo + ")");
  }
  if (!rechazados.empty()) {
    std::string lista;
    for (const auto& r : rechazados) lista += (lista.empty() ? "" : ", ") + r;
    aviso("ajustes con valores no validos, quedan por defecto: " + lista);
  }
  avisar_fuera_de_rango(fuera);
  const bool acotados = acotar_disparadores(config.triggers, ruta.filename().string());
  // The next save writes only the record: what was named above would be gone from the file.
  if (!desconocidos.empty() || !rechazados.empty() || acotados) almacen::recordar_descartes(archivos, ruta);
  return config;
}

EngineConfig cargar(plataforma::Archivos& archivos) {
  std::filesystem::path ruta;
  try {
    ruta = ruta_archivo(archivos);
  } catch (const std::exception& e) {
    aviso(std::string("no se pudieron leer los ajustes (") + e.what() + "); se usan los ajustes por defecto");
    return EngineConfig{};
  }
  return cargar(archivos, ruta);
}

void guardar(plataforma::Archivos& archivos, const EngineConfig& config, const std::filesystem::path& ruta) {
  almacen::guardar(archivos, ruta, texto_json(a_json(config)) + "\n");
}

void guardar(plataforma::Archivos& archivos, const EngineConfig& config) { guardar(archivos, config, ruta_archivo(archivos)); }

}  // namespace quorrel::ajustes
