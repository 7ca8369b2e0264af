#pragma once
// The platform pieces a test of the store uses without the rest of the machine: the real files
// (the tests work in temporary folders) and two shorthands on them for arranging and checking
// them. The whole record is in registro_pruebas.hpp.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/linux/plataforma_linux.hpp"
#include "plataforma/plataforma.hpp"

namespace quorrel::pruebas {

// The files every store test goes through.
inline plataforma::Archivos& disco() { return *plataforma::archivos_posix(); }

}  // namespace quorrel::pruebas

namespace quorrel {

// A whole file, atomically replaced, through the real files.
inline void escribir_atomico(const std::filesystem::path& destino, std::string_view contenido) {
  pruebas::disco().reemplazar(destino, contenido);
}
// A whole file; absent when it does not exist or cannot be read.
inline std::optional<std::string> leer_archivo(const std::filesystem::path& ruta) {
  return plataforma::leer_archivo(pruebas::disco(), ruta);
}

}  // namespace quorrel
