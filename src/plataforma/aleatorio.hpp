#pragma once
// The system's random source, for secrets (the panel server's per-run token).

#include <cstdint>
#include <span>

namespace quorrel::plataforma {

class Aleatorio {
 public:
  virtual ~Aleatorio() = default;
  // Fills `destino` from the system's random source, blocking until it is seeded. Throws
  // std::system_error when the source cannot be read.
  virtual void bytes(std::span<std::uint8_t> destino) = 0;
};

}  // namespace quorrel::plataforma
