#include "comun/comun.hpp"

namespace quorrel {
int doble(int x) { return 2 * x; }
std::string nombre_json(const nlohmann::json* j) { return j == nullptr ? "nada" : "json"; }
}  // namespace quorrel
