#pragma once
// The macro file, profiles/macros.json: the text of the macro table. What a definition means is
// the engine's (motor/macros); this file only reads, seeds and writes the JSON object.

#include <filesystem>
#include <optional>

#include "comun/json.hpp"

#include "plataforma/archivos.hpp"

namespace quorrel::almacen::macros {

// The built-in table, for when there is neither a user file nor a factory copy, or the user file
// cannot be read: the single "Auto-Ping" macro, keys in their order.
const Json& integrada();

struct Contenido {
  std::filesystem::path ruta;  // the user file
  Json objeto;                 // the table's file form
};

// The user file at `usuario`, copied first from the factory copy `fabrica` when the user has none.
// A missing, unreadable or malformed file gives a warning where due and the factory or built-in
// table. Never fails.
Contenido leer(plataforma::Archivos& archivos, const std::filesystem::path& usuario,
               const std::optional<std::filesystem::path>& fabrica);
// The same for the program's own file under the data root and its factory copy.
Contenido leer(plataforma::Archivos& archivos);

// Replaces the user file (or `destino`) with the table's file form, through the store. Errors of
// the file system reach the caller as std::system_error.
void escribir(plataforma::Archivos& archivos, const Json& objeto);
void escribir(plataforma::Archivos& archivos, const Json& objeto, const std::filesystem::path& destino);

}  // namespace quorrel::almacen::macros
