// Every program's command line as a user meets it: --help, --version, a wrong flag, and the app
// started with no controller.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/programa.hpp"
#include "mantenimiento/version_programa.hpp"

namespace {

using ::testing::Not;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using quorrel::prueba::Salida;

Salida correr(const std::string& programa, std::vector<std::string> argumentos) {
  quorrel::prueba::Ejecucion e;
  e.errores_aparte = true;
  // Should a controller be plugged into the machine, the app would run until stopped.
  const auto tarde = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  e.guion = [tarde](const std::vector<std::string>&, const quorrel::prueba::Hijo& h) {
    if (std::chrono::steady_clock::now() < tarde) return false;
    h.parar();
    return true;
  };
  return quorrel::prueba::ejecutar_programa(quorrel::prueba::programa_construido(programa),
                                            std::move(argumentos), e);
}

class CadaPrograma : public ::testing::TestWithParam<const char*> {};

TEST_P(CadaPrograma, AyudaVersionYOpcionDesconocida) {
  const std::string programa = GetParam();
  Salida s = correr(programa, {"--help"});
  EXPECT_EQ(s.codigo, 0);
  EXPECT_EQ(s.errores, "");
  EXPECT_THAT(s.salida, StartsWith(programa + " " + std::string(quorrel::APP_VERSION) + ": "));
  EXPECT_THAT(s.salida, HasSubstr("\nuso: " + programa));
  EXPECT_THAT(s.salida, HasSubstr("\n  --version "));
  EXPECT_THAT(s.salida, HasSubstr("\ndatos: "));

  s = correr(programa, {"--version"});
  EXPECT_EQ(s.codigo, 0);
  EXPECT_EQ(s.salida, programa + " " + std::string(quorrel::APP_VERSION) + "\n");

  s = correr(programa, {"--no-existe"});
  EXPECT_EQ(s.codigo, 2);
  EXPECT_EQ(s.salida, "");
  EXPECT_THAT(s.errores, StartsWith(programa + ": opcion desconocida: --no-existe\n"));
}

INSTANTIATE_TEST_SUITE_P(Programas, CadaPrograma,
                         ::testing::Values("quorrel", "quorrel-sim", "desocultar", "quorrel-plantilla"));

TEST(Quorrel, SinMandoDiceComoProbarloYQueAccesoNecesita) {
  quorrel::prueba::CarpetaTemporal datos("sin_mando");
  const Salida s = correr("quorrel", {"--terminal", "--datos", datos.raiz.string()});
  EXPECT_EQ(s.codigo, 1);
  EXPECT_THAT(s.errores, HasSubstr("quorrel --simulado"));
  // What this system needs for a real controller, and nothing of the other's.
#ifndef _WIN32
  EXPECT_THAT(s.errores, HasSubstr("/dev/hidraw"));
  EXPECT_THAT(s.errores, HasSubstr("quorrel-servicio"));
  EXPECT_THAT(s.errores, Not(HasSubstr("ViGEmBus")));
#else
  EXPECT_THAT(s.errores, HasSubstr("ViGEmBus"));
  EXPECT_THAT(s.errores, HasSubstr("HidHide"));
  EXPECT_THAT(s.errores, Not(HasSubstr("/dev/")));
#endif
}

TEST(Quorrel, DatosQueNoEsUnaCarpetaEsUnErrorDeUso) {
  quorrel::prueba::CarpetaTemporal tmp("datos_archivo");
  std::ofstream(tmp.raiz / "archivo") << "x";
  const Salida s = correr("quorrel", {"--simulado", "--datos", (tmp.raiz / "archivo").string()});
  EXPECT_EQ(s.codigo, 2);
  EXPECT_THAT(s.errores, HasSubstr((tmp.raiz / "archivo").string() + " no es una carpeta"));
}

}  // namespace

#ifndef _WIN32
// Renaming the executable after the machine's serial is for Windows' task list; the installed
// Linux program keeps its name and does not offer the option.
TEST(Quorrel, SoloRenombrarNoSeOfreceEnLinux) {
  EXPECT_THAT(correr("quorrel", {"--help"}).salida, Not(HasSubstr("--solo-renombrar")));
  const Salida s = correr("quorrel", {"--solo-renombrar"});
  EXPECT_EQ(s.codigo, 2);
  EXPECT_THAT(s.errores, HasSubstr("opcion desconocida: --solo-renombrar"));
}
#endif
