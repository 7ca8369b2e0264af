#include "almacen/macros.hpp"

#include "almacen/almacen.hpp"
#include "almacen/rutas.hpp"
#include "comun/diagnostico.hpp"

namespace quorrel::almacen::macros {

namespace {

namespace fs = std::filesystem;

const Consecuencias CONSECUENCIAS{"se usan los macros por defecto", "se usan los macros por defecto"};

fs::path ruta_programa() { return data_path("profiles", "macros.json"); }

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

Contenido leer(const fs::path& usuario, const std::optional<fs::path>& fabrica) {
  const Documento doc = leer_sembrando(usuario, fabrica, CONSECUENCIAS,
                                       "la copia de fabrica tampoco se pudo leer (no es un objeto de macros)");
  return {usuario, doc.estado == Estado::leido ? doc.objeto : integrada()};
}

Contenido leer() {
  fs::path usuario;
  try {
    usuario = ruta_programa();
  } catch (const fs::filesystem_error& e) {
    usuario = rutas_detalle::unir(raiz_datos(), {"profiles", "macros.json"});
    aviso("no se pudo crear " + usuario.parent_path().string() + " (" + e.code().message() + ")");
  }
  return leer(usuario, copia_de_fabrica("profiles", "macros.json"));
}

void escribir(const Json& objeto, const fs::path& destino) { guardar(destino, texto_json(objeto)); }

void escribir(const Json& objeto) { escribir(objeto, ruta_programa()); }

}  // namespace quorrel::almacen::macros
