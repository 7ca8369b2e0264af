#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::plataforma {

namespace {

// Descriptors are ints here.
int fd(Zocalo z) { return static_cast<int>(z); }

class ConexionesPosix final : public Conexiones {
 public:
  int esperar_lectura(Zocalo zocalo, std::chrono::milliseconds espera) override {
    pollfd p{fd(zocalo), POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(espera.count()));
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
    return 0;
  }

  bool esperar_escritura(Zocalo zocalo, std::chrono::milliseconds espera) override {
    pollfd p{fd(zocalo), POLLOUT, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(espera.count()));
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLOUT);
  }

  long recibir(Zocalo zocalo, char* destino, std::size_t n) override {
    ssize_t r;
    do r = ::recv(fd(zocalo), destino, n, 0);
    while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
  }

  long enviar(Zocalo zocalo, const char* datos, std::size_t n) override {
    ssize_t r;
    do r = ::send(fd(zocalo), datos, n, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
  }

  void direccion(Zocalo zocalo, bool remota, std::string& ip, int& puerto) override {
    sockaddr_storage a{};
    socklen_t n = sizeof(a);
    ip.clear();
    puerto = 0;
    const int r = remota ? ::getpeername(fd(zocalo), reinterpret_cast<sockaddr*>(&a), &n)
                         : ::getsockname(fd(zocalo), reinterpret_cast<sockaddr*>(&a), &n);
    if (r != 0) return;
    char texto[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &v4->sin_addr, texto, sizeof(texto));
      puerto = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, texto, sizeof(texto));
      puerto = ntohs(v6->sin6_port);
    }
    ip = texto;
  }

  void cerrar_escritura(Zocalo zocalo) override { ::shutdown(fd(zocalo), SHUT_WR); }

  void cerrar(Zocalo zocalo) override {
    ::shutdown(fd(zocalo), SHUT_RDWR);
    ::close(fd(zocalo));
  }

  void ampliar_espera(Zocalo zocalo) override { ::listen(fd(zocalo), SOMAXCONN); }

  void reusar_direccion(Zocalo zocalo) override {
    const int si = 1;
    ::setsockopt(fd(zocalo), SOL_SOCKET, SO_REUSEADDR, &si, sizeof(si));
  }

  // The web library does not say why a bind failed: a bind of our own does.
  bool puerto_ocupado(int puerto) override {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    reusar_direccion(s);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(puerto));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ocupado =
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 && errno == EADDRINUSE;
    ::close(s);
    return ocupado;
  }
};

}  // namespace

std::shared_ptr<Conexiones> conexiones_posix() {
  static const std::shared_ptr<Conexiones> unico = std::make_shared<ConexionesPosix>();
  return unico;
}

}  // namespace quorrel::plataforma
