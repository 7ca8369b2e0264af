#pragma once
// The service's socket: a Unix SOCK_SEQPACKET socket (one packet, one message) whose peers the
// kernel vouches for (SO_PEERCRED, SO_PEERGROUPS). One thread polls the listening socket, every
// client and the stop signals; a client's hang-up reaches the service at once, which is how a
// killed program's controller comes back.

#include <filesystem>

#include "servicio/servicio.hpp"

namespace quorrel::servicio {

// Clients connected at most at once; one more is told so and closed.
inline constexpr int MAX_CLIENTES = 32;

// The socket at `ruta`, listening, open to every local user (the service checks each peer). A
// stale socket left there is replaced; anything else at that path is an error. Throws
// std::system_error.
int abrir_escucha(const std::filesystem::path& ruta);

// The socket systemd handed over (socket activation), or -1.
int escucha_heredada();

// Serves until SIGTERM or SIGINT (blocked and read here), then gives everything back. Returns
// the process's exit status.
int servir(Servicio& servicio, int escucha);

}  // namespace quorrel::servicio
