// A stop signal at any moment of a run, in every mode: the four stop signals (interrupt,
// terminate, hang-up, quit) at start-up, while it runs and while it closes each end the program
// with its close flow run once (one "parado:" line, status 0), leave no temporary folder behind
// and, in the panel, give the hidden controller back. Beside them: one program per data folder,
// and the leftovers of killed runs removed at the next start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/programa.hpp"
#include "apoyo/xvfb.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Reloj = std::chrono::steady_clock;

enum class Modo { terminal, web, ventana };
enum class Momento { arranque, marcha, cierre };

const char* nombre(Modo m) {
  return m == Modo::terminal ? "terminal" : m == Modo::web ? "web" : "ventana";
}
const char* nombre(Momento m) {
  return m == Momento::arranque ? "arranque" : m == Momento::marcha ? "marcha" : "cierre";
}

bool empieza(const std::string& l, const std::string& prefijo) { return l.rfind(prefijo, 0) == 0; }

// A program of its own: a copy of quorrel in bin/ (its data root, where its user files are read
// from), the build's resources beside it, and a settings file of 200,000 unknown keys so that
// start-up takes long enough for a signal to land in it.
class Instalacion {
 public:
  Instalacion() : _dir("senales") {
    fs::create_directories(bin() / "profiles");
    fs::copy_file(fs::path(QUORREL_BIN_DIR) / "quorrel", programa());
    fs::create_directory_symlink(fs::path(QUORREL_BIN_DIR).parent_path() / "share",
                                 _dir.raiz / "share");
    // The window module, in "../lib/quorrel" as installed.
    fs::create_directory_symlink(fs::path(QUORREL_BIN_DIR).parent_path() / "lib", _dir.raiz / "lib");
    std::ofstream f(bin() / "profiles" / "ajustes.json");
    f << "{";
    for (int i = 0; i < 200000; ++i) f << (i ? "," : "") << "\"k" << i << "\": " << i;
    f << "}";
  }
  fs::path raiz() const { return _dir.raiz; }
  fs::path bin() const { return _dir.raiz / "bin"; }
  std::string programa() const { return (bin() / "quorrel").string(); }

 private:
  prueba::CarpetaTemporal _dir;
};

std::vector<std::string> contenido(const fs::path& carpeta) {
  std::vector<std::string> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(carpeta, ec)) r.push_back(e.path().filename());
  return r;
}

// Turns the engine on through the panel's bridge, as the page's switch does; true when the
// simulated controller got hidden (and stays so: the panel's start-up check for controllers left
// hidden by an earlier run, which may still be under way, must not take this run's hiding for one).
bool encender_motor(const std::string& linea_panel) {
  std::smatch m;
  if (!std::regex_match(linea_panel, m, std::regex(R"(panel: http://127\.0\.0\.1:(\d+)/#([0-9a-f]+))"))) {
    return false;
  }
  httplib::Client cliente("127.0.0.1", std::stoi(m[1]));
  cliente.set_read_timeout(10);
  const auto r = cliente.Post("/api/alternar_motor", {{"X-Quorrel-Token", m[2]}}, "[]",
                              "application/json");
  if (!r || r->status != 200) return false;
  const auto estado = nlohmann::json::parse(r->body);
  return estado.value("motor", false) && estado.value("escondido", false);
}

