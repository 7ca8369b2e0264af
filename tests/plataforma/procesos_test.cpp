// The process seam on this system's backend, with a child program of our own (hijo_pruebas):
// arguments whole, both pipes read at once, exit codes, the time limit killing everything the
// program started, detached programs. A child fed through its standard input is POSIX's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/entorno.hpp"
#include "apoyo/programa.hpp"
#ifdef _WIN32
#include "plataforma/windows/plataforma_windows.hpp"
#else
#include "plataforma/linux/procesos_posix.hpp"
#endif

namespace quorrel::plataforma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::CarpetaTemporal;
using ::testing::HasSubstr;

const std::string HIJO = QUORREL_HIJO_PRUEBAS;

Procesos& procesos() {
#ifdef _WIN32
  static const auto p = procesos_windows();
#else
  static const auto p = procesos_posix();
#endif
  return *p;
}

std::string leer_todo(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Whether a process is gone (on POSIX a zombie that nobody reaps counts as gone).
bool termino_proceso(long pid) {
#ifdef _WIN32
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  const bool fin = ::WaitForSingleObject(h, 0) != WAIT_TIMEOUT;
  ::CloseHandle(h);
  return fin;
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string linea;
  if (!std::getline(stat, linea)) return true;
  auto fin = linea.rfind(')');
  return fin != std::string::npos && fin + 2 < linea.size() && linea[fin + 2] == 'Z';
#endif
}

void matar_proceso(long pid) {
#ifdef _WIN32
  if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
    ::TerminateProcess(h, 1);
    ::CloseHandle(h);
  }
#else
  ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

bool esperar_que(const std::function<bool()>& condicion, std::chrono::milliseconds tope = 10s) {
  const auto fin = std::chrono::steady_clock::now() + tope;
  while (!condicion()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The child copied into `carpeta` (under its own name, so that it still acts as itself).
fs::path copia_del_hijo(const fs::path& carpeta, const std::string& nombre = fs::path(HIJO).filename().string()) {
  fs::create_directories(carpeta);
  fs::copy_file(HIJO, carpeta / nombre);
  return carpeta / nombre;
}

TEST(Ejecutar, CadaArgumentoLlegaEnteroSinShell) {
  CarpetaTemporal tmp("procesos");
  const auto prog = copia_del_hijo(tmp.raiz / "con blancos");
  const std::vector<std::string> raros = {"a b", "", "*", "$HOME;x", "'\"", "--dev-hide", "ñ\nx ",
                                          "comillas \"dentro\"", "barras\\\\", "a\\\"b", "Ñandú & | < > %PATH%"};
  std::vector<std::string> argv = {prog.string(), "corchetes"};
  argv.insert(argv.end(), raros.begin(), raros.end());
  const auto r = procesos().ejecutar(argv, 30s);
  EXPECT_FALSE(r.agotado);
  EXPECT_EQ(r.codigo, 0);
  std::string esperado;
  for (const auto& a : raros) esperado += "[" + a + "]";
  EXPECT_EQ(r.salida, esperado);
  EXPECT_EQ(r.errores, "");

  // A null cannot reach the program: refused rather than cut short, for every way of starting.
  const std::string con_nulo("HID\\A\0B", 7);
  EXPECT_THROW(procesos().ejecutar({prog.string(), con_nulo}, 10s), std::invalid_argument);
  EXPECT_THROW(procesos().lanzar_suelto({prog.string(), con_nulo}), std::invalid_argument);
  EXPECT_THROW(procesos().ejecutar({prog.string() + std::string(1, '\0') + "x"}, 10s), std::invalid_argument);
  EXPECT_THROW(procesos().ejecutar({}, 1s), std::invalid_argument);
}

TEST(Ejecutar, SalidaYErroresGrandesALaVezYCodigoDeSalida) {
  // A megabyte to standard error before anything on standard output: a reader of one pipe only
  // would leave the program stuck on a full pipe.
  auto r = procesos().ejecutar({HIJO, "mucho", "1000000"}, 60s);
  EXPECT_FALSE(r.agotado);
  EXPECT_EQ(r.codigo, 7);
  EXPECT_EQ(r.salida, std::string(1000000, 's'));
  EXPECT_EQ(r.errores, std::string(1000000, 'e') + "fin\n");

  r = procesos().ejecutar({HIJO, "salir", "3", "mal"}, 10s);
  EXPECT_EQ(r.codigo, 3);
  EXPECT_EQ(r.errores, "mal");
#ifndef _WIN32
  EXPECT_EQ(procesos().ejecutar({"sh", "-c", "kill -TERM $$"}, 10s).codigo, 128 + SIGTERM);
  EXPECT_EQ(procesos().ejecutar({"true"}, 10s).codigo, 0);  // found on PATH
#endif
}

TEST(Ejecutar, ElErrorDelSistemaCuandoNoArranca) {
  CarpetaTemporal tmp("procesos");
  auto no_ejecutable = tmp.raiz / "datos";
  std::ofstream(no_ejecutable) << "#!/bin/sh\n";
  struct Caso {
    std::string programa;
    std::optional<std::errc> error;  // where the systems give the same portable error
  };
  const Caso casos[] = {
      {(tmp.raiz / "no existe").string(), std::errc::no_such_file_or_directory},
      {"quorrel-programa-que-no-existe", std::errc::no_such_file_or_directory},
#ifdef _WIN32
      {no_ejecutable.string(), std::nullopt},  // not a program: the system's own "bad format"
#else
      {no_ejecutable.string(), std::errc::permission_denied},
#endif
  };
  for (const auto& c : casos) {
    try {
      procesos().ejecutar({c.programa, "x"}, 10s);
      ADD_FAILURE() << c.programa;
    } catch (const std::system_error& e) {
      if (c.error) {
        EXPECT_EQ(e.code(), *c.error) << c.programa << ": " << e.what();
        EXPECT_THAT(e.what(), HasSubstr(std::make_error_code(*c.error).message()));
      }
      EXPECT_THAT(e.what(), HasSubstr(c.programa));
    }
  }
  EXPECT_THROW(procesos().lanzar_suelto({(tmp.raiz / "no existe").string()}), std::system_error);
}

TEST(Ejecutar, AlLimiteMuereConTodoLoQueEmpezo) {
  const auto inicio = std::chrono::steady_clock::now();
  // The grandchild outlives the program unless the limit ends it too.
  auto r = procesos().ejecutar({HIJO, "nieto", "60000"}, 1500ms);
  EXPECT_TRUE(r.agotado);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 30s);
  const long nieto = std::atol(r.salida.c_str());
  ASSERT_GT(nieto, 0) << r.salida;
  EXPECT_TRUE(esperar_que([&] { return termino_proceso(nieto); }));

  // A program that closes its output and keeps running is stopped all the same.
  r = procesos().ejecutar({HIJO, "sin_salida", "60000"}, 500ms);
  EXPECT_TRUE(r.agotado);
}

TEST(Ejecutar, NoEsperaALosDescendientesCuandoElProgramaTermina) {
  const auto inicio = std::chrono::steady_clock::now();
  const auto r = procesos().ejecutar({HIJO, "suelta", "60000"}, 60s);
  EXPECT_FALSE(r.agotado);
  EXPECT_EQ(r.codigo, 0);
  EXPECT_THAT(r.salida, ::testing::EndsWith("\nhecho\n"));
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 30s);
  if (const long nieto = std::atol(r.salida.c_str()); nieto > 0) matar_proceso(nieto);
}

TEST(Lanzar, SueltoYAbrirUrlConLaDireccionComoUnArgumento) {
  CarpetaTemporal tmp("procesos");
  const auto destino = tmp.raiz / "argumentos";
  const std::string url = "https://quorrel.app/descargas?v=1&x=a b;c";
  procesos().lanzar_suelto({HIJO, "guardar", destino.string(), url});
  ASSERT_TRUE(esperar_que([&] { return fs::exists(destino); }));
  EXPECT_EQ(leer_todo(destino), "[" + url + "]");
  EXPECT_THROW(procesos().abrir_url("--help"), std::invalid_argument);
  EXPECT_THROW(procesos().abrir_url(""), std::invalid_argument);
#ifndef _WIN32
  // The desktop's opener, found on PATH like any program: the child under its name.
  fs::remove(destino);
  copia_del_hijo(tmp.raiz / "bin", "xdg-open");
  const std::string path_antes = std::getenv("PATH") ? std::getenv("PATH") : "";
  pruebas::poner_entorno("PATH", (tmp.raiz / "bin").string() + ":" + path_antes);
  pruebas::poner_entorno("QUORREL_HIJO_DESTINO", destino.string());
  procesos().abrir_url(url);
  pruebas::poner_entorno("PATH", path_antes);
  ASSERT_TRUE(esperar_que([&] { return fs::exists(destino); }));
  EXPECT_EQ(leer_todo(destino), "[" + url + "]");
#endif
}

#ifdef _WIN32
// The job object: when the program that started children ends in any way, killed included,
// they end with it (the system closes its handle of the job).
TEST(Ejecutar, LosHijosMuerenConElProgramaQueLosEmpezo) {
  CarpetaTemporal tmp("procesos");
  const fs::path pids = tmp.raiz / "pids";
  std::vector<long> descendientes;
  std::vector<bool> terminados;
  prueba::Ejecucion e;
  // Checked here, while the helper's own job (which ends everything once the run is over) still
  // lets them live.
  e.guion = [&](const std::vector<std::string>&, const prueba::Hijo& abuelo) {
    std::ifstream f(pids);
    descendientes.clear();
    for (long p; f >> p;) descendientes.push_back(p);
    if (descendientes.size() < 2) return false;
    abuelo.matar();
    for (const long p : descendientes) terminados.push_back(esperar_que([&] { return termino_proceso(p); }));
    return true;
  };
  const auto s = prueba::ejecutar_programa(HIJO, {"abuelo", pids.string(), "60000"}, e);
  EXPECT_TRUE(s.matado);
  ASSERT_EQ(descendientes.size(), 2u);
  EXPECT_EQ(terminados, std::vector<bool>(2, true));
}
#else
TEST(ProcesoConEntrada, LineasPorLaEntradaYFinAlCerrarla) {
  CarpetaTemporal tmp("procesos");
  const auto destino = tmp.raiz / "recibido";
  ProcesoConEntrada p({HIJO, "copiar", destino.string()});
  EXPECT_TRUE(p.escribir_linea(R"({"x": 1, "texto": "a b"})"));
  EXPECT_TRUE(p.escribir_linea("segunda"));
  EXPECT_FALSE(p.termino());
  p.detener(10s);  // ends by itself once its input closes
  EXPECT_TRUE(p.termino());
  EXPECT_EQ(leer_todo(destino), "{\"x\": 1, \"texto\": \"a b\"}\nsegunda\n");
  EXPECT_FALSE(p.escribir_linea("tarde"));
  p.detener(0ms);
}

TEST(ProcesoConEntrada, HijoQueNoLeeNiTermina) {
  ProcesoConEntrada p({HIJO, "dormir", "60000"});
  // The pipe fills and the write gives up at its limit instead of blocking.
  EXPECT_FALSE(p.escribir_linea(std::string(1 << 20, 'x'), 200ms));
  const pid_t pid = p.pid();
  p.detener(100ms);  // ignores its closed input: killed
  EXPECT_TRUE(p.termino());
  EXPECT_TRUE(termino_proceso(pid));
}

TEST(ProcesoConEntrada, EscribirAUnHijoQueYaTerminoNoMataAEsteProceso) {
  ProcesoConEntrada p({HIJO, "dormir", "0"});
  ASSERT_TRUE(esperar_que([&] { return p.termino(); }));
  EXPECT_FALSE(p.escribir_linea("nadie lee"));  // EPIPE, and no SIGPIPE
  EXPECT_FALSE(p.escribir_linea("otra vez"));
  EXPECT_THROW(ProcesoConEntrada({"/no/existe"}), std::system_error);
  const std::string con_nulo("HID\\A\0B", 7);
  EXPECT_THROW(ProcesoConEntrada({HIJO, con_nulo}), std::invalid_argument);
}
#endif

}  // namespace
}  // namespace quorrel::plataforma
