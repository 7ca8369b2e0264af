#pragma once
// Pieces shared by the strict and the lenient version comparisons (mantenimiento/version, mantenimiento/actualizacion).

#include <optional>
#include <string_view>
#include <vector>

namespace quorrel::version_interno {

// A whole number with optional blanks around it and an optional sign; absent otherwise.
std::optional<long long> numero_entero(std::string_view pieza);
std::vector<std::string_view> partir(std::string_view texto, char sep);
// Lexicographic comparison after padding the shorter sequence with zeros.
bool mayor(std::vector<long long> a, std::vector<long long> b);

}  // namespace quorrel::version_interno