class Senales : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { instalacion = new Instalacion(); }
  static void TearDownTestSuite() {
    delete instalacion;
    instalacion = nullptr;
  }

  struct Caso {
    Modo modo;
    int senal;
    Momento momento;
  };

  // Runs one case; the temporary folder of the run is `tmp`, which must be empty afterwards.
  void correr(const Caso& c, const std::string& display = {}) {
    const std::string donde = std::string(nombre(c.modo)) + " " + strsignal(c.senal) + " " +
                              nombre(c.momento);
    SCOPED_TRACE(donde);
    const fs::path tmp = instalacion->raiz() / "tmp";
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    std::vector<std::string> args = {"--simulado"};
    if (c.modo == Modo::terminal) args.push_back("--terminal");
    if (c.modo == Modo::web) args.insert(args.end(), {"--panel-web", "--sin-navegador"});

    prueba::Ejecucion e;
    e.entorno = {{"TMPDIR", tmp.string()}};
    if (c.modo == Modo::ventana) {
      const fs::path casa = instalacion->raiz() / "casa";
      fs::create_directories(casa / "cache");
      e.entorno.insert(e.entorno.end(), {{"DISPLAY", display},
                                         {"HOME", casa.string()},
                                         {"XDG_CACHE_HOME", (casa / "cache").string()},
                                         {"XDG_DATA_HOME", (casa / "data").string()},
                                         {"XDG_CONFIG_HOME", (casa / "config").string()},
                                         {"XDG_RUNTIME_DIR", casa.string()}});
      // Under AddressSanitizer, the leak check's stop-the-world tracer crashes on the window
      // process's threads at exit (a fault of the checker, not of the program: without it the run
      // is clean); the leak check stays on for every other case.
      const char* asan = std::getenv("ASAN_OPTIONS");
      e.entorno.emplace_back("ASAN_OPTIONS",
                             std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
    }
    bool escondido = false;
    std::optional<Reloj::time_point> desde;
    e.guion = [&](const std::vector<std::string>& lineas, pid_t pid) {
      const auto hay = [&](const std::string& texto) -> const std::string* {
        for (const auto& l : lineas) {
          if (l.find(texto) != std::string::npos) return &l;
        }
        return nullptr;
      };
      if (!hay("simulado: ")) return false;
      // In the middle of start-up: the copy is made, the big settings file still loads.
      if (c.momento == Momento::arranque) {
        ::kill(pid, c.senal);
        return true;
      }
      if (c.modo == Modo::terminal && !hay(" ultimo: ")) return false;
      if (c.modo == Modo::web) {
        const std::string* panel = hay("panel: ");
        if (!panel) return false;
        escondido = encender_motor(*panel);
      }
      if (c.modo == Modo::ventana) {
        // No line tells that the window is up: it is given ample time.
        if (!desde) desde = Reloj::now();
        if (Reloj::now() - *desde < std::chrono::seconds(4)) return false;
      }
      ::kill(pid, c.senal);
      if (c.momento == Momento::cierre) {
        // The close has begun by now, or soon will: the second request lands in it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid, c.senal);
      }
      return true;
    };
    const prueba::Salida s = prueba::ejecutar_programa(instalacion->programa(), args, e);

    ASSERT_TRUE(WIFEXITED(s.estado)) << (WIFSIGNALED(s.estado) ? WTERMSIG(s.estado) : -1);
    EXPECT_EQ(WEXITSTATUS(s.estado), 0);
    std::vector<std::string> parados;
    for (const auto& l : s.lineas) {
      if (empieza(l, "parado: ")) parados.push_back(l);
    }
    ASSERT_EQ(parados.size(), 1u) << ::testing::PrintToString(s.lineas);
    const std::string& parado = parados.front();
    if (c.modo == Modo::terminal) {
      if (c.momento != Momento::arranque) {
        EXPECT_THAT(parado, MatchesRegex("parado: sin fallos; enviados [0-9]+, retrasos [0-9]+, "
                                         "leidos [0-9]+"));
      }
    } else {
      EXPECT_THAT(parado, ::testing::StartsWith("parado: panel cerrado"));
    }
    if (c.modo == Modo::web && c.momento != Momento::arranque) {
      EXPECT_TRUE(escondido);
      EXPECT_EQ(parado, "parado: panel cerrado; mando devuelto");
    }
    EXPECT_THAT(contenido(tmp), ::testing::IsEmpty());
  }

  static Instalacion* instalacion;
};

Instalacion* Senales::instalacion = nullptr;

