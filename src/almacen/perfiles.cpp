#include "almacen/perfiles.hpp"

#include <algorithm>

#include "almacen/ajustes.hpp"
#include "almacen/almacen.hpp"
#include "comun/diagnostico.hpp"
#include "comun/json.hpp"
#include "almacen/rutas.hpp"

namespace quorrel::perfiles {

namespace {

bool fuera(std::string_view nombre) { return std::find(FUERA.begin(), FUERA.end(), nombre) != FUERA.end(); }

// The entries whose value is an object, in file order.
TablaPerfiles solo_objetos(const Json& doc) {
  TablaPerfiles tabla = Json::object();
  for (const auto& [nombre, datos] : doc.items()) {
    if (datos.is_object()) anadir_sin_buscar(tabla, nombre, datos);
  }
  return tabla;
}

const almacen::Consecuencias CONSECUENCIAS{"se sigue sin perfiles", "se ignora"};

}  // namespace

std::vector<std::string> campos_guardables() {
  std::vector<std::string> nombres;
  for (const auto& c : campos_config()) {
    if (!fuera(c.nombre)) nombres.emplace_back(c.nombre);
  }
  return nombres;
}

std::filesystem::path ruta_archivo(plataforma::Archivos& archivos) { return data_path(archivos, "profiles", "perfiles.json"); }

std::optional<std::filesystem::path> ruta_fabrica(plataforma::Archivos& archivos) { return copia_de_fabrica(archivos, "profiles", "perfiles.json"); }

TablaPerfiles cargar(plataforma::Archivos& archivos, const std::filesystem::path& ruta, const std::optional<std::filesystem::path>& fabrica) {
  const almacen::Documento doc = almacen::leer_sembrando(archivos, ruta, fabrica, CONSECUENCIAS);
  TablaPerfiles tabla = solo_objetos(doc.objeto);
  bool acotados = false;
  for (auto& [nombre, datos] : tabla.items()) {
    if (auto t = datos.find("triggers"); t != datos.end()) {
      acotados = ajustes::acotar_disparadores(
                     *t, "el perfil «" + nombre + "» de " + ruta.filename().string()) ||
                 acotados;
    }
  }
  // Entries that are not profiles go silently, but not from the file unseen.
  if (tabla.size() < doc.objeto.size() || acotados) almacen::recordar_descartes(archivos, ruta);
  return tabla;
}

TablaPerfiles cargar(plataforma::Archivos& archivos) {
  std::filesystem::path ruta;
  try {
    ruta = ruta_archivo(archivos);
  } catch (const std::exception& e) {
    aviso(std::string("no se pudieron leer los perfiles (") + e.what() + "); se sigue sin perfiles");
    return Json::object();
  }
  return cargar(archivos, ruta, ruta_fabrica(archivos));
}

void guardar(plataforma::Archivos& archivos, const TablaPerfiles& perfiles, const std::filesystem::path& ruta) {
  almacen::guardar(archivos, ruta, texto_json(perfiles) + "\n");
}

void guardar(plataforma::Archivos& archivos, const TablaPerfiles& perfiles) { guardar(archivos, perfiles, ruta_archivo(archivos)); }

DatosPerfil desde_config(const EngineConfig& config) {
  DatosPerfil datos = Json::object();
  for (const auto& c : campos_config()) {
    if (!fuera(c.nombre)) datos[std::string(c.nombre)] = c.leer(config);
  }
  return datos;
}

std::vector<std::string> aplicar(EngineConfig& config, const DatosPerfil& datos) {
  std::vector<std::string> ignorados;
  if (!datos.is_object()) return ignorados;
  Json copia = datos;
  ajustes::migrar_modelo_aim_yolo(copia, EngineConfig{});
  for (const auto& [clave, valor] : copia.items()) {
    if (ajustes::es_obsoleto(clave)) continue;
    const CampoConfig* campo = fuera(clave) ? nullptr : buscar_campo(clave);
    if (!campo) {
      ignorados.push_back(clave);
      continue;
    }
    bool escrito = false;
    switch (campo->tipo) {
      case TipoCampo::booleano:
        escrito = campo->escribir(config, Json(verdad(valor)), nullptr);
        break;
      case TipoCampo::real:
      case TipoCampo::entero:
        if (auto x = como_real(valor)) escrito = campo->escribir(config, Json(*x), nullptr);
        break;
      default:
        escrito = campo->escribir(config, valor, nullptr);
        break;
    }
    if (!escrito) ignorados.push_back(clave);
  }
  return ignorados;
}

}  // namespace quorrel::perfiles
