// A user file of many entries loads completely and in order (a settings file of 200,000 keys once
// made the program hang at start). How the load time grows with the size is measured by
// bench/carga_archivos_bench, which states its bound; a timed figure here would fail on a
// loaded machine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "almacen/ajustes.hpp"
#include "almacen/armas.hpp"
#include "almacen/perfiles.hpp"
#include "motor/macros.hpp"
#include "plataforma/archivos.hpp"

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

constexpr int N = 20000;

struct Cargador {
  const char* nombre;
  std::string (*clave)(int i);
  const char* valor;  // the same for every entry
  // The names the loader kept, in the order it keeps them.
  std::vector<std::string> (*cargar)(const std::filesystem::path& ruta);
};

const Cargador CARGADORES[] = {
    {"macros", [](int i) { return "M" + std::to_string(i); }, R"({"steps": [["CROSS", 10, 0]]})",
     [](const std::filesystem::path& r) { return macros::cargar(pruebas::disco(), r, std::nullopt).nombres(); }},
    {"armas", [](int i) { return "W" + std::to_string(i); }, R"({"vertical": 0.1})",
     [](const std::filesystem::path& r) {
       const auto tabla = armas::cargar(pruebas::disco(), r);
       std::vector<std::string> v;
       for (const auto& [nombre, perfil] : tabla) v.push_back(nombre);
       return v;
     }},
    {"perfiles", [](int i) { return "P" + std::to_string(i); }, R"({"rapid_fire": true})",
     [](const std::filesystem::path& r) {
       const auto tabla = perfiles::cargar(pruebas::disco(), r, std::nullopt);
       std::vector<std::string> v;
       for (const auto& [nombre, datos] : tabla.items()) v.push_back(nombre);
       return v;
     }},
};

class CargaCompleta : public ::testing::TestWithParam<Cargador> {};

TEST_P(CargaCompleta, TodasLasEntradasEnSuOrden) {
  const Cargador& c = GetParam();
  prueba::CarpetaTemporal tmp(std::string("carga_") + c.nombre);
  std::vector<std::string> esperado;
  std::string texto = "{";
  for (int i = 0; i < N; ++i) {
    esperado.push_back(c.clave(i));
    texto += (i ? ",\n\"" : "\"") + esperado.back() + "\": " + c.valor;
  }
  const auto ruta = tmp.raiz / "grande.json";
  escribir_atomico(ruta, texto + "}");
  EXPECT_EQ(c.cargar(ruta), esperado);
}

INSTANTIATE_TEST_SUITE_P(Archivos, CargaCompleta, ::testing::ValuesIn(CARGADORES),
                         [](const ::testing::TestParamInfo<Cargador>& caso) {
                           return std::string(caso.param.nombre);
                         });

// Settings: every unknown key is named in the warning, and a known one after all of them still
// takes its value.
TEST(CargaCompleta, AjustesNombraCadaClaveDesconocida) {
  prueba::CarpetaTemporal tmp("carga_ajustes");
  std::string texto = "{";
  for (int i = 0; i < N; ++i) texto += "\"desconocido_" + std::to_string(i) + "\": 1,\n";
  const auto ruta = tmp.raiz / "ajustes.json";
  escribir_atomico(ruta, texto + "\"rf_on_ms\": 40}");
  ::testing::internal::CaptureStdout();
  const EngineConfig config = ajustes::cargar(pruebas::disco(), ruta);
  const std::string salida = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(config.rf_on_ms, 40.0);
  std::size_t nombradas = 0;
  for (auto p = salida.find("'desconocido_"); p != std::string::npos; p = salida.find("'desconocido_", p + 1)) {
    ++nombradas;
  }
  EXPECT_EQ(nombradas, static_cast<std::size_t>(N));
  EXPECT_NE(salida.find("'desconocido_0'"), std::string::npos);
  EXPECT_NE(salida.find("'desconocido_" + std::to_string(N - 1) + "'"), std::string::npos);
  EXPECT_EQ(salida.find("rf_on_ms"), std::string::npos) << "a known key is not unknown";
}

}  // namespace
}  // namespace quorrel
