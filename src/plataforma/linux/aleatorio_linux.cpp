#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::plataforma {

namespace {

class AleatorioLinux final : public Aleatorio {
 public:
  void bytes(std::span<std::uint8_t> destino) override;
};

void AleatorioLinux::bytes(std::span<std::uint8_t> destino) {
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

}  // namespace

std::shared_ptr<Aleatorio> aleatorio_linux() { return std::make_shared<AleatorioLinux>(); }

}  // namespace quorrel::plataforma
