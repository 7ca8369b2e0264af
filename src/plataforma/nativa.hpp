#pragma once
// The record of this machine's seams, from the backend the build links (one per platform, as
// the build chooses it): one name for the entries, whatever the platform.

#include "plataforma/plataforma.hpp"

namespace quorrel::plataforma {

Plataforma plataforma_nativa();

// Where a system service owns hiding and the virtual pad and lets this process ask, those two
// seams become its clients, the HID seam opens the hidden controller through it, its threads
// may be raised by it after RealtimeKit, and `acceso` says "servicio"; else the record stays as it is. The
// environment variable QUORREL_SERVICIO names another socket, or "no" for the direct way.
void usar_servicio_si_responde(Plataforma& p);

}  // namespace quorrel::plataforma
