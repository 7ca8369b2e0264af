#pragma once
// The record of this machine's seams, from the backend the build links (one per platform, as
// the build chooses it): one name for the entries, whatever the platform.

#include "plataforma/plataforma.hpp"

namespace quorrel::plataforma {

Plataforma plataforma_nativa();

}  // namespace quorrel::plataforma
