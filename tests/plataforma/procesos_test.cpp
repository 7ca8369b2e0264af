#include "plataforma/linux/procesos_posix.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "../apoyo/hid_hide_falso.hpp"

namespace quorrel::plataforma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::CarpetaTemporal;
using prueba::leer_todo;
using ::testing::HasSubstr;

const std::string ARGUMENTOS_EN_CORCHETES = R"(for a in "$@"; do printf '[%s]' "$a"; done)";

fs::path guion(const fs::path& ruta, const std::string& cuerpo) {
  fs::create_directories(ruta.parent_path());
  std::ofstream(ruta) << "#!/bin/sh\n" << cuerpo << "\n";
  fs::permissions(ruta, fs::perms::owner_all);
  return ruta;
}

// Whether a process is gone (a zombie that nobody reaps counts as gone).
bool termino_proceso(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string linea;
  if (!std::getline(stat, linea)) return true;
  auto fin = linea.rfind(')');
  return fin != std::string::npos && fin + 2 < linea.size() && linea[fin + 2] == 'Z';
}

bool esperar_que(const std::function<bool()>& condicion, std::chrono::milliseconds tope = 10s) {
  const auto fin = std::chrono::steady_clock::now() + tope;
  while (!condicion()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

pid_t leer_pid(const fs::path& archivo) {
  pid_t pid = 0;
  std::ifstream(archivo) >> pid;
  return pid;
}

TEST(Ejecutar, CadaArgumentoLlegaEnteroSinShell) {
  CarpetaTemporal tmp("procesos");
  auto prog = guion(tmp.raiz / "con blancos" / "mi programa", ARGUMENTOS_EN_CORCHETES);
  auto r = ejecutar({prog.string(), "a b", "", "*", "$HOME;x", "'\"", "--dev-hide", "ñ\nx "}, 10s);
  EXPECT_FALSE(r.agotado);
  EXPECT_EQ(r.codigo, 0);
  EXPECT_EQ(r.salida, "[a b][][*][$HOME;x]['\"][--dev-hide][ñ\nx ]");
  EXPECT_EQ(r.errores, "");

  // A null cannot pass through exec: refused rather than cut short, for every way of starting.
  const std::string con_nulo("HID\\A\0B", 7);
  EXPECT_THROW(ejecutar({prog.string(), con_nulo}, 10s), std::invalid_argument);
  EXPECT_THROW(ProcesoConEntrada({prog.string(), con_nulo}), std::invalid_argument);
  EXPECT_THROW(lanzar_suelto({prog.string(), con_nulo}), std::invalid_argument);
  EXPECT_THROW(ejecutar({prog.string() + std::string(1, '\0') + "x"}, 10s), std::invalid_argument);
}

TEST(Ejecutar, SalidaYErroresGrandesALaVezYCodigoDeSalida) {
  // A megabyte to standard error before anything on standard output: a reader of one pipe only
  // would leave the program stuck on a full pipe.
  auto r = ejecutar({"sh", "-c",
                     "head -c 1000000 /dev/zero | tr '\\0' e >&2; "
                     "head -c 1000000 /dev/zero | tr '\\0' s; echo fin >&2; exit 7"},
                    60s);
  EXPECT_FALSE(r.agotado);
  EXPECT_EQ(r.codigo, 7);
  EXPECT_EQ(r.salida, std::string(1000000, 's'));
  EXPECT_EQ(r.errores, std::string(1000000, 'e') + "fin\n");

  EXPECT_EQ(ejecutar({"sh", "-c", "kill -TERM $$"}, 10s).codigo, 128 + SIGTERM);
  EXPECT_EQ(ejecutar({"true"}, 10s).codigo, 0);  // found on PATH
}

TEST(Ejecutar, ElErrorDelSistemaCuandoNoArranca) {
  CarpetaTemporal tmp("procesos");
  auto no_ejecutable = tmp.raiz / "datos";
  std::ofstream(no_ejecutable) << "#!/bin/sh\n";
  struct Caso {
    std::string programa;
    int error;
  };
  const Caso casos[] = {
      {(tmp.raiz / "no existe").string(), ENOENT},
      {no_ejecutable.string(), EACCES},
      {"quorrel-programa-que-no-existe", ENOENT},
  };
  for (const auto& c : casos) {
    try {
      ejecutar({c.programa, "x"}, 10s);
      FAIL() << c.programa;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error) << c.programa;
      EXPECT_THAT(e.what(), HasSubstr(std::strerror(c.error)));
      EXPECT_THAT(e.what(), HasSubstr(c.programa));
    }
  }
  EXPECT_THROW(ejecutar({}, 1s), std::invalid_argument);
}

TEST(Ejecutar, AlLimiteMataAlGrupoEntero) {
  CarpetaTemporal tmp("procesos");
  const auto pidfile = tmp.raiz / "nieto";
  const auto inicio = std::chrono::steady_clock::now();
  // The grandchild keeps the output pipes; killing only the program would leave it running.
  auto r = ejecutar({"sh", "-c", "sleep 60 & echo $! > \"$0\"; echo antes; wait", pidfile.string()},
                    1500ms);
  EXPECT_TRUE(r.agotado);
  EXPECT_EQ(r.salida, "antes\n");
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 30s);
  pid_t nieto = leer_pid(pidfile);
  ASSERT_GT(nieto, 0);
  EXPECT_TRUE(esperar_que([&] { return termino_proceso(nieto); }));

  // A program that closes its output and keeps running is stopped all the same.
  r = ejecutar({"sh", "-c", "exec >&- 2>&-; sleep 60"}, 500ms);
  EXPECT_TRUE(r.agotado);
}

