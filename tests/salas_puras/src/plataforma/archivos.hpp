#pragma once
#include <string>

namespace quorrel::plataforma {
std::string leer(const std::string& ruta);
}  // namespace quorrel::plataforma
