#pragma once
// The application's version: the one place every window, page and request takes it from.

#include <optional>
#include <string_view>
#include <vector>

#ifndef QUORREL_APP_VERSION
#error "QUORREL_APP_VERSION must be defined by the build"
#endif

namespace quorrel {

// Dotted whole numbers, set by the build from the project version.
inline constexpr std::string_view APP_VERSION = QUORREL_APP_VERSION;
// The display form.
inline constexpr std::string_view APP_VERSION_LABEL = "v" QUORREL_APP_VERSION;

// Strict reading of a version text: blanks trimmed, every leading "v"/"V" removed, then up to the
// first three dot-separated pieces, each a whole number. Absent when empty or any piece is not.
std::optional<std::vector<long long>> parse(std::string_view texto);

// Whether `candidata` is newer than `actual` by the strict reading; false whenever either side
// cannot be read. Any doubt means no notice.
bool is_newer(std::string_view candidata, std::string_view actual = APP_VERSION);

}  // namespace quorrel
