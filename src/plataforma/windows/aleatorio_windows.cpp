#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <system_error>

#include "plataforma/windows/plataforma_windows.hpp"

namespace quorrel::plataforma {

namespace {

class AleatorioWindows final : public Aleatorio {
 public:
  void bytes(std::span<std::uint8_t> destino) override {
    while (!destino.empty()) {
      const std::size_t n = std::min<std::size_t>(destino.size(), 1u << 20);
      const NTSTATUS r = ::BCryptGenRandom(nullptr, destino.data(), static_cast<ULONG>(n),
                                           BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (r < 0) {
        throw std::system_error(static_cast<int>(r), std::system_category(),
                                "no se pudo leer el azar del sistema");
      }
      destino = destino.subspan(n);
    }
  }
};

}  // namespace

std::shared_ptr<Aleatorio> aleatorio_windows() {
  static const std::shared_ptr<Aleatorio> unico = std::make_shared<AleatorioWindows>();
  return unico;
}

}  // namespace quorrel::plataforma
