#pragma once
// The application's version, compiled into one small unit of its own so that a version bump
// rebuilds that unit alone.

#include <string_view>

namespace quorrel {

// Dotted whole numbers, set by the build from the project version.
extern const std::string_view APP_VERSION;
// The display form: "v" followed by APP_VERSION.
extern const std::string_view APP_VERSION_LABEL;

}  // namespace quorrel