TEST(Ejecutar, NoEsperaALosDescendientesCuandoElProgramaTermina) {
  CarpetaTemporal tmp("procesos");
  const auto pidfile = tmp.raiz / "nieto";
  const auto inicio = std::chrono::steady_clock::now();
  auto r = ejecutar({"sh", "-c", "sleep 60 & echo $! > \"$0\"; echo hecho", pidfile.string()}, 60s);
  EXPECT_FALSE(r.agotado);
  EXPECT_EQ(r.codigo, 0);
  EXPECT_EQ(r.salida, "hecho\n");
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 30s);
  if (pid_t nieto = leer_pid(pidfile); nieto > 0) ::kill(nieto, SIGKILL);
}

TEST(ProcesoConEntrada, LineasPorLaEntradaYFinAlCerrarla) {
  CarpetaTemporal tmp("procesos");
  const auto destino = tmp.raiz / "recibido";
  ProcesoConEntrada p({"sh", "-c", "while IFS= read -r l; do printf '%s\\n' \"$l\" >> \"$0\"; done",
                       destino.string()});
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
  ProcesoConEntrada p({"sleep", "60"});
  // The pipe fills and the write gives up at its limit instead of blocking.
  EXPECT_FALSE(p.escribir_linea(std::string(1 << 20, 'x'), 200ms));
  const pid_t pid = p.pid();
  p.detener(100ms);  // ignores its closed input: killed
  EXPECT_TRUE(p.termino());
  EXPECT_TRUE(termino_proceso(pid));
}

TEST(ProcesoConEntrada, EscribirAUnHijoQueYaTerminoNoMataAEsteProceso) {
  ProcesoConEntrada p({"true"});
  ASSERT_TRUE(esperar_que([&] { return p.termino(); }));
  EXPECT_FALSE(p.escribir_linea("nadie lee"));  // EPIPE, and no SIGPIPE
  EXPECT_FALSE(p.escribir_linea("otra vez"));
  EXPECT_THROW(ProcesoConEntrada({"/no/existe"}), std::system_error);
}

TEST(Lanzar, SueltoYAbrirUrlConLaDireccionComoUnArgumento) {
  CarpetaTemporal tmp("procesos");
  const auto destino = tmp.raiz / "argumentos";
  auto prog = guion(tmp.raiz / "abridor",
                    ARGUMENTOS_EN_CORCHETES + " > \"" + destino.string() + ".tmp\"; mv \"" +
                        destino.string() + ".tmp\" \"" + destino.string() + "\"");
  const std::string url = "https://quorrel.app/descargas?v=1&x=a b;c";
  lanzar_suelto({prog.string(), url});
  ASSERT_TRUE(esperar_que([&] { return fs::exists(destino); }));
  EXPECT_EQ(leer_todo(destino), "[" + url + "]");
  EXPECT_THROW(lanzar_suelto({(tmp.raiz / "no existe").string()}), std::system_error);

  // The desktop's opener, found on PATH like any program.
  fs::remove(destino);
  fs::create_directories(tmp.raiz / "bin");
  fs::copy_file(prog, tmp.raiz / "bin" / "xdg-open");
  const std::string path_antes = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((tmp.raiz / "bin").string() + ":" + path_antes).c_str(), 1);
  abrir_url(url);
  ::setenv("PATH", path_antes.c_str(), 1);
  ASSERT_TRUE(esperar_que([&] { return fs::exists(destino); }));
  EXPECT_EQ(leer_todo(destino), "[" + url + "]");
  EXPECT_THROW(abrir_url("--help"), std::invalid_argument);
  EXPECT_THROW(abrir_url(""), std::invalid_argument);
}

}  // namespace
}  // namespace quorrel::plataforma
