#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "almacen/rutas.hpp"

#include "../apoyo/carpeta_temporal.hpp"
#include "apoyo/entorno.hpp"
#include "apoyo/plataforma_pruebas.hpp"
#include "comun/rutas_utf8.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

class Rutas : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(raiz / "bin");
    exe = raiz / "bin" / "quorrel";
  }
  void TearDown() override { restablecer_raices(); }
  static void tocar(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  prueba::CarpetaTemporal tmp{"rutas"};
  fs::path raiz = tmp.raiz;
  fs::path exe;
};

TEST_F(Rutas, ConCarpetaInstaladaLosRecursosVienenDeAlli) {
  fs::create_directories(raiz / "share" / "quorrel");
  detectar_raices(pruebas::disco(), exe);
  EXPECT_EQ(raiz_datos(pruebas::disco()), raiz / "bin");
  EXPECT_EQ(raiz_recursos(pruebas::disco()), raiz / "share" / "quorrel");
  EXPECT_EQ(resource_path(pruebas::disco(), "webui", "index.html"), raiz / "share" / "quorrel" / "webui" / "index.html");
  EXPECT_EQ(copia_de_fabrica(pruebas::disco(), "profiles", "macros.json"),
            raiz / "share" / "quorrel" / "profiles" / "macros.json");
  EXPECT_FALSE(fs::exists(raiz / "share" / "quorrel" / "webui"));  // resolving creates nothing

  // A user file overrides the packed one; a user folder only through resolver_recurso.
  fs::path modelo = fs::path("vendor") / "m.onnx";
  EXPECT_EQ(buscar_archivo(pruebas::disco(), modelo), raiz / "share" / "quorrel" / modelo);
  tocar(raiz / "bin" / modelo);
  EXPECT_EQ(buscar_archivo(pruebas::disco(), modelo), raiz / "bin" / modelo);
  fs::create_directories(raiz / "bin" / "vendor" / "apex_yolo");
  EXPECT_EQ(resolver_recurso(pruebas::disco(), "vendor", "apex_yolo"), raiz / "bin" / "vendor" / "apex_yolo");
  EXPECT_EQ(buscar_archivo(pruebas::disco(), "vendor", "apex_yolo"), raiz / "share" / "quorrel" / "vendor" / "apex_yolo");
  // A folder that happens to carry a file's name is not a file.
  fs::create_directories(raiz / "bin" / "profiles" / "x.json");
  EXPECT_EQ(buscar_archivo(pruebas::disco(), "profiles", "x.json"),
            raiz / "share" / "quorrel" / "profiles" / "x.json");
  EXPECT_EQ(resolver_recurso(pruebas::disco(), modelo), raiz / "bin" / modelo);
}

TEST_F(Rutas, SinCarpetaInstaladaLosRecursosSonLaRaizDeDatos) {
  detectar_raices(pruebas::disco(), exe);
  EXPECT_EQ(raiz_recursos(pruebas::disco()), raiz_datos(pruebas::disco()));
  EXPECT_FALSE(carpeta_recursos(pruebas::disco()).has_value());
  EXPECT_FALSE(copia_de_fabrica(pruebas::disco(), "profiles", "macros.json").has_value());
  fs::path antes = buscar_archivo(pruebas::disco(), "profiles", "armas.json");
  tocar(raiz / "bin" / "profiles" / "armas.json");
  EXPECT_EQ(buscar_archivo(pruebas::disco(), "profiles", "armas.json"), antes);
  EXPECT_EQ(antes, raiz / "bin" / "profiles" / "armas.json");
}

TEST_F(Rutas, DataPathCreaLaCarpetaUnaVezYInformaDelFallo) {
  detectar_raices(pruebas::disco(), exe);
  fs::path p = data_path(pruebas::disco(), "profiles", "ajustes.json");
  EXPECT_EQ(p, raiz / "bin" / "profiles" / "ajustes.json");
  EXPECT_TRUE(fs::is_directory(raiz / "bin" / "profiles"));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(data_path(pruebas::disco(), "profiles", "ajustes.json"), p);
  EXPECT_EQ(data_path(pruebas::disco(), "profiles", "plantillas", "a.png"), raiz / "bin" / "profiles" / "plantillas" / "a.png");
  tocar(raiz / "bin" / "ocupado");
  EXPECT_THROW(data_path(pruebas::disco(), "ocupado", "a.json"), fs::filesystem_error);
}

