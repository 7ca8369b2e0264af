#pragma once
// Runs a built program as a user would and stops it with a signal: its standard output is read
// line by line while it runs, and the test says when to send the signal.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::prueba {

struct Salida {
  std::vector<std::string> lineas;
  int estado = -1;
};

// Runs `programa` with `args` (and PATH set to `path` when given). Sends `senal` as soon as
// `cuando(lineas so far)` says so, or 10 s before the 30 s limit; kills it at the limit.
inline Salida ejecutar_programa(const std::string& programa, std::vector<std::string> args,
                                const std::function<bool(const std::vector<std::string>&)>& cuando,
                                int senal, const std::optional<std::string>& path = std::nullopt) {
  int tubo[2];
  EXPECT_EQ(::pipe(tubo), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(tubo[1], 1);
    ::close(tubo[0]);
    ::close(tubo[1]);
    if (path) ::setenv("PATH", path->c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(programa.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(programa.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(tubo[1]);
  Salida s;
  std::string pendiente;
  bool enviada = false;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (!enviada &&
        (cuando(s.lineas) || std::chrono::steady_clock::now() > limite - std::chrono::seconds(10))) {
      ::kill(pid, senal);
      enviada = true;
    }
    if (std::chrono::steady_clock::now() > limite) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the app did not stop";
      break;
    }
    pollfd p{tubo[0], POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(tubo[0], buf, sizeof buf);
    if (n <= 0) break;
    pendiente.append(buf, static_cast<std::size_t>(n));
    for (std::size_t fin; (fin = pendiente.find('\n')) != std::string::npos;) {
      s.lineas.push_back(pendiente.substr(0, fin));
      pendiente.erase(0, fin + 1);
    }
  }
  ::close(tubo[0]);
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  s.estado = estado;
  return s;
}

}  // namespace quorrel::prueba
