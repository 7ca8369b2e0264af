#include "plataforma/linux/senales_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace quorrel::plataforma {

namespace {

constexpr int SENALES[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The byte that tells the reader to end; no signal has number 0.
constexpr char FIN = 0;

// What the handler may touch: the pipe's write end, set before the handlers are installed and
// cleared after they are removed.
std::atomic<int> g_escritura{-1};

void al_recibir(int senal) {
  const int guardado = errno;
  const char c = static_cast<char>(senal);
  const int fd = g_escritura.load();
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
  }
  errno = guardado;
}

std::string nombre(int senal) {
  switch (senal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "señal " + std::to_string(senal);
  }
}

int g_lectura = -1;

}  // namespace

SenalesLinux::SenalesLinux() {
  if (g_escritura.load() >= 0) throw std::logic_error("las señales ya tienen quien las atienda");
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "no se pudo atender las señales");
  }
  // A full pipe must never block the handler; the reader drains it.
  ::fcntl(tubo[1], F_SETFL, O_NONBLOCK);
  g_lectura = tubo[0];
  g_escritura.store(tubo[1]);
  struct sigaction sa {};
  sa.sa_handler = &al_recibir;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : SENALES) ::sigaction(s, &sa, nullptr);
  _lector = std::thread([this] { leer(); });
}

SenalesLinux::~SenalesLinux() {
  // The handlers stay, writing nowhere: the process is ending by now, and a request that comes
  // after its close has run must not kill it half-way through its exit.
  const int fd = g_escritura.load();
  [[maybe_unused]] const ssize_t n = ::write(fd, &FIN, 1);
  _lector.join();
  g_escritura.store(-1);
  ::close(fd);
  ::close(g_lectura);
  g_lectura = -1;
}

void SenalesLinux::leer() {
  for (;;) {
    char buf[64];
    const ssize_t n = ::read(g_lectura, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard g(_m);
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == FIN) {
        _cv.notify_all();
        return;
      }
      ++_pedidas;
      _ultima = nombre(static_cast<unsigned char>(buf[i]));
    }
    _cv.notify_all();
  }
}

int SenalesLinux::pedidas() const {
  std::lock_guard g(_m);
  return _pedidas;
}

std::string SenalesLinux::ultima() const {
  std::lock_guard g(_m);
  return _ultima;
}

bool SenalesLinux::esperar(int vistas, std::chrono::milliseconds espera) {
  std::unique_lock g(_m);
  const auto llegaron = [&] { return _pedidas > vistas; };
  if (espera.count() < 0) {
    _cv.wait(g, llegaron);
    return true;
  }
  return _cv.wait_for(g, espera, llegaron);
}

}  // namespace quorrel::plataforma
