#pragma once
// The service on its socket: a local SOCK_SEQPACKET socket (one packet, one message) whose peers
// the kernel vouches for, served by the system seam's loop (plataforma/sistema_servicio.hpp). A
// client's hang-up reaches the service at once, which is how a killed program's controller comes
// back.

#include "plataforma/sistema_servicio.hpp"
#include "servicio/servicio.hpp"

namespace quorrel::servicio {

// Clients connected at most at once; one more is told so and closed.
inline constexpr int MAX_CLIENTES = 32;

// Serves on the socket `sistema` listens on until SIGTERM or SIGINT, then gives everything
// back. Returns the process's exit status.
int servir(Servicio& servicio, plataforma::SistemaServicio& sistema);

}  // namespace quorrel::servicio
