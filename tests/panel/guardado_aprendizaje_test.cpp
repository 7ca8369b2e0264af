// Saving learned recoil: a failing save says why and keeps the engine's unsaved mark, a save that
// works clears it, and nothing unsaved writes nothing; unforced saves wait for their gate.

#include <gtest/gtest.h>

#include <filesystem>

#include "almacen/rutas.hpp"
#include "panel/guardado_aprendizaje.hpp"

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

TEST(GuardadoAprendizaje, ElFalloSeDevuelveLaMarcaSeQuedaYLaPuertaEspera) {
  prueba::CarpetaTemporal tmp{"guardado"};
  fijar_raices(tmp.raiz);

  TablaMacros macros;
  EngineConfig config;
  config.recoil_ai_enabled = true;
  config.ayudas_anti_zona_muerta = 0.0;
  config.triggers = Json::object();
  TablaArmas armas;
  Engine motor(macros, config, armas);
  double reloj = 100.0;
  panel::GuardadoAprendizaje guardar(motor, 3.0, pruebas::archivos_reales(), [&] { return reloj; });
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

  EXPECT_FALSE(guardar(true).guardado);  // nothing learned: nothing written
  const fs::path ajustes = tmp.raiz / "profiles" / "ajustes.json";
  EXPECT_FALSE(fs::exists(ajustes));

  fs::create_directories(ajustes);  // a folder where the file should go: every save fails
  rafaga();
  auto r = guardar(true);
  ASSERT_TRUE(r.fallo);
  EXPECT_FALSE(r.guardado);
  EXPECT_TRUE(motor.ai_sucio());

  fs::remove(ajustes);
  reloj += 2.0;
  r = guardar(false);  // the gate holds the retry
  EXPECT_FALSE(r.guardado || r.fallo);
  reloj += 1.5;
  r = guardar(false);
  EXPECT_TRUE(r.guardado);
  EXPECT_FALSE(r.fallo);
  EXPECT_FALSE(motor.ai_sucio());
  EXPECT_TRUE(fs::is_regular_file(ajustes));
  restablecer_raices();
}

}  // namespace
}  // namespace quorrel
