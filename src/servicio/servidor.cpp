#include "servicio/servidor.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace quorrel::servicio {

namespace {

[[noreturn]] void fallo(const std::string& que, int e = errno) {
  throw std::system_error(e, std::generic_category(), que);
}

Credenciales credenciales(int fd) {
  Credenciales c;
  ucred cred{};
  socklen_t largo = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &largo) == 0) {
    c.pid = cred.pid;
    c.uid = cred.uid;
    c.gid = cred.gid;
  } else {
    // Without the kernel's word the peer is nobody.
    c.uid = 65534;
    c.gid = 65534;
  }
  std::vector<gid_t> grupos(64);
  largo = static_cast<socklen_t>(grupos.size() * sizeof(gid_t));
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, grupos.data(), &largo) == 0) {
    grupos.resize(largo / sizeof(gid_t));
    c.grupos.assign(grupos.begin(), grupos.end());
  }
  return c;
}

bool enviar_a(int fd, const Mensaje& m) {
  const auto p = codificar(m);
  // Never waits: a client that does not read loses what it does not read, the service goes on.
  return ::send(fd, p.data(), p.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
         static_cast<ssize_t>(p.size());
}

}  // namespace

int abrir_escucha(const std::filesystem::path& ruta) {
  sockaddr_un dir{};
  dir.sun_family = AF_UNIX;
  const std::string texto = ruta.string();
  if (texto.size() >= sizeof dir.sun_path) fallo("ruta de socket demasiado larga: " + texto, ENAMETOOLONG);
  std::memcpy(dir.sun_path, texto.c_str(), texto.size() + 1);
  struct stat st {};
  if (::lstat(texto.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) fallo(texto + " existe y no es un socket", EEXIST);
    if (::unlink(texto.c_str()) != 0) fallo("no se pudo quitar " + texto);
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) fallo("socket");
  if (::bind(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 ||
      ::chmod(texto.c_str(), 0666) != 0 || ::listen(fd, 16) != 0) {
    const int e = errno;
    ::close(fd);
    fallo("no se pudo escuchar en " + texto, e);
  }
  return fd;
}

int escucha_heredada() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (!pid || !fds || std::strtol(pid, nullptr, 10) != ::getpid() || std::strtol(fds, nullptr, 10) != 1)
    return -1;
  return 3;  // SD_LISTEN_FDS_START
}

int servir(Servicio& servicio, int escucha) {
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGTERM);
  sigaddset(&senales, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &senales, nullptr) != 0) fallo("sigprocmask");
  const int sfd = ::signalfd(-1, &senales, SFD_CLOEXEC);
  if (sfd < 0) fallo("signalfd");

  std::map<int, int> clientes;  // fd -> id in the service (the same number)
  std::array<std::uint8_t, MAX_MENSAJE + 1> buffer{};
  for (;;) {
    std::vector<pollfd> fds{{sfd, POLLIN, 0}, {escucha, POLLIN, 0}};
    for (const auto& par : clientes) fds.push_back({par.first, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fallo("poll");
    }
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int c = ::accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        if (static_cast<int>(clientes.size()) >= MAX_CLIENTES) {
          enviar_a(c, mensaje(TipoMensaje::rechazo, "el servicio ya atiende a demasiados clientes"));
          ::close(c);
        } else {
          clientes[c] = c;
          servicio.conectar(c, credenciales(c), [c](const Mensaje& m) { return enviar_a(c, m); });
        }
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      const int fd = fds[i].fd;
      bool cerrar = (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      if (fds[i].revents & POLLIN) {
        // One packet: MSG_TRUNC gives its real length, so an oversized one is seen as such.
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (n == 0) {
          cerrar = true;
        } else if (n > 0) {
          cerrar = false;  // what is still queued is read on the next turn
          bool cortar = false;
          std::optional<Mensaje> respuesta;
          if (static_cast<std::size_t>(n) > MAX_MENSAJE) {
            // Counted as a refusal as any other: the service passes a packet too long to decode.
            std::vector<std::uint8_t> largo(MAX_MENSAJE + 1, 0);
            respuesta = servicio.recibir(fd, largo, cortar);
          } else {
            respuesta = servicio.recibir(fd, std::span(buffer.data(), static_cast<std::size_t>(n)), cortar);
          }
          if (respuesta) enviar_a(fd, *respuesta);
          cerrar = cortar;
        } else if (errno != EAGAIN && errno != EINTR) {
          cerrar = true;
        }
      }
      if (cerrar) {
        servicio.desconectar(fd);
        clientes.erase(fd);
        ::close(fd);
      }
    }
  }
  servicio.devolver_todo();
  for (const auto& par : clientes) ::close(par.first);
  ::close(sfd);
  return 0;
}

}  // namespace quorrel::servicio
