// The engine under concurrent use: a loop thread ticking while panel threads write settings,
// edit macros, launch, and drain the app-action queue. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/engine.hpp"

namespace quorrel {
namespace {

TEST(EngineHilos, AjustesEnterosEnElTickSiguienteYNingunaAccionPerdida) {
  TablaMacros tabla = TablaMacros::desde_json(Json::parse(R"({
    "M": {"steps": [["TRIANGLE", 6, 0]]},
    "A": {"steps": [["CIRCLE", 4, 0]], "loop": true}
  })"));
  EngineConfig config;
  config.triggers = Json::parse(R"({"CROSS": "@visor", "L1": "A"})");
  config.luz_color_reposo = {0, 0, 0};
  Engine motor(tabla, config);

  constexpr int TICKS = 4000;
  constexpr int ESCRITURAS = 200;
  std::atomic<int> escrito{0};  // last colour value whose write has returned
  std::atomic<bool> fin{false};

  // Painted colours are only touched by the loop thread (the painter runs inside the tick).
  int ultimo_pintado = -1;
  bool partido = false;
  motor.poner_pintar_luz([&](int r, int g, int b) {
    if (r != g || g != b) partido = true;
    ultimo_pintado = r;
  });

  std::thread escritor([&] {
    for (int k = 1; k <= ESCRITURAS; ++k) {
      motor.con_config([k](EngineConfig& c) {
        c.luz_color_reposo = {k, k, k};
        // The map changes in value every time, so the tick parses it again.
        c.triggers = (k % 2) ? Json::parse(R"({"CROSS": "@visor", "L1+R1": "A"})")
                             : Json::parse(R"({"CROSS": "@visor", "L1": "A"})");
      });
      escrito.store(k);
      std::this_thread::yield();
    }
  });

  std::vector<std::string> tomadas;
  std::thread panel([&] {
    double escala = 1.0;
    while (!fin.load()) {
      auto lote = motor.tomar_acciones_app();
      tomadas.insert(tomadas.end(), lote.begin(), lote.end());
      motor.lanzar("M", 0.0);  // over at the next tick, so it is launched again and again
      (void)motor.macros_en_curso();
      (void)motor.modos_auto_activos();
      (void)motor.disparadores();
      escala = escala > 3.0 ? 1.0 : escala + 0.5;
      motor.con_macros([escala](TablaMacros& t) { t.fijar_clave("M", "escala", escala); });
      motor.poner_rapid_fire(false);
      std::this_thread::yield();
    }
  });

  int fallos_de_frescura = 0;
  int ticks = 0;
  std::thread bucle([&] {
    // At least TICKS ticks, and on until every write has been made, so that they overlap.
    for (int i = 0; i < TICKS || escrito.load() < ESCRITURAS; ++i, ticks = i) {
      const int antes = escrito.load();
      PadState p;
      if (i % 2 == 0) p.buttons = Botones{Boton::CROSS, Boton::L1};  // a new press every 2 ticks
      motor.transform(p, i * 0.002);
      if (ultimo_pintado < antes) ++fallos_de_frescura;
    }
  });

  bucle.join();
  escritor.join();
  fin.store(true);
  panel.join();
  auto resto = motor.tomar_acciones_app();
  tomadas.insert(tomadas.end(), resto.begin(), resto.end());

  EXPECT_FALSE(partido) << "a colour was seen half written";
  EXPECT_EQ(fallos_de_frescura, 0) << "a finished write was not seen by the next tick";
  EXPECT_EQ(tomadas.size(), static_cast<std::size_t>((ticks + 1) / 2));  // none lost, none twice
  for (const auto& a : tomadas) ASSERT_EQ(a, "@visor");
  motor.transform(PadState{}, ticks * 0.002);
  EXPECT_EQ(ultimo_pintado, ESCRITURAS);
}

}  // namespace
}  // namespace quorrel
