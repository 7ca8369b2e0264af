#pragma once
// The platform pieces a test of the store uses without the rest of the machine: the real files
// (the tests work in temporary folders) and two shorthands on them for arranging and checking
// them. The whole record is in registro_pruebas.hpp.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include "plataforma/windows/plataforma_windows.hpp"
#else
#include "plataforma/linux/plataforma_linux.hpp"
#endif
#include "plataforma/nativa.hpp"
#include "plataforma/plataforma.hpp"

namespace quorrel::pruebas {

// The real files of this platform.
inline std::shared_ptr<plataforma::Archivos> archivos_reales() {
#ifdef _WIN32
  return plataforma::archivos_windows();
#else
  return plataforma::archivos_posix();
#endif
}

// The files every store test goes through.
inline plataforma::Archivos& disco() { return *archivos_reales(); }

// The machine's own record, for a test that links the native backend.
inline const plataforma::Plataforma& nativa() {
  static const plataforma::Plataforma p = plataforma::plataforma_nativa();
  return p;
}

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
