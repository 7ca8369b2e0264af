#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "plataforma/aleatorio.hpp"

namespace quorrel::plataforma {

void bytes_aleatorios(std::span<std::uint8_t> destino) {
  std::size_t hecho = 0;
  while (hecho < destino.size()) {
    const ssize_t n = ::getrandom(destino.data() + hecho, destino.size() - hecho, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "no se pudo leer el azar del sistema");
    }
    hecho += static_cast<std::size_t>(n);
  }
}

}  // namespace quorrel::plataforma
