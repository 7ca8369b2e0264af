// The store's errors on Windows' own files, which have no permission modes: a read-only file, and
// a file held open without sharing by another program (a cloud folder's client, an antivirus).
// Each error reaches the caller or the warning with its cause, and the user's file stays whole.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "almacen/armas.hpp"
#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Another program's handle on the file, shared with nobody, while it lives.
class Bloqueo {
 public:
  explicit Bloqueo(const fs::path& ruta)
      : _h(::CreateFileW(ruta.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Bloqueo() { soltar(); }
  Bloqueo(const Bloqueo&) = delete;
  Bloqueo& operator=(const Bloqueo&) = delete;
  bool tomado() const { return _h != INVALID_HANDLE_VALUE; }
  void soltar() {
    if (tomado()) ::CloseHandle(_h);
    _h = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE _h;
};

class ArchivosWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    TablaArmas t;
    t.poner("Fusil", PerfilArma{.vertical = 0.4});
    armas::guardar(pruebas::disco(), t, ruta);
    original = *leer_archivo(ruta);
  }
  // The files in the folder: a failed save leaves no temporary behind.
  std::size_t entradas() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.raiz)) ++n;
    return n;
  }

  prueba::CarpetaTemporal tmp{"archivos_windows"};
  fs::path ruta = tmp.raiz / "armas.json";
  std::string original;
};

TEST_F(ArchivosWindows, UnArchivoDeSoloLecturaSeLeePeroNoSeReemplaza) {
  ASSERT_TRUE(::SetFileAttributesW(ruta.c_str(), FILE_ATTRIBUTE_READONLY));
  ::testing::internal::CaptureStdout();
  TablaArmas t = armas::cargar(pruebas::disco(), ruta);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(t.size(), 1u);
  t.poner("Otra", PerfilArma{});
  try {
    armas::guardar(pruebas::disco(), t, ruta);
    ADD_FAILURE() << "se reemplazó un archivo de solo lectura";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::permission_denied) << e.what();
  }
  ::SetFileAttributesW(ruta.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(*leer_archivo(ruta), original);
  EXPECT_EQ(entradas(), 1u);
}

TEST_F(ArchivosWindows, UnArchivoQueOtroTieneAbiertoAvisaConLaCausaYNoSePierde) {
  Bloqueo otro(ruta);
  ASSERT_TRUE(otro.tomado());
  ::testing::internal::CaptureStdout();
  const TablaArmas leida = armas::cargar(pruebas::disco(), ruta);
  const std::string aviso = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(leida.empty());
  EXPECT_THAT(aviso, HasSubstr("AVISO: no se pudo leer "));
  EXPECT_THAT(aviso, HasSubstr("armas.json (" + std::make_error_code(std::errc::device_or_resource_busy).message() +
                               "); se empieza sin armas"));
  // A save while it is held fails to the caller and replaces nothing.
  TablaArmas t;
  t.poner("Nueva", PerfilArma{});
  EXPECT_THROW(armas::guardar(pruebas::disco(), t, ruta), std::system_error);
  otro.soltar();
  EXPECT_EQ(*leer_archivo(ruta), original);
  EXPECT_EQ(entradas(), 1u);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(armas::cargar(pruebas::disco(), ruta).size(), 1u);  // once let go, it reads again
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace quorrel
