// The system service's calls on Linux: its SOCK_SEQPACKET socket (one packet, one message; peers
// from SO_PEERCRED and SO_PEERGROUPS; handles passed with SCM_RIGHTS), one thread polling the
// listening socket, every client and the stop signals (so a client's hang-up reaches the service
// at once, which is how a killed program's controller comes back), and the scheduling calls it
// makes for a client's threads.

#include "plataforma/sistema_servicio.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "plataforma/linux/bus_ds4_uhid.hpp"
#include "plataforma/linux/nodos_ocultos_linux.hpp"

namespace quorrel::plataforma {

namespace {

[[noreturn]] void fallo(const std::string& que, int e = errno) {
  throw std::system_error(e, std::generic_category(), que);
}

class DescriptorLinux final : public Descriptor {
 public:
  explicit DescriptorLinux(int fd) : _fd(fd) {}
  ~DescriptorLinux() override { ::close(_fd); }
  DescriptorLinux(const DescriptorLinux&) = delete;
  DescriptorLinux& operator=(const DescriptorLinux&) = delete;
  int numero() const override { return _fd; }

 private:
  int _fd;
};

PeerLocal credenciales(int fd) {
  PeerLocal c;
  ucred cred{};
  socklen_t largo = sizeof cred;
  // Without the kernel's word the peer stays nobody.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &largo) == 0) {
    c.pid = cred.pid;
    c.uid = cred.uid;
    c.gid = cred.gid;
  }
  std::vector<gid_t> grupos(64);
  largo = static_cast<socklen_t>(grupos.size() * sizeof(gid_t));
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, grupos.data(), &largo) == 0) {
    grupos.resize(largo / sizeof(gid_t));
    c.grupos.assign(grupos.begin(), grupos.end());
  }
  return c;
}

// Never waits: a client that does not read loses what it does not read, the service goes on.
bool enviar_a(int fd, std::span<const std::uint8_t> p, int descriptor = -1) {
  iovec v{const_cast<std::uint8_t*>(p.data()), p.size()};
  msghdr m{};
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
  if (descriptor >= 0) {
    m.msg_control = control.data();
    m.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));
  }
  return ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(p.size());
}

// Closes every handle a client sent along; true when there was one.
bool cerrar_recibidos(msghdr& m) {
  bool alguno = (m.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    alguno = true;
    const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < n; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (fd >= 0) ::close(fd);
    }
  }
  return alguno;
}

