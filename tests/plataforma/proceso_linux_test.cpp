// The process seams on Linux: the four stop signals counted, and private temporary folders whose
// leftovers are told from the folders of running processes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "apoyo/carpeta_temporal.hpp"
#include "plataforma/linux/carpetas_temporales_linux.hpp"
#include "plataforma/linux/senales_linux.hpp"

namespace quorrel::plataforma {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

TEST(SenalesLinux, CadaSenalDeParadaCuentaYSeNombra) {
  SenalesLinux senales;
  EXPECT_THROW(SenalesLinux(), std::logic_error);
  EXPECT_EQ(senales.pedidas(), 0);
  EXPECT_FALSE(senales.esperar(0, std::chrono::milliseconds(1)));
  int vistas = 0;
  for (const auto& [senal, nombre] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"},
                                      std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGQUIT, "SIGQUIT"}}) {
    ASSERT_EQ(::raise(senal), 0);
    EXPECT_TRUE(senales.esperar(vistas, std::chrono::seconds(10))) << nombre;
    EXPECT_EQ(senales.pedidas(), ++vistas) << nombre;
    EXPECT_EQ(senales.ultima(), nombre);
  }
}

// A process that has ended and been reaped: its id runs nothing.
long pid_muerto() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

fs::path carpeta_marcada(const fs::path& ruta, long pid) {
  fs::create_directories(ruta);
  std::ofstream(ruta / CarpetasTemporales::MARCA) << pid << '\n';
  return ruta;
}

class Temporales : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* antes = std::getenv("TMPDIR");
    if (antes) _antes = antes;
    ::setenv("TMPDIR", tmp.raiz.c_str(), 1);
  }
  void TearDown() override {
    if (_antes.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", _antes.c_str(), 1);
    }
  }
  prueba::CarpetaTemporal tmp{"temporales"};
  CarpetasTemporalesLinux temporales;

 private:
  std::string _antes;
};

TEST_F(Temporales, SeCreaPrivadaYMarcadaConSuDueno) {
  const fs::path c = temporales.crear("quorrel-prueba-");
  EXPECT_EQ(c.parent_path(), tmp.raiz);
  EXPECT_EQ(c.filename().string().size(), std::string("quorrel-prueba-").size() + 6);
  struct stat st {};
  ASSERT_EQ(::lstat(c.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream marca(c / CarpetasTemporales::MARCA);
  long pid = 0;
  marca >> pid;
  EXPECT_EQ(pid, ::getpid());
  // Its owner runs: it is no leftover.
  EXPECT_TRUE(temporales.abandonadas("quorrel-prueba-").empty());
}

TEST_F(Temporales, SoloSonRestosLasCarpetasPropiasCuyoDuenoYaNoEsta) {
  const fs::path muerta = carpeta_marcada(tmp.raiz / "quorrel-prueba-aaaaaa", pid_muerto());
  carpeta_marcada(tmp.raiz / "quorrel-prueba-vivaaa", ::getpid());
  fs::create_directories(tmp.raiz / "quorrel-prueba-sinmar");          // no mark: not ours
  carpeta_marcada(tmp.raiz / "quorrel-prueba-larguisimo", pid_muerto());  // not a name we make
  carpeta_marcada(tmp.raiz / "otra-cosa-bbbbbb", pid_muerto());
  std::ofstream(tmp.raiz / "quorrel-prueba-archiv") << "1\n";
  // A link with a leftover's name is never followed to what it points at.
  const fs::path fuera = carpeta_marcada(tmp.raiz / "fuera", pid_muerto());
  fs::create_directory_symlink(fuera, tmp.raiz / "quorrel-prueba-enlace");
  carpeta_marcada(tmp.raiz / "quorrel-prueba-mal000", 0);

  EXPECT_THAT(temporales.abandonadas("quorrel-prueba-"), ElementsAre(muerta));
}

TEST_F(Temporales, BorrarNoSigueLosEnlacesDeDentro) {
  const fs::path fuera = tmp.raiz / "del_jugador";
  fs::create_directories(fuera);
  std::ofstream(fuera / "ajustes.json") << "{}";
  const fs::path c = temporales.crear("quorrel-prueba-");
  fs::create_directories(c / "profiles");
  fs::create_directory_symlink(fuera, c / "profiles" / "enlace");
  EXPECT_FALSE(temporales.borrar(c));
  EXPECT_FALSE(fs::exists(c));
  EXPECT_TRUE(fs::exists(fuera / "ajustes.json"));
  EXPECT_FALSE(temporales.borrar(c));  // nothing left to remove is no error
}

}  // namespace
}  // namespace quorrel::plataforma
