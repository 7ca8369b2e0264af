// `quorrel --panel-web --simulado`: one address line on standard output once it listens, a clean
// stop on SIGINT, and the browser opened without the run's token on any command line.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/programa.hpp"

namespace {

namespace fs = std::filesystem;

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

  // Stopped 1.5 s after the address line, time enough to have opened the browser.
  std::optional<std::chrono::steady_clock::time_point> primera;
  const auto c = quorrel::prueba::ejecutar_programa(
      std::string(QUORREL_BIN_DIR) + "/quorrel", {"--panel-web", "--simulado"},
      [&](const std::vector<std::string>& l) {
        if (l.empty() || l.back().rfind("panel: ", 0) != 0) return false;
        if (!primera) primera = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - *primera > std::chrono::milliseconds(1500);
      },
      SIGINT, bin.string() + ":/usr/bin:/bin");
  ASSERT_TRUE(WIFEXITED(c.estado));
  EXPECT_EQ(WEXITSTATUS(c.estado), 0);
  // The demonstration says first where its copy of the data lives; the address is one line.
  std::vector<std::string> direcciones;
  for (const auto& l : c.lineas) {
    if (l.rfind("panel: ", 0) == 0) direcciones.push_back(l);
  }
  ASSERT_EQ(direcciones.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(direcciones[0], m,
                               std::regex(R"(panel: (http://127\.0\.0\.1:\d+/#([0-9a-f]{32})))")))
      << direcciones[0];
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

// Without a browser opener the program says it could not open one and points to the address it
// printed; run as root it says beforehand that browsers refuse root, and what to do.
TEST(PanelWeb, SinNavegadorLoDiceYComoRootAvisaDeQueElNavegadorNoSeAbre) {
  quorrel::prueba::CarpetaTemporal dir("panel_web_sin");
  const fs::path vacia = dir.raiz / "vacia";
  fs::create_directories(vacia);
  quorrel::prueba::Ejecucion e;
  e.entorno = {{"PATH", vacia.string()}};
  e.con_errores = true;
  e.guion = [](const std::vector<std::string>& l, pid_t pid) {
    for (const auto& x : l) {
      if (x.find("abre a mano la dirección") != std::string::npos) {
        ::kill(pid, SIGINT);
        return true;
      }
    }
    return false;
  };
  const auto c = quorrel::prueba::ejecutar_programa(std::string(QUORREL_BIN_DIR) + "/quorrel",
                                                    {"--panel-web", "--simulado"}, e);
  std::string todo;
  for (const auto& l : c.lineas) todo += l + "\n";
  EXPECT_NE(todo.find("panel: http://127.0.0.1:"), std::string::npos) << todo;
  EXPECT_NE(todo.find("no se pudo abrir el navegador ("), std::string::npos) << todo;
  EXPECT_NE(todo.find("); abre a mano la dirección de arriba"), std::string::npos) << todo;
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(todo.find("quorrel se ejecuta como root y los navegadores no suelen abrirse como root") !=
                std::string::npos,
            root)
      << todo;
  if (root) {
    EXPECT_NE(todo.find("ejecuta quorrel con tu usuario"), std::string::npos) << todo;
  }
}

}  // namespace

namespace {

// One chain per user: a second start says who runs and where its panel is, and ends with 1; a
// demonstration beside it is no second chain.
TEST(PanelWeb, UnaSegundaSalidaDelUsuarioDiceQuienYDondeEstaElPrimero) {
  quorrel::prueba::CarpetaTemporal dir("panel_web_dos");
  const fs::path rt = dir.raiz / "rt";
  fs::create_directories(rt);
  fs::permissions(rt, fs::perms::owner_all);
  const std::string quorrel = std::string(QUORREL_BIN_DIR) + "/quorrel";
  quorrel::prueba::Ejecucion e;
  e.entorno = {{"XDG_RUNTIME_DIR", rt.string()}};
  e.con_errores = true;

  std::optional<quorrel::prueba::Salida> segunda, demo;
  std::string direccion;
  pid_t primera_pid = 0;
  auto primera = e;
  primera.guion = [&](const std::vector<std::string>& l, pid_t pid) {
    for (const auto& linea : l) {
      if (linea.rfind("panel: ", 0) == 0) direccion = linea;
    }
    if (direccion.empty()) return false;
    primera_pid = pid;
    segunda = quorrel::prueba::ejecutar_programa(
        quorrel, {"--panel-web", "--sin-navegador", "--datos", (dir.raiz / "b").string()}, e);
    auto con_demo = e;
    con_demo.guion = [](const std::vector<std::string>& ld, pid_t p) {
      for (const auto& x : ld) {
        if (x.rfind("panel: ", 0) == 0) {
          ::kill(p, SIGINT);
          return true;
        }
      }
      return false;
    };
    demo = quorrel::prueba::ejecutar_programa(quorrel, {"--panel-web", "--sin-navegador", "--simulado"},
                                              con_demo);
    ::kill(pid, SIGINT);
    return true;
  };
  const auto c = quorrel::prueba::ejecutar_programa(
      quorrel, {"--panel-web", "--sin-navegador", "--datos", (dir.raiz / "a").string()}, primera);
  ASSERT_TRUE(WIFEXITED(c.estado));
  EXPECT_EQ(WEXITSTATUS(c.estado), 0);
  ASSERT_TRUE(segunda);
  ASSERT_TRUE(WIFEXITED(segunda->estado));
  EXPECT_EQ(WEXITSTATUS(segunda->estado), 1);
  const std::string dicho = [&] {
    std::string t;
    for (const auto& l : segunda->lineas) t += l + "\n";
    return t;
  }();
  EXPECT_NE(dicho.find("ya está en marcha otro quorrel de este usuario (pid " +
                       std::to_string(primera_pid) + ")"),
            std::string::npos)
      << dicho;
  EXPECT_NE(dicho.find(direccion + "\n"), std::string::npos) << dicho;
  ASSERT_TRUE(demo);
  ASSERT_TRUE(WIFEXITED(demo->estado));
  EXPECT_EQ(WEXITSTATUS(demo->estado), 0);
}

}  // namespace
