// A program killed (SIGKILL; TerminateProcess on Windows) at random moments while it saves all four
// user files over and over, 200 times (50 on Windows, where each saver is a new process, slow to
// start under wine): every file must still parse and hold either the content it had before the
// save that was cut or the content of that save, never a mix or a stump; and once the files are
// loaded again (as the next start does), no temporary file of the cut saves is left.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "almacen/ajustes.hpp"
#include "almacen/armas.hpp"
#include "almacen/perfiles.hpp"
#include "plataforma/archivos.hpp"
#include "motor/macros.hpp"

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/entorno.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr int MATANZAS = 50;
#else
constexpr int MATANZAS = 200;
#endif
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

// The saving process and the memory it shares with this one.
#ifdef _WIN32
// On Windows this same test program, started again with QUORREL_GUARDADOR set to the shared
// memory's name, the version to start from and the folder: it saves from before main and never
// reaches the tests.
constexpr const char* VARIABLE_GUARDADOR = "QUORREL_GUARDADOR";

const bool soy_guardador = [] {
  const char* pedido = std::getenv(VARIABLE_GUARDADOR);
  if (!pedido || !*pedido) return false;
  std::istringstream in(pedido);
  std::string nombre, carpeta;
  long desde = 0;
  in >> nombre >> desde;
  std::getline(in >> std::ws, carpeta);
  HANDLE m = ::OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, nombre.c_str());
  void* vista = m ? ::MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Progreso)) : nullptr;
  if (!vista) ::ExitProcess(3);
  guardar_sin_fin(*static_cast<Progreso*>(vista), fs::path(std::u8string(carpeta.begin(), carpeta.end())), desde);
}();

class Guardador {
 public:
  Guardador() {
    _nombre = "Local\\quorrel_guardado_matado_" + std::to_string(::GetCurrentProcessId());
    _memoria = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Progreso),
                                    _nombre.c_str());
    void* vista = _memoria ? ::MapViewOfFile(_memoria, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Progreso)) : nullptr;
    progreso = vista ? new (vista) Progreso{} : nullptr;
  }
  ~Guardador() {
    if (progreso) ::UnmapViewOfFile(progreso);
    if (_memoria) ::CloseHandle(_memoria);
  }
  bool empezar(const fs::path& carpeta, long desde) {
    const std::u8string c = carpeta.u8string();
    pruebas::poner_entorno(VARIABLE_GUARDADOR,
                           _nombre + " " + std::to_string(desde) + " " + std::string(c.begin(), c.end()));
    wchar_t yo[MAX_PATH];
    ::GetModuleFileNameW(nullptr, yo, MAX_PATH);
    std::wstring linea = L"\"" + std::wstring(yo) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const bool ok = ::CreateProcessW(yo, linea.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                     nullptr, &si, &pi);
    pruebas::quitar_entorno(VARIABLE_GUARDADOR);
    if (!ok) return false;
    ::CloseHandle(pi.hThread);
    _proceso = pi.hProcess;
    return true;
  }
  // Killed outright, as the task manager ends it; true once it is gone.
  bool matar() {
    const bool ok = ::TerminateProcess(_proceso, 9) && ::WaitForSingleObject(_proceso, 30000) == WAIT_OBJECT_0;
    DWORD codigo = 0;
    ::GetExitCodeProcess(_proceso, &codigo);
    ::CloseHandle(_proceso);
    return ok && codigo == 9;  // ended by the kill, not by a failure of its own
  }
  Progreso* progreso = nullptr;

 private:
  std::string _nombre;
  HANDLE _memoria = nullptr;
  HANDLE _proceso = nullptr;
};
#else
// On POSIX a fork of this process, through anonymous shared memory.
class Guardador {
 public:
  Guardador() {
    void* m = ::mmap(nullptr, sizeof(Progreso), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    progreso = m == MAP_FAILED ? nullptr : new (m) Progreso{};
  }
  ~Guardador() {
    if (progreso) ::munmap(progreso, sizeof(Progreso));
  }
  bool empezar(const fs::path& carpeta, long desde) {
    _hijo = ::fork();
    if (_hijo == 0) guardar_sin_fin(*progreso, carpeta, desde);
    return _hijo > 0;
  }
  bool matar() {
    int estado = 0;
    return ::kill(_hijo, SIGKILL) == 0 && ::waitpid(_hijo, &estado, 0) == _hijo && WIFSIGNALED(estado);
  }
  Progreso* progreso = nullptr;

 private:
  pid_t _hijo = -1;
};
#endif

TEST(GuardadoMatado, CadaArchivoQuedaEnteroConLoViejoOLoNuevo) {
  prueba::CarpetaTemporal tmp("guardado_matado");
  const fs::path carpeta = tmp.raiz / "profiles";
  Guardador guardador;
  ASSERT_NE(guardador.progreso, nullptr);
  Progreso* p = guardador.progreso;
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
    ASSERT_TRUE(guardador.empezar(carpeta, version));
    // Killed once it is under way, at a random point of its saves.
    const auto tope = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (p->guardados.load() < 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), tope) << "the saver never saved";
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(espera_us(azar)));
    ASSERT_TRUE(guardador.matar());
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
  // Kills that landed inside a save left its temporary file: the test did cut saves.
  std::cout << cortes << " of " << MATANZAS << " kills cut a save" << std::endl;
  EXPECT_GT(cortes, 0);
}

}  // namespace
}  // namespace quorrel
