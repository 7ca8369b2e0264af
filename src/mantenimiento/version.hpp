#pragma once
// The application's version: the one place every window, page and request takes it from.

#include <optional>
#include <string_view>
#include <vector>

#include "mantenimiento/version_programa.hpp"

namespace quorrel {

// Strict reading of a version text: blanks trimmed, every leading "v"/"V" removed, then up to the
// first three dot-separated pieces, each a whole number. Absent when empty or any piece is not.
std::optional<std::vector<long long>> parse(std::string_view texto);

// Whether `candidata` is newer than `actual` by the strict reading; false whenever either side
// cannot be read. Any doubt means no notice.
bool is_newer(std::string_view candidata, std::string_view actual = APP_VERSION);

}  // namespace quorrel
