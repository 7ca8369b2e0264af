#pragma once
// The record of a `--simulado` run: the scripted DualSense Edge, a virtual bus that only records
// and a blank screen of its own in place of the machine's devices; everything else (files,
// processes, clock...) as in `real`.

#include "plataforma/plataforma.hpp"

namespace quorrel::plataforma {

Plataforma plataforma_simulada(Plataforma real);

}  // namespace quorrel::plataforma
