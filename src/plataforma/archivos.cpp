#include "plataforma/archivos.hpp"

#include <system_error>

namespace quorrel::plataforma {

std::optional<std::string> leer_archivo(Archivos& archivos, const std::filesystem::path& ruta) {
  try {
    return archivos.leer(ruta);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace quorrel::plataforma
