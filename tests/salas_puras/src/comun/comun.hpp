#pragma once
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quorrel {
int doble(int x);
std::string nombre_json(const nlohmann::json* j);
}  // namespace quorrel
