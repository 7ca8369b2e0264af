// `quorrel --panel-web --simulado`: one address line on standard output once it listens, a clean
// stop on SIGINT, and the browser opened without the run's token on any command line.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/carpeta_temporal.hpp"

namespace {

namespace fs = std::filesystem;

struct Corrida {
  std::vector<std::string> lineas;
  int estado = -1;
};

// Runs the program with `args` and PATH set to `path` first; after its first line of output
// waits `espera`, then sends SIGINT and collects everything.
Corrida correr(const std::vector<std::string>& args, const std::string& path,
               std::chrono::milliseconds espera) {
  int tubo[2];
  EXPECT_EQ(::pipe(tubo), 0);
  const std::string programa = std::string(QUORREL_BIN_DIR) + "/quorrel";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(tubo[1], 1);
    ::close(tubo[0]);
    ::close(tubo[1]);
    ::setenv("PATH", path.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(programa.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(programa.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(tubo[1]);
  Corrida c;
  std::string pendiente;
  bool enviada = false;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto enviar_en = std::chrono::steady_clock::time_point::max();
  for (;;) {
    const auto ahora = std::chrono::steady_clock::now();
    if (!enviada && ahora >= enviar_en) {
      ::kill(pid, SIGINT);
      enviada = true;
    }
    if (ahora > limite) {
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
      c.lineas.push_back(pendiente.substr(0, fin));
      pendiente.erase(0, fin + 1);
      if (c.lineas.size() == 1) enviar_en = std::chrono::steady_clock::now() + espera;
    }
  }
  ::close(tubo[0]);
  ::waitpid(pid, &c.estado, 0);
  return c;
}

TEST(PanelWeb, UnaLineaConLaDireccionYElNavegadorSinElTokenEnSuLineaDeOrdenes) {
  quorrel::prueba::CarpetaTemporal dir("panel_web");
  // A browser opener of the test's own: it records its arguments and what the page it is given
  // says, and how the folder holding that page may be entered.
  const fs::path bin = dir.raiz / "bin";
  fs::create_directories(bin);
  const fs::path registro = dir.raiz / "abierto.txt";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                  << "f=\"${1#file://}\"\n"
                                  << "{ echo \"$@\"; stat -c %a \"$(dirname \"$f\")\"; cat \"$f\"; } > '"
                                  << registro.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);

  const Corrida c = correr({"--panel-web", "--simulado"}, bin.string() + ":/usr/bin:/bin",
                           std::chrono::milliseconds(1500));
  ASSERT_TRUE(WIFEXITED(c.estado));
  EXPECT_EQ(WEXITSTATUS(c.estado), 0);
  ASSERT_EQ(c.lineas.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(c.lineas[0], m,
                               std::regex(R"(panel: (http://127\.0\.0\.1:\d+/#([0-9a-f]{32})))")))
      << c.lineas[0];
  const std::string direccion = m[1];
  const std::string token = m[2];

  std::ifstream in(registro);
  std::string argumentos, modo, pagina;
  std::getline(in, argumentos);
  std::getline(in, modo);
  std::getline(in, pagina, '\0');
  EXPECT_EQ(argumentos.find(token), std::string::npos) << argumentos;
  EXPECT_EQ(argumentos.rfind("file://", 0), 0u) << argumentos;
  EXPECT_EQ(modo, "700");
  EXPECT_NE(pagina.find("url=" + direccion + "\""), std::string::npos) << pagina;
  // The page was removed with its folder when the program stopped.
  EXPECT_FALSE(fs::exists(argumentos.substr(7)));
}

}  // namespace
