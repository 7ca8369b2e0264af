#pragma once
// A virtual X server of the test's own: Xvfb on the first free display number, which it reports
// through -displayfd once it accepts clients, so that tests running side by side never collide.
// It is stopped when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace quorrel::prueba {

class Xvfb {
 public:
  // Starts a server with one screen of ancho x alto x 24 and the extra arguments (for instance
  // {"-extension", "MIT-SHM"} to leave shared memory out). Absent, with `motivo` saying why,
  // when it cannot be started at all.
  static std::unique_ptr<Xvfb> arrancar(std::string& motivo,
                                        const std::vector<std::string>& extra = {},
                                        int ancho = 1920, int alto = 1080) {
    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0) {
      motivo = std::string("pipe: ") + std::strerror(errno);
      return nullptr;
    }
    // The child's end as a descriptor that survives exec (dup2 onto another number clears
    // close-on-exec; onto itself it would not).
    const int fd_hijo = tubo[1] == 3 ? 4 : 3;
    std::vector<std::string> args = {
        "Xvfb",     "-displayfd", std::to_string(fd_hijo),
        "-noreset", "-nolisten",  "tcp",
        "-screen",  "0",          std::to_string(ancho) + "x" + std::to_string(alto) + "x24"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, tubo[1], fd_hijo);
    posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int e = ::posix_spawnp(&pid, "Xvfb", &acciones, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acciones);
    ::close(tubo[1]);
    if (e != 0) {
      ::close(tubo[0]);
      motivo = std::string("no se pudo lanzar Xvfb: ") + std::strerror(e);
      return nullptr;
    }
    std::unique_ptr<Xvfb> x(new Xvfb(pid));
    // The display number and a newline, written once the server listens.
    std::string leido;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (leido.find('\n') == std::string::npos) {
      const auto quedan = std::chrono::duration_cast<std::chrono::milliseconds>(
          limite - std::chrono::steady_clock::now());
      pollfd p{tubo[0], POLLIN, 0};
      if (quedan.count() <= 0 || ::poll(&p, 1, static_cast<int>(quedan.count())) <= 0) break;
      char buf[32];
      const ssize_t n = ::read(tubo[0], buf, sizeof buf);
      if (n <= 0) break;
      leido.append(buf, static_cast<std::size_t>(n));
    }
    ::close(tubo[0]);
    if (leido.find('\n') == std::string::npos) {
      motivo = "Xvfb no llegó a aceptar clientes";
      return nullptr;
    }
    x->_display = ":" + leido.substr(0, leido.find('\n'));
    return x;
  }

  ~Xvfb() { matar(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // As for DISPLAY: ":N".
  const std::string& display() const { return _display; }

  // Ends the server and waits for it: asked to end, killed if it has not within 2 s.
  void matar() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGTERM);
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int estado = 0;
    while (::waitpid(_pid, &estado, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limite) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, &estado, 0);
        break;
      }
      ::usleep(5000);
    }
    _pid = -1;
  }

 private:
  explicit Xvfb(pid_t pid) : _pid(pid) {}
  pid_t _pid = -1;
  std::string _display;
};

}  // namespace quorrel::prueba