constexpr int SENALES[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr Momento MOMENTOS[] = {Momento::arranque, Momento::marcha, Momento::cierre};

TEST_F(Senales, TerminalYPanelWeb) {
  for (Modo modo : {Modo::terminal, Modo::web}) {
    for (int senal : SENALES) {
      for (Momento momento : MOMENTOS) correr({modo, senal, momento});
    }
  }
}

TEST_F(Senales, Ventana) {
  std::string motivo;
  const auto x = prueba::Xvfb::arrancar(motivo, {}, 1280, 800);
  if (!x) GTEST_SKIP() << motivo;
  for (int senal : SENALES) {
    for (Momento momento : MOMENTOS) correr({Modo::ventana, senal, momento}, x->display());
  }
}

// Waits for a line holding `texto`, then does `hacer` once.
std::function<bool(const std::vector<std::string>&, pid_t)> cuando_diga(
    std::string texto, std::function<void(pid_t)> hacer) {
  return [texto, hacer](const std::vector<std::string>& lineas, pid_t pid) {
    for (const auto& l : lineas) {
      if (l.find(texto) != std::string::npos) {
        hacer(pid);
        return true;
      }
    }
    return false;
  };
}

// A second program on the same data folder is refused with the holder's pid while the first
// runs, in any mode; once the first is killed outright the system has dropped its lock and a new
// one starts.
TEST(CarpetaDeDatos, UnProgramaPorCarpetaYElCerrojoSeVaConUnKill) {
  prueba::CarpetaTemporal datos("cerrojo");
  const std::string programa = std::string(QUORREL_BIN_DIR) + "/quorrel";
  const std::vector<std::string> args = {"--terminal", "--simulado", "--datos", datos.raiz.string()};
  std::vector<prueba::Salida> rechazados;
  prueba::Ejecucion primero;
  primero.guion = cuando_diga("mando: ", [&](pid_t pid) {
    prueba::Ejecucion segundo;
    segundo.con_errores = true;
    for (const auto& otros : {std::vector<std::string>{"--terminal", "--simulado"},
                              std::vector<std::string>{"--panel-web", "--sin-navegador"}}) {
      auto a = otros;
      a.insert(a.end(), {"--datos", datos.raiz.string()});
      auto r = prueba::ejecutar_programa(programa, a, segundo);
      r.lineas.push_back("pid " + std::to_string(pid));
      rechazados.push_back(std::move(r));
    }
    ::kill(pid, SIGKILL);
  });
  const prueba::Salida s = prueba::ejecutar_programa(programa, args, primero);
  ASSERT_TRUE(WIFSIGNALED(s.estado));
  ASSERT_EQ(rechazados.size(), 2u);
  for (const auto& r : rechazados) {
    ASSERT_TRUE(WIFEXITED(r.estado));
    EXPECT_EQ(WEXITSTATUS(r.estado), 1);
    const std::string pid = r.lineas.back().substr(4);
    ASSERT_GE(r.lineas.size(), 2u);
    EXPECT_EQ(r.lineas.front(),
              "quorrel: otro quorrel (pid " + pid + ") ya usa la carpeta de datos " +
                  datos.raiz.string() +
                  ". Ciérralo antes de abrir este, o usa --datos CARPETA para trabajar en otra.");
  }

  prueba::Ejecucion despues;
  despues.guion = cuando_diga("mando: ", [](pid_t pid) { ::kill(pid, SIGINT); });
  const prueba::Salida t = prueba::ejecutar_programa(programa, args, despues);
  ASSERT_TRUE(WIFEXITED(t.estado));
  EXPECT_EQ(WEXITSTATUS(t.estado), 0);
  EXPECT_THAT(t.lineas.back(), ::testing::StartsWith("parado: sin fallos"));
}

// What a killed demonstration left in the temporary folder is removed at the next start: only
// folders made by the program whose owner process is gone.
TEST(CarpetaDeDatos, LaSiguienteEjecucionBorraLasCopiasDeLasQueFueronMatadas) {
  prueba::CarpetaTemporal tmp("restos");
  const auto marcada = [&](const std::string& nombre, long pid) {
    fs::create_directories(tmp.raiz / nombre / "profiles");
    std::ofstream(tmp.raiz / nombre / "dueno.pid") << pid << '\n';
    std::ofstream(tmp.raiz / nombre / "profiles" / "ajustes.json") << "{}";
  };
  const pid_t muerto = ::fork();
  if (muerto == 0) ::_exit(0);
  ::waitpid(muerto, nullptr, 0);
  marcada("quorrel-simulado-muerto", muerto);
  marcada("quorrel-panel-muerto", muerto);
  marcada("quorrel-simulado-vivooo", ::getpid());
  fs::create_directories(tmp.raiz / "quorrel-simulado-ajenoo");  // no owner mark

  prueba::Ejecucion e;
  e.entorno = {{"TMPDIR", tmp.raiz.string()}};
  e.guion = cuando_diga("mando: ", [](pid_t pid) { ::kill(pid, SIGTERM); });
  const prueba::Salida s = prueba::ejecutar_programa(std::string(QUORREL_BIN_DIR) + "/quorrel",
                                                     {"--terminal", "--simulado"}, e);
  ASSERT_TRUE(WIFEXITED(s.estado));
  EXPECT_EQ(WEXITSTATUS(s.estado), 0);
  auto quedan = contenido(tmp.raiz);
  std::sort(quedan.begin(), quedan.end());
  EXPECT_EQ(quedan, (std::vector<std::string>{"quorrel-simulado-ajenoo", "quorrel-simulado-vivooo"}));
}

}  // namespace
}  // namespace quorrel
