#pragma once
// The system's random source, for secrets (the panel server's per-run token).

#include <cstdint>
#include <span>

namespace quorrel::plataforma {

// Fills `destino` from the kernel's random source, blocking until it is seeded. Throws
// std::system_error when the source cannot be read.
void bytes_aleatorios(std::span<std::uint8_t> destino);

}  // namespace quorrel::plataforma