// The device, or (tests) a Unix socket at that path standing for it: the test plays the kernel.
int abrir_uhid(const std::string& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return ::open(ruta.c_str(), O_RDWR | O_CLOEXEC);
  sockaddr_un dir{};
  dir.sun_family = AF_UNIX;
  if (ruta.size() >= sizeof dir.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(dir.sun_path, ruta.c_str(), ruta.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

class SistemaServicioLinux final : public SistemaServicio {
 public:
  ~SistemaServicioLinux() override {
    if (_escucha >= 0) ::close(_escucha);
    if (!_propio.empty()) ::unlink(_propio.c_str());
  }

  TipoRuta tipo(const std::filesystem::path& ruta) const override {
    struct stat st {};
    if (::lstat(ruta.c_str(), &st) != 0) return TipoRuta::ninguna;
    if (S_ISLNK(st.st_mode)) return TipoRuta::enlace;
    if (S_ISCHR(st.st_mode)) return TipoRuta::dispositivo;
    if (S_ISREG(st.st_mode)) return TipoRuta::archivo;
    return TipoRuta::otra;
  }

  std::shared_ptr<Descriptor> abrir_nodo(const std::filesystem::path& ruta, bool archivo_vale) const override {
    const int fd = ::open(ruta.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fallo(ruta.string());
    auto d = std::make_shared<DescriptorLinux>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) fallo(ruta.string());
    if (!S_ISCHR(st.st_mode) && !(archivo_vale && S_ISREG(st.st_mode))) fallo(ruta.string(), ENODEV);
    // The reader waits with poll; the descriptor it gets blocks as a device it opened would.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return d;
  }

  bool hilo_del_proceso(int pid, std::int64_t hilo) const override {
    if (pid <= 0 || hilo <= 0) return false;
    struct stat st {};
    const std::string ruta = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(hilo);
    return ::stat(ruta.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  // Read from /proc, which every process may read: prlimit would need CAP_SYS_RESOURCE, which
  // the service's unit does not give it.
  std::optional<std::uint64_t> limite_rttime(int pid) const override {
    if (pid <= 0) return std::nullopt;
    std::ifstream f("/proc/" + std::to_string(pid) + "/limits");
    constexpr std::string_view NOMBRE = "Max realtime timeout";
    for (std::string linea; std::getline(f, linea);) {
      if (!linea.starts_with(NOMBRE)) continue;
      std::istringstream campos(linea.substr(NOMBRE.size()));
      std::string blando, duro;
      campos >> blando >> duro;
      if (duro.empty() || duro.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      return std::stoull(duro);
    }
    return std::nullopt;
  }

  bool tiempo_real(std::int64_t hilo, int prioridad) const override {
    const sched_param p{prioridad};
    return ::sched_setscheduler(static_cast<pid_t>(hilo), SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0;
  }

  std::optional<std::string> subir_propio(int prioridad, std::uint64_t limite_us) const override {
    const rlimit l{static_cast<rlim_t>(limite_us), static_cast<rlim_t>(limite_us)};
    if (::setrlimit(RLIMIT_RTTIME, &l) != 0) return std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
    const sched_param p{prioridad};
    if (::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &p) != 0)
      return std::string("sched_setscheduler: ") + std::strerror(errno);
    return std::nullopt;
  }

  bool prioridad_alta(std::int64_t hilo, int nice) const override {
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(hilo), nice) == 0;
  }

  std::optional<unsigned> grupo(const std::string& nombre) const override {
    if (const group* g = ::getgrnam(nombre.c_str())) return g->gr_gid;
    return std::nullopt;
  }

  bool escucha_heredada() override {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (!pid || !fds || std::strtol(pid, nullptr, 10) != ::getpid() || std::strtol(fds, nullptr, 10) != 1)
      return false;
    _escucha = 3;  // SD_LISTEN_FDS_START
    return true;
  }

  void escuchar(const std::filesystem::path& ruta) override {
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
    _escucha = fd;
    _propio = texto;
  }

  int servir(AtencionLocal& atencion, std::size_t max_paquete, int max_clientes,
            std::span<const std::uint8_t> lleno) override {
    if (_escucha < 0) fallo("el servicio no tiene socket donde escuchar", EBADF);
    sigset_t senales;
    sigemptyset(&senales);
    sigaddset(&senales, SIGTERM);
    sigaddset(&senales, SIGINT);
    if (::pthread_sigmask(SIG_BLOCK, &senales, nullptr) != 0) fallo("sigprocmask");
    const int sfd = ::signalfd(-1, &senales, SFD_CLOEXEC);
    if (sfd < 0) fallo("signalfd");

    std::vector<int> clientes;
    std::vector<std::uint8_t> buffer(max_paquete + 1);
    for (;;) {
      std::vector<pollfd> fds{{sfd, POLLIN, 0}, {_escucha, POLLIN, 0}};
      for (const int c : clientes) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        fallo("poll");
      }
      if (fds[0].revents) break;
      if (fds[1].revents & POLLIN) {
        const int c = ::accept4(_escucha, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          if (static_cast<int>(clientes.size()) >= max_clientes) {
            enviar_a(c, lleno);
            ::close(c);
          } else {
            clientes.push_back(c);
            atencion.conectar(c, credenciales(c), [c](std::span<const std::uint8_t> p) { return enviar_a(c, p); });
          }
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        const int fd = fds[i].fd;
        bool cerrar = (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (fds[i].revents & POLLIN) {
          iovec v{buffer.data(), buffer.size()};
          alignas(cmsghdr) std::array<char, CMSG_SPACE(4 * sizeof(int))> control{};
          msghdr m{};
          m.msg_iov = &v;
          m.msg_iovlen = 1;
          m.msg_control = control.data();
          m.msg_controllen = control.size();
          // One packet: MSG_TRUNC gives its real length, so an oversized one is seen as such.
          const ssize_t n = ::recvmsg(fd, &m, MSG_TRUNC | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
          if (n == 0) {
            cerrar = true;
          } else if (n > 0) {
            const bool con_descriptor = cerrar_recibidos(m);
            const auto largo = static_cast<std::size_t>(n);
            bool cortar = false;
            auto respuesta = atencion.recibir(
                fd, std::span<const std::uint8_t>(buffer.data(), std::min(largo, buffer.size())), largo,
                con_descriptor, cortar);
            if (respuesta)
              enviar_a(fd, respuesta->bytes, respuesta->descriptor ? respuesta->descriptor->numero() : -1);
            cerrar = cortar;  // what is still queued is read on the next turn
          } else if (errno != EAGAIN && errno != EINTR) {
            cerrar = true;
          }
        }
        if (cerrar) {
          atencion.desconectar(fd);
          std::erase(clientes, fd);
          ::close(fd);
        }
      }
    }
    for (const int c : clientes) {
      atencion.desconectar(c);
      ::close(c);
    }
    ::close(sfd);
    if (!_propio.empty()) ::unlink(_propio.c_str());
    _propio.clear();
    return 0;
  }

 private:
  int _escucha = -1;
  std::string _propio;  // a socket this process made goes with it (the service manager removes its own)
};

}  // namespace

PlataformaServicio plataforma_servicio_nativa(const RaicesServicio& raices) {
  PlataformaServicio p;
  p.nodos = std::make_shared<NodosOcultos>(RaicesNodos{raices.dev, raices.sys, raices.run});
  const std::string uhid = raices.uhid.string();
  p.bus = std::make_shared<BusDs4Uhid>([uhid] { return abrir_uhid(uhid); });
  p.sistema = std::make_shared<SistemaServicioLinux>();
  return p;
}

}  // namespace quorrel::plataforma
