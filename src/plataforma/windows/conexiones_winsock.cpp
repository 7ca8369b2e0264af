// The loopback server's sockets on Winsock. The web library starts Winsock itself; this backend
// holds its own start-up too, so that a socket of ours never depends on the order of the two.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

#include "plataforma/windows/plataforma_windows.hpp"

namespace quorrel::plataforma {

namespace {

SOCKET s(Zocalo z) { return static_cast<SOCKET>(z); }

class ConexionesWinsock final : public Conexiones {
 public:
  ConexionesWinsock() {
    WSADATA d;
    _iniciado = ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }
  ~ConexionesWinsock() override {
    if (_iniciado) ::WSACleanup();
  }

  int esperar_lectura(Zocalo zocalo, std::chrono::milliseconds espera) override {
    WSAPOLLFD p{s(zocalo), POLLRDNORM, 0};
    const int r = ::WSAPoll(&p, 1, static_cast<INT>(espera.count()));
    if (r > 0) return (p.revents & POLLNVAL) ? -1 : 1;
    return r < 0 ? -1 : 0;
  }

  bool esperar_escritura(Zocalo zocalo, std::chrono::milliseconds espera) override {
    WSAPOLLFD p{s(zocalo), POLLWRNORM, 0};
    return ::WSAPoll(&p, 1, static_cast<INT>(espera.count())) > 0 && (p.revents & POLLWRNORM);
  }

  long recibir(Zocalo zocalo, char* destino, std::size_t n) override {
    const int r = ::recv(s(zocalo), destino, static_cast<int>(std::min<std::size_t>(n, 1u << 30)), 0);
    return r == SOCKET_ERROR ? -1 : r;
  }

  // Winsock raises no signal for a closed peer: a plain send.
  long enviar(Zocalo zocalo, const char* datos, std::size_t n) override {
    const int r = ::send(s(zocalo), datos, static_cast<int>(std::min<std::size_t>(n, 1u << 30)), 0);
    return r == SOCKET_ERROR ? -1 : r;
  }

  void direccion(Zocalo zocalo, bool remota, std::string& ip, int& puerto) override {
    sockaddr_storage a{};
    int n = sizeof(a);
    ip.clear();
    puerto = 0;
    const int r = remota ? ::getpeername(s(zocalo), reinterpret_cast<sockaddr*>(&a), &n)
                         : ::getsockname(s(zocalo), reinterpret_cast<sockaddr*>(&a), &n);
    if (r != 0) return;
    char texto[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &v4->sin_addr, texto, sizeof(texto));
      puerto = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, texto, sizeof(texto));
      puerto = ntohs(v6->sin6_port);
    }
    ip = texto;
  }

  void cerrar_escritura(Zocalo zocalo) override { ::shutdown(s(zocalo), SD_SEND); }

  void cerrar(Zocalo zocalo) override {
    ::shutdown(s(zocalo), SD_BOTH);
    ::closesocket(s(zocalo));
  }

  void ampliar_espera(Zocalo zocalo) override { ::listen(s(zocalo), SOMAXCONN); }

  // Windows lets SO_REUSEADDR take a port another program listens on; SO_EXCLUSIVEADDRUSE
  // refuses that, and a port left by a closed socket of ours is free for a new bind anyway.
  void reusar_direccion(Zocalo zocalo) override {
    const BOOL si = TRUE;
    ::setsockopt(s(zocalo), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&si), sizeof(si));
  }

  bool puerto_ocupado(int puerto) override {
    const SOCKET z = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (z == INVALID_SOCKET) return false;
    reusar_direccion(static_cast<Zocalo>(z));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(puerto));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ocupado = ::bind(z, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 &&
                         (::WSAGetLastError() == WSAEADDRINUSE || ::WSAGetLastError() == WSAEACCES);
    ::closesocket(z);
    return ocupado;
  }

 private:
  bool _iniciado = false;
};

}  // namespace

std::shared_ptr<Conexiones> conexiones_winsock() {
  static const std::shared_ptr<Conexiones> unico = std::make_shared<ConexionesWinsock>();
  return unico;
}

}  // namespace quorrel::plataforma
