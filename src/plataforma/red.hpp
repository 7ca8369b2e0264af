#pragma once
// HTTPS client seam: one GET with a byte limit and time-outs, certificates always verified.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorrel::plataforma {

struct PeticionGet {
  std::string url;  // https:// only; redirects are followed only to https://
  std::string user_agent;
  std::size_t limite_bytes = 65536;  // at most this much of the body is kept
  // Time-out of connecting (TLS handshake included) and of each wait for more data.
  std::chrono::milliseconds plazo{6000};
  // Upper bound of the whole exchange, so a server trickling bytes cannot hold the caller forever.
  std::chrono::milliseconds plazo_total{30000};
  // Tests only: trust the certificates of this PEM file instead of the platform's store.
  // Verification of the peer and of the host name stays on either way.
  std::filesystem::path ca_pruebas;
};

struct RespuestaGet {
  long estado = 0;         // HTTP status of the final answer
  std::string cuerpo;      // at most `limite_bytes` bytes
  bool cortado = false;    // the body was longer than the limit and was cut
};

// Any failure of the exchange: name resolution, connection, time-out, TLS, an HTTP error status.
class ErrorRed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Red {
 public:
  virtual ~Red() = default;
  // Sends the GET and returns the answer; throws ErrorRed on any failure, including a status of
  // 400 or above.
  virtual RespuestaGet https_get(const PeticionGet& peticion) = 0;
};

}  // namespace quorrel::plataforma