TEST_F(Rutas, RaizNoEscribibleUsaLaCarpetaDelUsuarioConUnSoloAviso) {
  const char* previo = std::getenv(pruebas::VARIABLE_DATOS_USUARIO);
  std::string guardado = previo ? previo : "";
  pruebas::poner_entorno(pruebas::VARIABLE_DATOS_USUARIO, texto_ruta(raiz / "xdg"));
  auto nunca = [](const fs::path&) { return false; };

  ::testing::internal::CaptureStdout();
  detectar_raices(pruebas::disco(), exe, nunca);
  fs::path datos = raiz_datos(pruebas::disco());
  fs::path ajustes = data_path(pruebas::disco(), "profiles", "ajustes.json");
  detectar_raices(pruebas::disco(), exe, nunca);  // once per process, however often detection runs
  raiz_datos(pruebas::disco());
  std::string salida = ::testing::internal::GetCapturedStdout();
  if (previo) {
    pruebas::poner_entorno(pruebas::VARIABLE_DATOS_USUARIO, guardado);
  } else {
    pruebas::quitar_entorno(pruebas::VARIABLE_DATOS_USUARIO);
  }

  EXPECT_EQ(datos, raiz / "xdg" / pruebas::CARPETA_DATOS_USUARIO);
  EXPECT_EQ(ajustes, raiz / "xdg" / pruebas::CARPETA_DATOS_USUARIO / "profiles" / "ajustes.json");
  EXPECT_TRUE(fs::is_directory(raiz / "xdg" / pruebas::CARPETA_DATOS_USUARIO / "profiles"));
  EXPECT_FALSE(fs::exists(raiz / "bin" / "profiles"));
  EXPECT_EQ(salida, "AVISO: no se puede escribir en " + (raiz / "bin").string() +
                        "; los datos del usuario se guardan en " + (raiz / "xdg" / pruebas::CARPETA_DATOS_USUARIO).string() +
                        "\n");
  // Loose resources stay with the program.
  EXPECT_EQ(raiz_recursos(pruebas::disco()), raiz / "bin");

  // A folder given outright wins over the environment.
  detectar_raices(pruebas::disco(), exe, nunca, raiz / "propia");
  EXPECT_EQ(raiz_datos(pruebas::disco()), raiz / "propia");
}

TEST_F(Rutas, ProgramaInstaladoGuardaEnLaCarpetaDelUsuarioSinAviso) {
  fs::create_directories(raiz / "share" / "quorrel");
  auto nunca = [](const fs::path&) { return false; };
  ::testing::internal::CaptureStdout();
  detectar_raices(pruebas::disco(), exe, nunca, raiz / "xdg" / pruebas::CARPETA_DATOS_USUARIO);
  fs::path ajustes = data_path(pruebas::disco(), "profiles", "ajustes.json");
  std::string salida = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(salida, "");
  EXPECT_EQ(ajustes, raiz / "xdg" / pruebas::CARPETA_DATOS_USUARIO / "profiles" / "ajustes.json");
  EXPECT_EQ(raiz_recursos(pruebas::disco()), raiz / "share" / "quorrel");
  EXPECT_EQ(copia_de_fabrica(pruebas::disco(), "profiles", "macros.json"), raiz / "share" / "quorrel" / "profiles" / "macros.json");
}

TEST_F(Rutas, CarpetaEscribibleSeQuedaYFijarRaicesManda) {
  detectar_raices(pruebas::disco(), exe);  // the default check: this process may write here
  EXPECT_EQ(raiz_datos(pruebas::disco()), raiz / "bin");
  fijar_raices(raiz / "d", raiz / "r");
  EXPECT_EQ(raiz_datos(pruebas::disco()), raiz / "d");
  EXPECT_EQ(raiz_recursos(pruebas::disco()), raiz / "r");
  EXPECT_EQ(copia_de_fabrica(pruebas::disco(), "a"), raiz / "r" / "a");
  fijar_raices(raiz / "d");
  EXPECT_EQ(raiz_recursos(pruebas::disco()), raiz / "d");
  EXPECT_FALSE(copia_de_fabrica(pruebas::disco(), "a").has_value());
  // Without any choice, the running executable's folder is the data root.
  restablecer_raices();
  EXPECT_EQ(raiz_datos(pruebas::disco()), pruebas::disco().ejecutable()->parent_path());
}

}  // namespace
}  // namespace quorrel
