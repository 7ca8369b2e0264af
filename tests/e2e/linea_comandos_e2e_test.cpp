// Every program's command line as a user meets it: --help, --version, a wrong flag, and the app
// started with no controller.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "apoyo/carpeta_temporal.hpp"
#include "mantenimiento/version_programa.hpp"

namespace {

using ::testing::Not;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Salida {
  std::string salida;
  std::string errores;
  int codigo = -1;
};

Salida correr(const std::string& programa, const std::string& argumentos) {
  quorrel::prueba::CarpetaTemporal tmp("linea_comandos");
  const auto errores = tmp.raiz / "errores.txt";
  // `timeout`: should a controller be plugged into the machine, the app would run until stopped.
  const std::string orden = "timeout -s INT 10 " + std::string(QUORREL_BIN_DIR) + "/" + programa +
                            " " + argumentos + " < /dev/null 2> '" + errores.string() + "'";
  Salida s;
  FILE* f = ::popen(orden.c_str(), "r");
  if (!f) return s;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.salida.append(buf, n);
  const int estado = ::pclose(f);
  s.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  std::ifstream e(errores);
  s.errores.assign(std::istreambuf_iterator<char>(e), {});
  return s;
}

class CadaPrograma : public ::testing::TestWithParam<const char*> {};

TEST_P(CadaPrograma, AyudaVersionYOpcionDesconocida) {
  const std::string programa = GetParam();
  Salida s = correr(programa, "--help");
  EXPECT_EQ(s.codigo, 0);
  EXPECT_EQ(s.errores, "");
  EXPECT_THAT(s.salida, StartsWith(programa + " " + std::string(quorrel::APP_VERSION) + ": "));
  EXPECT_THAT(s.salida, HasSubstr("\nuso: " + programa));
  EXPECT_THAT(s.salida, HasSubstr("\n  --version "));
  EXPECT_THAT(s.salida, HasSubstr("\ndatos: "));

  s = correr(programa, "--version");
  EXPECT_EQ(s.codigo, 0);
  EXPECT_EQ(s.salida, programa + " " + std::string(quorrel::APP_VERSION) + "\n");

  s = correr(programa, "--no-existe");
  EXPECT_EQ(s.codigo, 2);
  EXPECT_EQ(s.salida, "");
  EXPECT_THAT(s.errores, StartsWith(programa + ": opcion desconocida: --no-existe\n"));
}

INSTANTIATE_TEST_SUITE_P(Programas, CadaPrograma,
                         ::testing::Values("quorrel", "quorrel-sim", "desocultar", "quorrel-plantilla"));

TEST(Quorrel, SinMandoDiceComoProbarloYQueAccesoNecesita) {
  quorrel::prueba::CarpetaTemporal datos("sin_mando");
  const Salida s = correr("quorrel", "--terminal --datos '" + datos.raiz.string() + "'");
  EXPECT_EQ(s.codigo, 1);
  EXPECT_THAT(s.errores, HasSubstr("quorrel --simulado"));
  EXPECT_THAT(s.errores, HasSubstr("/dev/hidraw"));
  EXPECT_THAT(s.errores, HasSubstr("/dev/uhid"));
}

TEST(Quorrel, DatosQueNoEsUnaCarpetaEsUnErrorDeUso) {
  quorrel::prueba::CarpetaTemporal tmp("datos_archivo");
  std::ofstream(tmp.raiz / "archivo") << "x";
  const Salida s = correr("quorrel", "--simulado --datos '" + (tmp.raiz / "archivo").string() + "'");
  EXPECT_EQ(s.codigo, 2);
  EXPECT_THAT(s.errores, HasSubstr((tmp.raiz / "archivo").string() + " no es una carpeta"));
}

}  // namespace

#ifndef _WIN32
// Renaming the executable after the machine's serial is for Windows' task list; the installed
// Linux program keeps its name and does not offer the option.
TEST(Quorrel, SoloRenombrarNoSeOfreceEnLinux) {
  EXPECT_THAT(correr("quorrel", "--help").salida, Not(HasSubstr("--solo-renombrar")));
  const Salida s = correr("quorrel", "--solo-renombrar");
  EXPECT_EQ(s.codigo, 2);
  EXPECT_THAT(s.errores, HasSubstr("opcion desconocida: --solo-renombrar"));
}
#endif
