#pragma once
// Runs a built program as a user would and stops it with a signal: its standard output is read
// line by line while it runs, and the test says when to send the signal (or sends its own).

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
#include <utility>
#include <vector>

namespace quorrel::prueba {

struct Salida {
  std::vector<std::string> lineas;
  int estado = -1;
};

// How a program is run: what its environment adds, whether its standard error is read with its
// standard output, and what the test does while it runs.
struct Ejecucion {
  std::vector<std::pair<std::string, std::string>> entorno;  // set in the child
  bool con_errores = false;  // standard error joins the lines read
  // Called on every pass (a line read, or 50 ms without one) with the lines so far and the
  // child's pid, until it returns true: the test has done what it wanted (sent its signals).
  std::function<bool(const std::vector<std::string>&, pid_t)> guion;
  std::chrono::seconds limite{30};  // then the child is killed and the test fails
};

inline Salida ejecutar_programa(const std::string& programa, std::vector<std::string> args,
                                const Ejecucion& e) {
  int tubo[2];
  EXPECT_EQ(::pipe(tubo), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(tubo[1], 1);
    if (e.con_errores) ::dup2(tubo[1], 2);
    ::close(tubo[0]);
    ::close(tubo[1]);
    for (const auto& [nombre, valor] : e.entorno) ::setenv(nombre.c_str(), valor.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(programa.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(programa.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(tubo[1]);
  Salida s;
  std::string pendiente;
  bool hecho = !e.guion;
  const auto limite = std::chrono::steady_clock::now() + e.limite;
  for (;;) {
    if (!hecho) hecho = e.guion(s.lineas, pid);
    if (std::chrono::steady_clock::now() > limite) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the program did not stop";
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
  if (!pendiente.empty()) s.lineas.push_back(pendiente);
  ::close(tubo[0]);
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  s.estado = estado;
  return s;
}

// Runs `programa` with `args` (and PATH set to `path` when given). Sends `senal` as soon as
// `cuando(lineas so far)` says so, or 10 s before the 30 s limit; kills it at the limit.
inline Salida ejecutar_programa(const std::string& programa, std::vector<std::string> args,
                                const std::function<bool(const std::vector<std::string>&)>& cuando,
                                int senal, const std::optional<std::string>& path = std::nullopt) {
  Ejecucion e;
  if (path) e.entorno.emplace_back("PATH", *path);
  const auto tarde = std::chrono::steady_clock::now() + e.limite - std::chrono::seconds(10);
  e.guion = [&](const std::vector<std::string>& lineas, pid_t pid) {
    if (!cuando(lineas) && std::chrono::steady_clock::now() <= tarde) return false;
    ::kill(pid, senal);
    return true;
  };
  return ejecutar_programa(programa, std::move(args), e);
}

}  // namespace quorrel::prueba
