#pragma once
// What the fuzz targets share: a scratch file for the loaders (they read paths, not buffers), a
// silenced standard output (the loaders' warnings would drown the fuzzer's own report), and a
// check that aborts loudly, so that a broken invariant counts as a crash.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "plataforma/archivos.hpp"
#include "plataforma/nativa.hpp"

namespace quorrel::fuzz {

// The machine's files, which the loaders read through.
inline plataforma::Archivos& disco() {
  static const auto archivos = plataforma::plataforma_nativa().archivos;
  return *archivos;
}

inline void silenciar_salida() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// A file in a folder of this process's own under the temporary folder (the loaders look at the
// file's folder for leftovers of cut saves), removed at exit.
inline const std::filesystem::path& archivo_de_trabajo(const char* nombre) {
  static const std::filesystem::path carpeta = [] {
    auto c = std::filesystem::temp_directory_path() / ("quorrel_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(c);
    static std::filesystem::path para_borrar;
    para_borrar = c;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(para_borrar, ec);
    });
    return c;
  }();
  static const std::filesystem::path ruta = carpeta / nombre;
  return ruta;
}

// Replaces the scratch file's contents with the input (no fsync: speed matters here).
inline const std::filesystem::path& escribir_entrada(const char* nombre, const std::uint8_t* datos,
                                                     std::size_t n) {
  const auto& ruta = archivo_de_trabajo(nombre);
  std::FILE* f = std::fopen(ruta.c_str(), "wb");
  if (!f) std::abort();
  if (n && std::fwrite(datos, 1, n, f) != n) std::abort();
  std::fclose(f);
  return ruta;
}

inline std::string_view como_texto(const std::uint8_t* datos, std::size_t n) {
  return {reinterpret_cast<const char*>(datos), n};
}

#define QUORREL_EXIGIR(condicion)                                              \
  do {                                                                         \
    if (!(condicion)) {                                                        \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condicion, __FILE__, __LINE__); \
      std::abort();                                                            \
    }                                                                          \
  } while (0)

}  // namespace quorrel::fuzz
