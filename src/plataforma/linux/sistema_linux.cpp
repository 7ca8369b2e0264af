#include "plataforma/linux/plataforma_linux.hpp"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace quorrel::plataforma {

namespace {

class SistemaLinux final : public Sistema {
 public:
  std::optional<std::string> id_maquina() override;
  std::optional<std::uint64_t> direccion_hardware() override;
  // Effective user id 0.
  bool es_administrador() override { return ::geteuid() == 0; }
};

// /etc/machine-id, else /var/lib/dbus/machine-id.
std::optional<std::string> SistemaLinux::id_maquina() {
  for (const char* ruta : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(ruta);
    std::string linea;
    if (!in || !std::getline(in, linea)) continue;
    auto no_blanco = [](unsigned char c) { return !std::isspace(c); };
    linea.erase(linea.begin(), std::find_if(linea.begin(), linea.end(), no_blanco));
    linea.erase(std::find_if(linea.rbegin(), linea.rend(), no_blanco).base(), linea.end());
    if (!linea.empty()) return linea;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> SistemaLinux::direccion_hardware() {
  ifaddrs* lista = nullptr;
  if (::getifaddrs(&lista) != 0) return std::nullopt;
  std::optional<std::uint64_t> encontrada;
  for (ifaddrs* i = lista; i && !encontrada; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
    if (i->ifa_flags & IFF_LOOPBACK) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    if (ll->sll_halen != 6) continue;
    std::uint64_t valor = 0;
    for (int k = 0; k < 6; ++k) valor = (valor << 8) | ll->sll_addr[k];
    if (valor != 0) encontrada = valor;
  }
  ::freeifaddrs(lista);
  return encontrada;
}

}  // namespace

std::shared_ptr<Sistema> sistema_linux() { return std::make_shared<SistemaLinux>(); }

}  // namespace quorrel::plataforma
