#pragma once
#include <string>

namespace quorrel {
std::string cargar(const std::string& ruta);
}  // namespace quorrel
