// Saving learned recoil while the chain runs: a save that keeps failing is said once, and again
// only when its reason changes or after a save worked.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "almacen/rutas.hpp"
#include "app/guardado_aprendizaje.hpp"
#include "comun/diagnostico.hpp"

#include "apoyo/carpeta_temporal.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

TEST(GuardadoAprendizaje, UnFalloQueSeRepiteSeAvisaUnaVez) {
  prueba::CarpetaTemporal tmp{"guardado"};
  fijar_raices(tmp.raiz);
  auto colector = std::make_shared<SumideroColector>();
  auto consola = poner_sumidero(colector);

  TablaMacros macros;
  EngineConfig config;
  config.recoil_ai_enabled = true;
  config.ayudas_anti_zona_muerta = 0.0;
  config.triggers = Json::object();
  TablaArmas armas;
  Engine motor(macros, config, armas);
  app::GuardadoAprendizaje guardar(motor);
  double t = 1.0;
  // A burst the learner learns from, then a pause past its cool-down.
  auto rafaga = [&] {
    for (int i = 0; i <= 300; ++i, t += 0.002) {
      PadState p;
      p.r2 = 1.0;
      p.ry = -0.3;
      motor.transform(p, t);
    }
    motor.transform(PadState{}, t);
    t += 0.5;
  };

  const fs::path ajustes = tmp.raiz / "profiles" / "ajustes.json";
  fs::create_directories(ajustes);  // a folder where the file should go: every save fails
  for (int i = 0; i < 3; ++i) {
    rafaga();
    guardar(true);
  }
  auto dichos = colector->tomar();
  ASSERT_EQ(dichos.size(), 1u);
  EXPECT_EQ(dichos[0].nivel, Nivel::aviso);
  EXPECT_EQ(dichos[0].texto.rfind("no se pudo guardar lo aprendido: ", 0), 0u) << dichos[0].texto;
  EXPECT_TRUE(motor.ai_sucio());

  fs::remove(ajustes);  // the save works again, silently
  guardar(true);
  EXPECT_TRUE(colector->tomar().empty());
  EXPECT_FALSE(motor.ai_sucio());
  EXPECT_TRUE(fs::is_regular_file(ajustes));

  fs::remove(ajustes);
  fs::create_directories(ajustes);  // failing again after a success: said again
  rafaga();
  guardar(true);
  guardar(true);
  EXPECT_EQ(colector->tomar().size(), 1u);

  poner_sumidero(consola);
  restablecer_raices();
}

}  // namespace
}  // namespace quorrel
