#include "mantenimiento/version_programa.hpp"

#ifndef QUORREL_APP_VERSION
#error "QUORREL_APP_VERSION must be defined by the build"
#endif

namespace quorrel {

// Constant-initialised, so that no other unit's start-up code can read them unset.
constinit const std::string_view APP_VERSION = QUORREL_APP_VERSION;
constinit const std::string_view APP_VERSION_LABEL = "v" QUORREL_APP_VERSION;

}  // namespace quorrel
