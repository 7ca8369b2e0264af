#include "plataforma/archivos.hpp"

#include <mutex>
#include <system_error>

namespace quorrel::plataforma {

namespace {

std::mutex g_cerrojo;
std::shared_ptr<Archivos> g_activos;

}  // namespace

std::shared_ptr<Archivos> archivos_activos() {
  std::lock_guard lock(g_cerrojo);
  return g_activos ? g_activos : archivos_posix();
}

void usar_archivos(std::shared_ptr<Archivos> archivos) {
  std::lock_guard lock(g_cerrojo);
  g_activos = std::move(archivos);
}

}  // namespace quorrel::plataforma

namespace quorrel {

void escribir_atomico(const std::filesystem::path& destino, std::string_view contenido) {
  plataforma::archivos_activos()->reemplazar(destino, contenido);
}

std::optional<std::string> leer_archivo(const std::filesystem::path& ruta) {
  try {
    return plataforma::archivos_activos()->leer(ruta);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace quorrel
