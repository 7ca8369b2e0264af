#pragma once
// The composition root's one choice: the machine's own seams, or the simulated controller,
// virtual bus and screen over them (`--simulado`: real files, processes and clock).

#include "plataforma/plataforma.hpp"

namespace quorrel::app {

plataforma::Plataforma componer_plataforma(bool simulado);
// The simulated devices over a record already made (the machine's own files, clock, signals...).
plataforma::Plataforma simular(plataforma::Plataforma real);

}  // namespace quorrel::app
