// The bridge under several host threads at once while the chain's loop runs: no app action lost
// or run twice, no half change, and the engine switch serialised.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/banco_panel.hpp"

namespace quorrel {
namespace {

TEST(PanelHilos, LecturasYOrdenesALaVezNoPierdenNiRepitenAccionesDelMando) {
  std::string armas = "{";
  for (int i = 1; i <= 20; ++i) {
    armas += (i > 1 ? ", " : "") + std::string("\"W") + (i < 10 ? "0" : "") + std::to_string(i) +
             "\": {}";
  }
  armas += "}";
  prueba::BancoPanel b({{"armas.json", armas},
                        {"macros.json", R"({"Doble": {"steps": [["CROSS", 2.0, 0.5]]}})"},
                        {"ajustes.json", R"({"triggers": {"L1+CROSS": "@arma_siguiente"}})"}});
  panel::Api& api = b.abrir();
  ASSERT_TRUE(api.alternar_motor()["motor"].get<bool>());

  std::atomic<bool> fin{false};
  std::vector<std::thread> hilos;
  for (int i = 0; i < 3; ++i) {
    hilos.emplace_back([&] {
      while (!fin) {
        const Json e = api.estado();
        EXPECT_TRUE(e["motor"].get<bool>());
        api.telemetria();
      }
    });
  }
  hilos.emplace_back([&] {
    for (int n = 0; !fin; ++n) {
      api.set_ajuste("rf_on_ms", 20 + n % 10);
      api.set_curva(n % 2 ? "precision" : "rapido");
      api.set_tiempo_macro("Doble", "duracion", 2 + n % 5);
      api.guardar_arma("Extra", Json({{"vertical", n % 7}}));
      api.lanzar_macro("Doble");
    }
  });

  constexpr int PULSACIONES = 12;
  for (int i = 0; i < PULSACIONES; ++i) ASSERT_TRUE(b.pulsar(Botones{Boton::L1, Boton::CROSS}));
  fin = true;
  for (auto& h : hilos) h.join();

  const Json e = api.estado();
  EXPECT_EQ(e["config"]["arma_activa"], "W12");
  EXPECT_EQ(Json::parse(b.leer("ajustes.json"))["arma_activa"], "W12");
  EXPECT_EQ(e["config"]["aim_expo"], Json::parse(b.leer("ajustes.json"))["aim_expo"]);
}

TEST(PanelHilos, ElInterruptorDesdeVariosHilosQuedaComoLaParidadDeLasPulsaciones) {
  prueba::BancoPanel b;
  panel::Api& api = b.abrir(true);
  std::atomic<bool> fin{false};
  std::thread lector([&] {
    while (!fin) {
      const Json t = api.telemetria();
      if (t["motor"].get<bool>()) {
        EXPECT_TRUE(t.contains("envios"));
      }
      api.estado();
    }
  });
  std::vector<std::thread> hilos;
  for (int i = 0; i < 3; ++i) {
    hilos.emplace_back([&] {
      for (int n = 0; n < 3; ++n) api.alternar_motor();
    });
  }
  for (auto& h : hilos) h.join();
  fin = true;
  lector.join();
  // Nine toggles from off.
  EXPECT_TRUE(api.motor_encendido());
  EXPECT_TRUE(b.bus->conectado());
  EXPECT_TRUE(api.estado()["escondido"].get<bool>());
  api.cerrar();
  EXPECT_FALSE(b.bus->conectado());
  EXPECT_TRUE(b.ocultar->estado().ocultos.empty());
  EXPECT_EQ(b.bus->creados(), b.bus->soltados());
}

}  // namespace
}  // namespace quorrel
