#include "almacen/macros.hpp"

#include "almacen/almacen.hpp"
#include "almacen/rutas.hpp"
#include "comun/diagnostico.hpp"

namespace quorrel::almacen::macros {

namespace {

namespace fs = std::filesystem;

const Consecuencias CONSECUENCIAS{"se usan los macros por defecto", "se usan los macros por defecto"};

fs::path ruta_programa(plataforma::Archivos& archivos) { return data_path(archivos, "profiles", "macros.json"); }

}  // namespace

const Json& integrada() {
  static const Json j = analizar_json(R"({
    "Auto-Ping": {
      "icon": "⌖",
      "desc": "Marca al enemigo automaticamente al disparar (D-Pad ↑ 20 ms). [integrado]",
      "steps": [["DPAD_UP", 20, 0]],
      "fixed": true,
      "auto_on_r2": true,
      "auto_cooldown_ms": 43
    }
  })");
  return j;
}

Contenido leer(plataforma::Archivos& archivos, const fs::path& usuario, const std::optional<fs::path>& fabrica) {
  const Documento doc = leer_sembrando(archivos, usuario, fabrica, CONSECUENCIAS,
                                       "la copia de fabrica tampoco se pudo leer (no es un objeto de macros)");
  return {usuario, doc.estado == Estado::leido ? doc.objeto : integrada()};
}

Contenido leer(plataforma::Archivos& archivos) {
  fs::path usuario;
  try {
    usuario = ruta_programa(archivos);
  } catch (const fs::filesystem_error& e) {
    usuario = rutas_detalle::unir(raiz_datos(archivos), {"profiles", "macros.json"});
    aviso("no se pudo crear " + usuario.parent_path().string() + " (" + e.code().message() + ")");
  }
  return leer(archivos, usuario, copia_de_fabrica(archivos, "profiles", "macros.json"));
}

void escribir(plataforma::Archivos& archivos, const Json& objeto, const fs::path& destino) {
  guardar(archivos, destino, texto_json(objeto));
}

void escribir(plataforma::Archivos& archivos, const Json& objeto) { escribir(archivos, objeto, ruta_programa(archivos)); }

}  // namespace quorrel::almacen::macros
