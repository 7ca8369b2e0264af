// A program killed (SIGKILL) at random moments while it saves all four user files over and over,
// 200 times: every file must still parse and hold either the content it had before the save that
// was cut or the content of that save, never a mix or a stump; and once the files are loaded again
// (as the next start does), no temporary file of the cut saves is left.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "almacen/ajustes.hpp"
#include "almacen/armas.hpp"
#include "almacen/perfiles.hpp"
#include "plataforma/archivos.hpp"
#include "motor/macros.hpp"

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

constexpr int MATANZAS = 200;
constexpr int ARCHIVOS = 4;  // ajustes, macros, armas, perfiles

// What the saving process tells its parent through shared memory: for each file, the version it
// is writing now and the last version it finished writing.
struct Progreso {
  std::atomic<long> en_curso[ARCHIVOS];
  std::atomic<long> hecho[ARCHIVOS];
  std::atomic<long> guardados;
};

// Version v of each file, told apart by one number inside.
EngineConfig ajustes_v(long v) {
  EngineConfig c;
  c.recoil_ai_rafagas = static_cast<int>(v);
  return c;
}
TablaMacros macros_v(long v) {
  return TablaMacros::desde_json(
      Json::parse(R"({"M": {"steps": [["CROSS", 10, 0]], "desc": ")" + std::to_string(v) + "\"}}"));
}
TablaArmas armas_v(long v) {
  TablaArmas t;
  PerfilArma p;
  p.ai_rafagas = static_cast<int>(v);
  p.ai_curva_v.assign(60, 0.25);  // a file of some size, so a cut save would show
  t.poner("Fusil", p);
  return t;
}
perfiles::TablaPerfiles perfiles_v(long v) {
  perfiles::TablaPerfiles t = Json::object();
  t["P"] = perfiles::desde_config(ajustes_v(v));
  return t;
}

// The version a file holds as its loader reads it; -1 when it does not load cleanly.
long version_en_disco(int archivo, const fs::path& carpeta) {
  ::testing::internal::CaptureStdout();
  long v = -1;
  switch (archivo) {
    case 0: v = ajustes::cargar(pruebas::disco(), carpeta / "ajustes.json").recoil_ai_rafagas; break;
    case 1: {
      const auto t = macros::cargar(pruebas::disco(), carpeta / "macros.json", std::nullopt);
      if (const auto* d = t.buscar("M")) v = std::stol(d->desc());
      break;
    }
    case 2: {
      const auto t = armas::cargar(pruebas::disco(), carpeta / "armas.json");
      if (const auto* p = t.buscar("Fusil")) v = p->ai_rafagas;
      break;
    }
    case 3: {
      const auto t = perfiles::cargar(pruebas::disco(), carpeta / "perfiles.json", std::nullopt);
      if (t.contains("P")) v = static_cast<long>(t["P"]["recoil_ai_rafagas"].get<double>());
      break;
    }
  }
  const std::string avisos = ::testing::internal::GetCapturedStdout();
  return avisos.empty() ? v : -1;
}

// Temporary files of saves beside the user files.
int temporales(const fs::path& carpeta) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(carpeta, ec)) {
    n += e.path().filename().string().find(".tmp") != std::string::npos;
  }
  return n;
}

// The saving program: saves every file with ever newer versions until it is killed.
[[noreturn]] void guardar_sin_fin(Progreso& p, const fs::path& carpeta, long desde) {
  for (long v = desde;; ++v) {
    for (int a = 0; a < ARCHIVOS; ++a) {
      p.en_curso[a].store(v);
      switch (a) {
        case 0: ajustes::guardar(pruebas::disco(), ajustes_v(v), carpeta / "ajustes.json"); break;
        case 1: macros::guardar(pruebas::disco(), macros_v(v), carpeta / "macros.json"); break;
        case 2: armas::guardar(pruebas::disco(), armas_v(v), carpeta / "armas.json"); break;
        case 3: perfiles::guardar(pruebas::disco(), perfiles_v(v), carpeta / "perfiles.json"); break;
      }
      p.hecho[a].store(v);
      p.guardados.fetch_add(1);
    }
  }
}

TEST(GuardadoMatado, CadaArchivoQuedaEnteroConLoViejoOLoNuevo) {
  prueba::CarpetaTemporal tmp("guardado_matado");
  const fs::path carpeta = tmp.raiz / "profiles";
  void* memoria = ::mmap(nullptr, sizeof(Progreso), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memoria, MAP_FAILED);
  auto* p = new (memoria) Progreso{};
  std::mt19937 azar(20261221);
  std::uniform_int_distribution<int> espera_us(0, 4000);
  long version = 1;
  int cortes = 0;  // kills that left a temporary file behind
  for (int m = 0; m < MATANZAS; ++m) {
    for (int a = 0; a < ARCHIVOS; ++a) {
      p->en_curso[a].store(-1);
      p->hecho[a].store(m == 0 ? -1 : version_en_disco(a, carpeta));
    }
    p->guardados.store(0);
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) guardar_sin_fin(*p, carpeta, version);
    // Killed once it is under way, at a random point of its saves.
    while (p->guardados.load() < 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
    std::this_thread::sleep_for(std::chrono::microseconds(espera_us(azar)));
    ASSERT_EQ(::kill(hijo, SIGKILL), 0);
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFSIGNALED(estado));
    cortes += temporales(carpeta) > 0;
    for (int a = 0; a < ARCHIVOS; ++a) {
      const long en_disco = version_en_disco(a, carpeta);
      const long antes = p->hecho[a].load(), cortado = p->en_curso[a].load();
      EXPECT_TRUE(en_disco == antes || en_disco == cortado)
          << "kill " << m << ", file " << a << ": holds version " << en_disco << ", expected "
          << antes << " or " << cortado;
      version = std::max(version, std::max(antes, cortado) + 1);
    }
    // Loading is what the next start does first: the cut saves' temporary files are gone.
    EXPECT_EQ(temporales(carpeta), 0) << "kill " << m;
  }
  ::munmap(memoria, sizeof(Progreso));
  // Kills that landed inside a save left its temporary file: the test did cut saves.
  std::cout << cortes << " of " << MATANZAS << " kills cut a save" << std::endl;
  EXPECT_GT(cortes, 0);
}

}  // namespace
}  // namespace quorrel
