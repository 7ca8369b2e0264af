// Every user file loads in time linear in its size: a file of many entries (a settings file of
// 200,000 keys took 40 s) must not make the program hang at start.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "almacen/ajustes.hpp"
#include "almacen/armas.hpp"
#include "almacen/perfiles.hpp"
#include "plataforma/archivos.hpp"
#include "motor/macros.hpp"

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/crecimiento.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

struct Cargador {
  const char* nombre;
  std::string (*entrada)(int i);  // one member of the file's object
  std::size_t (*cargar)(const std::filesystem::path& ruta);  // entries loaded
};

const Cargador CARGADORES[] = {
    {"ajustes", [](int i) { return "\"desconocido_" + std::to_string(i) + "\": 1"; },
     [](const std::filesystem::path& r) {
       ::testing::internal::CaptureStdout();  // the warning naming every unknown key
       ajustes::cargar(pruebas::disco(), r);
       return ::testing::internal::GetCapturedStdout().size();
     }},
    {"macros", [](int i) { return "\"M" + std::to_string(i) + "\": {\"steps\": [[\"CROSS\", 10, 0]]}"; },
     [](const std::filesystem::path& r) { return macros::cargar(pruebas::disco(), r, std::nullopt).size(); }},
    {"armas", [](int i) { return "\"W" + std::to_string(i) + "\": {\"vertical\": 0.1}"; },
     [](const std::filesystem::path& r) { return armas::cargar(pruebas::disco(), r).size(); }},
    {"perfiles", [](int i) { return "\"P" + std::to_string(i) + "\": {\"rapid_fire\": true}"; },
     [](const std::filesystem::path& r) { return perfiles::cargar(pruebas::disco(), r, std::nullopt).size(); }},
};

class CargaLineal : public ::testing::TestWithParam<Cargador> {};

TEST_P(CargaLineal, CuatroVecesLasEntradasCuestaCuatroVecesMas) {
  const Cargador& c = GetParam();
  prueba::CarpetaTemporal tmp(std::string("carga_") + c.nombre);
  EXPECT_TRUE(prueba::crece_linealmente(
      [&](int n) {
        const auto ruta = tmp.raiz / (std::to_string(n) + ".json");
        std::string texto = "{";
        for (int i = 0; i < n; ++i) texto += (i ? ",\n" : "") + c.entrada(i);
        escribir_atomico(ruta, texto + "}");
        return [&c, ruta, n] {
          const std::size_t cargadas = c.cargar(ruta);
          if (std::string(c.nombre) != "ajustes") {
            EXPECT_EQ(cargadas, static_cast<std::size_t>(n));
          }
        };
      },
      8000));
}

INSTANTIATE_TEST_SUITE_P(Archivos, CargaLineal, ::testing::ValuesIn(CARGADORES),
                         [](const ::testing::TestParamInfo<Cargador>& caso) {
                           return std::string(caso.param.nombre);
                         });

}  // namespace
}  // namespace quorrel
