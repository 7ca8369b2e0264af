// `quorrel --panel-web --simulado`: one address line on standard output once it listens, a clean
// stop on SIGINT (Ctrl+C on Windows), and the browser opened without the run's token on any
// command line; on Windows, with no option, the panel in an application window of the browser.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/programa.hpp"
#include "comun/rutas_utf8.hpp"

#ifndef _WIN32
// Linux's cases: the browser opener found on PATH, the missing opener, and the user's one chain
// (which the Windows build does not check yet). Windows's own cases are at the end.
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
#endif

#ifdef _WIN32

namespace {

namespace fs = std::filesystem;

std::string lineas_juntas(const quorrel::prueba::Salida& c) {
  std::string t;
  for (const auto& l : c.lineas) t += l + "\n";
  return t;
}

std::vector<std::string> direcciones(const quorrel::prueba::Salida& c) {
  std::vector<std::string> r;
  for (const auto& l : c.lineas) {
    if (l.rfind("panel: ", 0) == 0) r.push_back(l);
  }
  return r;
}

const std::regex DIRECCION(R"(panel: (http://127\.0\.0\.1:\d+/#([0-9a-f]{32})))");

// On Windows the stop request is Ctrl+C on the program's console.
TEST(PanelWeb, UnaLineaConLaDireccionYCtrlCCierraElPanel) {
  quorrel::prueba::CarpetaTemporal dir("panel_web_win");
  quorrel::prueba::Ejecucion e;
  e.guion = [](const std::vector<std::string>& l, const quorrel::prueba::Hijo& h) {
    if (l.empty() || l.back().rfind("panel: ", 0) != 0) return false;
    h.parar();
    return true;
  };
  const auto c = quorrel::prueba::ejecutar_programa(
      quorrel::prueba::programa_construido("quorrel"),
      {"--panel-web", "--simulado", "--sin-navegador", "--datos", quorrel::texto_ruta(dir.raiz)}, e);
  EXPECT_FALSE(c.matado);
  EXPECT_EQ(c.codigo, 0) << lineas_juntas(c);
  const auto d = direcciones(c);
  ASSERT_EQ(d.size(), 1u) << lineas_juntas(c);
  EXPECT_TRUE(std::regex_match(d[0], DIRECCION)) << d[0];
  ASSERT_FALSE(c.lineas.empty());
  EXPECT_EQ(c.lineas.back().rfind("parado: panel cerrado", 0), 0u) << lineas_juntas(c);
}

bool bajo_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The tests' browser in the App Paths of the user's registry, as an installed browser is there,
// while this object lives.
class NavegadorRegistrado {
 public:
  explicit NavegadorRegistrado(const fs::path& programa) {
    HKEY k = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, CLAVE, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS) {
      return;
    }
    const std::wstring valor = fs::absolute(programa).wstring();
    hecho = ::RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(valor.c_str()),
                             static_cast<DWORD>((valor.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    ::RegCloseKey(k);
  }
  ~NavegadorRegistrado() { ::RegDeleteKeyW(HKEY_CURRENT_USER, CLAVE); }
  NavegadorRegistrado(const NavegadorRegistrado&) = delete;
  NavegadorRegistrado& operator=(const NavegadorRegistrado&) = delete;
  bool hecho = false;

 private:
  static constexpr const wchar_t* CLAVE = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
};

// With no option the panel opens in an application window of the browser (the tests' own, which
// closes after 3 s), given the private page and no token, and the run ends with that window,
// leaving nothing behind.
TEST(PanelWeb, SinOpcionesSeAbreEnUnaVentanaDelNavegadorYLaEjecucionAcabaConElla) {
  if (!bajo_wine()) {
    GTEST_SKIP() << "solo bajo wine: la prueba cambia las App Paths del registro del usuario";
  }
  quorrel::prueba::CarpetaTemporal dir("panel_ventana");
  NavegadorRegistrado registrado(QUORREL_NAVEGADOR_FALSO);
  ASSERT_TRUE(registrado.hecho);
  const fs::path registro = dir.raiz / "argumentos.txt";
  quorrel::prueba::Ejecucion e;
  e.entorno = {{"QUORREL_NAVEGADOR_REGISTRO", quorrel::texto_ruta(registro)}, {"QUORREL_NAVEGADOR_ESPERA", "3000"}};
  e.limite = std::chrono::seconds(60);
  const auto c = quorrel::prueba::ejecutar_programa(quorrel::prueba::programa_construido("quorrel"),
                                                    {"--simulado", "--datos", quorrel::texto_ruta(dir.raiz)}, e);
  EXPECT_FALSE(c.matado) << lineas_juntas(c);
  EXPECT_EQ(c.codigo, 0) << lineas_juntas(c);
  const auto d = direcciones(c);
  ASSERT_EQ(d.size(), 1u) << lineas_juntas(c);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(d[0], m, DIRECCION)) << d[0];
  const std::string token = m[2];
  ASSERT_FALSE(c.lineas.empty());
  EXPECT_EQ(c.lineas.back().rfind("parado: panel cerrado", 0), 0u) << lineas_juntas(c);

  std::ifstream in(registro, std::ios::binary);
  std::vector<std::string> argumentos;
  for (std::string l; std::getline(in, l);) argumentos.push_back(l);
  ASSERT_GE(argumentos.size(), 2u);
  EXPECT_EQ(argumentos[0].rfind("--app=file:///", 0), 0u) << argumentos[0];
  for (const auto& a : argumentos) EXPECT_EQ(a.find(token), std::string::npos) << a;
  ASSERT_EQ(argumentos[1].rfind("--user-data-dir=", 0), 0u) << argumentos[1];
  // The page's folder (the profile's too) went with the run.
  const fs::path perfil = quorrel::ruta_utf8(argumentos[1].substr(16));
  EXPECT_EQ(perfil.filename(), "perfil");
  EXPECT_FALSE(fs::exists(perfil.parent_path())) << quorrel::texto_ruta(perfil);
}

}  // namespace

#endif
