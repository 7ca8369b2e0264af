#include "plataforma/linux/plataforma_linux.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "plataforma/linux/cerrojo_datos_linux.hpp"

namespace quorrel::plataforma {

namespace {

class SistemaLinux final : public Sistema {
 public:
  std::optional<std::string> id_maquina() override;
  std::optional<std::uint64_t> direccion_hardware() override;

 private:
  static constexpr const char* DIRECCION = "panel";

  // $XDG_RUNTIME_DIR when it is this user's own folder (0700), else /run/user/<uid> on the same terms.
  static std::optional<std::filesystem::path> carpeta_ejecucion() {
    std::vector<std::filesystem::path> candidatas;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && x[0] == '/') candidatas.emplace_back(x);
    candidatas.emplace_back("/run/user/" + std::to_string(::geteuid()));
    for (const auto& c : candidatas) {
      struct stat st {};
      if (::lstat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
          (st.st_mode & 077) == 0) {
        return c;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> leer_direccion() const {
    const int fd = ::open((_carpeta / DIRECCION).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[512] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::string texto(buf, static_cast<std::size_t>(n));
    while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
    if (texto.find('\n') != std::string::npos || texto.empty()) return std::nullopt;
    return texto;
  }

  std::mutex _m;
  CerrojoDatosLinux _cerrojo;
  std::filesystem::path _carpeta;

 public:
  // Effective user id 0.
  bool es_administrador() override { return ::geteuid() == 0; }

  std::optional<std::string> variable(const std::string& nombre) override {
    const char* v = std::getenv(nombre.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }

  Modulo cargar_modulo(const std::filesystem::path& ruta, const char* simbolo) override {
    Modulo m;
    void* abierto = ::dlopen(ruta.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (abierto == nullptr) {
      const char* porque = ::dlerror();
      m.error = porque ? porque : "error desconocido";
      return m;
    }
    m.cargado = true;
    m.entrada = ::dlsym(abierto, simbolo);
    return m;
  }

  Instancia tomar_instancia() override {
    std::lock_guard<std::mutex> lock(_m);
    Instancia r;
    const auto propia = carpeta_ejecucion();
    // No runtime folder: no session of this user on the machine, so nothing to share it with.
    if (!propia) {
      r.tomada = true;
      return r;
    }
    _carpeta = *propia / "quorrel";
    const auto intento = _cerrojo.tomar(_carpeta);
    r.tomada = intento.tomado;
    r.dueno = intento.dueno;
    r.error = intento.error;
    if (intento.tomado) {
      ::chmod(_carpeta.c_str(), 0700);
      ::unlink((_carpeta / DIRECCION).c_str());  // a previous holder's, stale
    } else if (intento.error.empty()) {
      r.direccion = leer_direccion();
    }
    return r;
  }

  void publicar_direccion(const std::string& direccion) override {
    std::lock_guard<std::mutex> lock(_m);
    if (_carpeta.empty()) return;
    const std::filesystem::path ruta = _carpeta / DIRECCION;
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The token in it opens the panel: this user's only.
    const std::string texto = direccion + "\n";
    [[maybe_unused]] const bool escrito =
        ::fchmod(fd, 0600) == 0 &&
        ::write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size());
    ::close(fd);
  }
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
