#include "plataforma/linux/cerrojo_datos_linux.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace quorrel::plataforma {

namespace {

// The process id written in an open lock file; absent while its holder has not written it yet.
std::optional<long> leer_dueno(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::nullopt;
  char* fin = nullptr;
  const long pid = std::strtol(buf, &fin, 10);
  if (fin == buf || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

CerrojoDatosLinux::~CerrojoDatosLinux() { soltar(); }

void CerrojoDatosLinux::soltar() {
  if (_fd < 0) return;
  ::close(_fd);  // the lock goes with the last descriptor of the open file
  _fd = -1;
}

CerrojoDatos::Intento CerrojoDatosLinux::tomar(const std::filesystem::path& carpeta) {
  soltar();
  Intento r;
  std::error_code ec;
  std::filesystem::create_directories(carpeta, ec);
  if (ec) {
    r.error = "no se puede crear " + carpeta.string() + " (" + ec.message() + ")";
    return r;
  }
  const std::filesystem::path ruta = carpeta / ARCHIVO;
  const int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    r.error = "no se puede abrir " + ruta.string() + " (" + std::strerror(errno) + ")";
    return r;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EWOULDBLOCK) {
      // The holder writes its id right after taking the lock: give it a moment.
      for (int i = 0; i < 20 && !(r.dueno = leer_dueno(fd)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else {
      r.error = "no se puede bloquear " + ruta.string() + " (" + std::strerror(e) + ")";
    }
    ::close(fd);
    return r;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Should this fail, the lock holds all the same; only a refused instance misses the id.
  [[maybe_unused]] const bool escrito =
      ::ftruncate(fd, 0) == 0 &&
      ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
  _fd = fd;
  r.tomado = true;
  return r;
}

}  // namespace quorrel::plataforma
