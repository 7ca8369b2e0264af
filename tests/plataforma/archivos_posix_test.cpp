// Saving a user file keeps what the player set up around it: a link stays a link and its target
// gets the content, a file keeps its mode, a new file gets what the umask gives, a set-aside copy
// is no more readable than the file; and no temporary file is left anywhere.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "plataforma/archivos.hpp"

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

mode_t modo(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every name in the folders, to find leftovers.
std::vector<std::string> nombres(const std::vector<fs::path>& carpetas) {
  std::vector<std::string> out;
  for (const auto& c : carpetas) {
    for (const auto& e : fs::directory_iterator(c)) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GuardarArchivo, ConservaEnlaceModoYNoDejaRestos) {
  struct Caso {
    const char* nombre;
    // Prepares `profiles/ajustes.json` (and what it may lead to) under `raiz`.
    std::function<void(const fs::path& raiz)> preparar;
    fs::path donde_queda;  // the file that must hold the new content, from `raiz`
    mode_t modo_esperado;
    std::vector<std::string> nombres_esperados;  // in profiles/ and dotfiles/, sorted
  };
  const mode_t umask_prueba = 027;
  const std::vector<Caso> casos = {
      {"enlace relativo a otra carpeta",
       [](const fs::path& r) {
         escribir_atomico(r / "dotfiles" / "ajustes.json", "viejo");
         fs::permissions(r / "dotfiles" / "ajustes.json", fs::perms(0600));
         fs::create_symlink("../dotfiles/ajustes.json", r / "profiles" / "ajustes.json");
       },
       "dotfiles/ajustes.json", 0600, {"ajustes.json", "ajustes.json"}},
      {"enlace a un enlace, absoluto",
       [](const fs::path& r) {
         escribir_atomico(r / "dotfiles" / "real.json", "viejo");
         fs::create_symlink(r / "dotfiles" / "real.json", r / "dotfiles" / "medio.json");
         fs::create_symlink(r / "dotfiles" / "medio.json", r / "profiles" / "ajustes.json");
       },
       "dotfiles/real.json", 0666 & ~umask_prueba, {"ajustes.json", "medio.json", "real.json"}},
      {"enlace a un archivo que aun no existe",
       [](const fs::path& r) {
         fs::create_directories(r / "dotfiles");
         fs::create_symlink("../dotfiles/ajustes.json", r / "profiles" / "ajustes.json");
       },
       "dotfiles/ajustes.json", 0666 & ~umask_prueba, {"ajustes.json", "ajustes.json"}},
      {"archivo 0600",
       [](const fs::path& r) {
         escribir_atomico(r / "profiles" / "ajustes.json", "viejo");
         fs::permissions(r / "profiles" / "ajustes.json", fs::perms(0600));
       },
       "profiles/ajustes.json", 0600, {"ajustes.json"}},
      {"archivo 0664, más abierto que el umask",
       [](const fs::path& r) {
         escribir_atomico(r / "profiles" / "ajustes.json", "viejo");
         fs::permissions(r / "profiles" / "ajustes.json", fs::perms(0664));
       },
       "profiles/ajustes.json", 0664, {"ajustes.json"}},
      {"archivo nuevo", [](const fs::path&) {}, "profiles/ajustes.json", 0666 & ~umask_prueba,
       {"ajustes.json"}},
  };
  const mode_t antes = ::umask(umask_prueba);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::CarpetaTemporal carpeta("guardar");
    const fs::path& r = carpeta.raiz;
    fs::create_directories(r / "profiles");
    fs::create_directories(r / "dotfiles");
    c.preparar(r);
    const bool era_enlace = fs::is_symlink(r / "profiles" / "ajustes.json");

    escribir_atomico(r / "profiles" / "ajustes.json", "nuevo");

    EXPECT_EQ(fs::is_symlink(r / "profiles" / "ajustes.json"), era_enlace);
    EXPECT_EQ(leer_archivo(r / c.donde_queda).value_or(""), "nuevo");
    EXPECT_EQ(leer_archivo(r / "profiles" / "ajustes.json").value_or(""), "nuevo");
    EXPECT_EQ(modo(r / c.donde_queda), c.modo_esperado);
    EXPECT_EQ(nombres({r / "profiles", r / "dotfiles"}), c.nombres_esperados);
  }
  ::umask(antes);
}

TEST(GuardarArchivo, ApartarCopiaConElModoDelArchivo) {
  prueba::CarpetaTemporal carpeta("apartar");
  const fs::path archivo = carpeta.raiz / "armas.json";
  escribir_atomico(archivo, "{}");
  fs::permissions(archivo, fs::perms(0600));
  const fs::path copia = pruebas::disco().apartar(archivo, ".roto");
  EXPECT_EQ(copia, carpeta.raiz / "armas.json.roto");
  EXPECT_EQ(modo(copia), 0600u);
  EXPECT_EQ(leer_archivo(copia).value_or(""), "{}");
}

TEST(GuardarArchivo, UnBucleDeEnlacesFallaSinTocarNada) {
  prueba::CarpetaTemporal carpeta("bucle");
  const fs::path& r = carpeta.raiz;
  fs::create_symlink("b.json", r / "a.json");
  fs::create_symlink("a.json", r / "b.json");
  EXPECT_THROW(escribir_atomico(r / "a.json", "nuevo"), std::system_error);
  EXPECT_EQ(nombres({r}), (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_TRUE(fs::is_symlink(r / "a.json"));
}

// A save cut short through a link leaves its temporary file beside the target; the next load
// clears it there.
TEST(GuardarArchivo, LimpiarTemporalesJuntoAlDestinoDelEnlace) {
  prueba::CarpetaTemporal carpeta("restos");
  const fs::path& r = carpeta.raiz;
  fs::create_directories(r / "dotfiles");
  escribir_atomico(r / "dotfiles" / "ajustes.json", "{}");
  fs::create_symlink("dotfiles/ajustes.json", r / "ajustes.json");
  // A process id beyond the system's limit: a process that is gone.
  escribir_atomico(r / "dotfiles" / ".ajustes.json.tmp999999999_0", "cortado");
  EXPECT_EQ(pruebas::disco().limpiar_temporales(r / "ajustes.json"), 1u);
  EXPECT_EQ(nombres({r / "dotfiles"}), (std::vector<std::string>{"ajustes.json"}));
}

}  // namespace
}  // namespace quorrel
