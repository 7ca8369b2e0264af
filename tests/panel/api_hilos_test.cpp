// The bridge under several host threads at once while the chain's loop runs: no app action lost
// or run twice, no half change, and the engine switch serialised.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/banco_panel.hpp"
#include "comun/diagnostico.hpp"
#include "plataforma/simulado/pantalla_simulada.hpp"
#include "vision/detector.hpp"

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
      api.llamar("set_ajuste", "rf_on_ms", 20 + n % 10);
      api.llamar("set_curva", n % 2 ? "precision" : "rapido");
      api.llamar("set_tiempo_macro", "Doble", "duracion", 2 + n % 5);
      // Sorts after every W: the weapon cycle up to W12 is the same whether or not it exists yet.
      api.llamar("guardar_arma", "Zeta", Json({{"vertical", n % 7}}));
      api.llamar("lanzar_macro", "Doble");
    }
  });

  constexpr int PULSACIONES = 12;
  for (int i = 0; i < PULSACIONES; ++i) ASSERT_TRUE(b.pulsar(Botones{Boton::L1, Boton::CROSS}));
  ASSERT_TRUE(b.esperar_acciones(PULSACIONES));
  fin = true;
  for (auto& h : hilos) h.join();

  const Json e = api.estado();
  EXPECT_EQ(e["config"]["arma_activa"], "W12");
  EXPECT_EQ(Json::parse(b.leer("ajustes.json"))["arma_activa"], "W12");
  EXPECT_EQ(e["config"]["aim_expo"], Json::parse(b.leer("ajustes.json"))["aim_expo"]);
}

// The page is hidden while a game is in front: it asks for nothing but the telemetry, and the
// controller's actions still run at once, each once.
TEST(PanelHilos, ConLaPaginaEscondidaCadaAccionDelMandoCorreEnSeguidaYUnaVez) {
  prueba::BancoPanel b({{"armas.json", R"({"B": {}, "A": {}})"},
                        {"perfiles.json", R"({"alfa": {}})"},
                        {"ajustes.json",
                         R"({"triggers": {"L1+CROSS": "@arma_siguiente", "L1+CIRCLE": "@calibrar",
                                          "L1+SQUARE": "@perfil_siguiente",
                                          "L1+R1": "@apagar"}})"}});
  panel::Api& api = b.abrir();
  ASSERT_TRUE(api.alternar_motor()["motor"].get<bool>());
  const auto ajuste = [&](const char* clave) { return Json::parse(b.leer("ajustes.json"))[clave]; };

  struct Caso {
    const char* accion;
    Botones botones;
    std::function<bool()> hecho;
  };
  const std::vector<Caso> casos = {
      // Once: a second run would have stepped on to "B".
      {"@arma_siguiente", {Boton::L1, Boton::CROSS}, [&] { return ajuste("arma_activa") == "A"; }},
      {"@calibrar", {Boton::L1, Boton::CIRCLE},
       [&] { return api.telemetria()["ai"]["calibrando"] == true; }},
      {"@perfil_siguiente", {Boton::L1, Boton::SQUARE},
       [&] { return ajuste("perfil_activo") == "alfa"; }},
      {"@apagar", {Boton::L1, Boton::R1}, [&] { return api.telemetria()["motor"] == false; }},
  };
  double peor_ms = 0;
  std::uint64_t n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.accion);
    PadState pulsado;
    pulsado.buttons = c.botones;
    const auto t0 = std::chrono::steady_clock::now();
    b.poner_estado(pulsado);
    // The goal is well under 100 ms; the bound only tolerates a loaded machine.
    ASSERT_TRUE(b.esperar_acciones(++n, 2.0));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    peor_ms = std::max(peor_ms, ms);
    EXPECT_LT(ms, 2000.0);
    // Held a while and released: the press is one action, whatever the page does meanwhile.
    for (int i = 0; i < 10; ++i) {
      api.telemetria();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    b.poner_estado(PadState{});
    if (std::string(c.accion) != "@apagar") {
      EXPECT_TRUE(b.esperar_salida({}, 10.0));
    }
    EXPECT_TRUE(c.hecho());
    EXPECT_EQ(api.acciones_atendidas(), n);
  }
  std::cout << "[ medida ] de la pulsación a la acción hecha: " << peor_ms << " ms como mucho\n";
  RecordProperty("peor_ms", std::to_string(peor_ms));
  // The page comes back: it finds the record as the actions left it, and runs nothing again.
  const Json e = api.estado();
  EXPECT_EQ(e["config"]["arma_activa"], "A");
  EXPECT_EQ(e["aviso"], "Desde el mando: Apagar la cadena");
  EXPECT_EQ(api.acciones_atendidas(), n);
}

// Presses as fast as the controller sends reports: every action that runs steps the weapon once,
// and what the engine's queue had no room for is said, once per burst, not per press.
TEST(PanelHilos, UnaRiadaDePulsacionesQuedaAcotadaYSeAvisaDeLoDescartado) {
  auto colector = std::make_shared<SumideroColector>();
  struct Devolver {
    std::shared_ptr<Sumidero> anterior;
    ~Devolver() { poner_sumidero(anterior); }
  } devolver{poner_sumidero(colector)};
  prueba::BancoPanel b({{"armas.json", R"({"B": {}, "A": {}})"},
                        {"ajustes.json", R"({"triggers": {"CROSS": "@arma_siguiente"}})"}});
  panel::Api& api = b.abrir();
  ASSERT_TRUE(api.alternar_motor()["motor"].get<bool>());
  ASSERT_TRUE(b.esperar_salida({}, 10.0));

  constexpr int PULSACIONES = 600;
  PadState cruz;
  cruz.buttons = Botones{Boton::CROSS};
  for (int i = 0; i < PULSACIONES; ++i) {
    b.edge->empujar(plataforma::reporte_de_estado(cruz));
    b.edge->empujar(plataforma::reporte_de_estado(PadState{}));
  }
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (b.edge->pendientes() > 0 && std::chrono::steady_clock::now() < fin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(b.edge->pendientes(), 0u);
  // Settled: nothing more runs once the presses have stopped. The window is long so that a
  // worker starved on a loaded machine is not taken for an idle one.
  std::uint64_t atendidas = 0;
  do {
    atendidas = api.acciones_atendidas();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  } while (api.acciones_atendidas() != atendidas);
  // How many presses of the flood the engine saw depends on the scheduling (the reader may hand
  // it only the last of a run of reports); one press the engine surely sees runs after them.
  b.poner_estado(cruz);
  ASSERT_TRUE(b.esperar_acciones(atendidas + 1, 10.0));
  b.poner_estado(PadState{});
  ASSERT_TRUE(b.esperar_salida({}, 10.0));
  ++atendidas;

  std::size_t descartadas = 0;
  std::size_t avisos = 0;
  for (const auto& m : colector->tomar()) {
    if (m.texto.find("acciones del mando") == std::string::npos &&
        m.texto.find("acción del mando") == std::string::npos) {
      continue;
    }
    ++avisos;
    const auto pos = m.texto.find_first_of("0123456789");
    descartadas += std::stoul(m.texto.substr(pos));
  }
  ASSERT_GT(atendidas, 0u);
  EXPECT_LE(atendidas + descartadas, static_cast<std::size_t>(PULSACIONES) + 1);
  EXPECT_LE(avisos, atendidas);  // at most one notice per round of the worker
  const char* ciclo[] = {"", "A", "B"};
  EXPECT_EQ(api.estado()["config"]["arma_activa"], ciclo[atendidas % 3]);
  std::cout << "[ medida ] " << atendidas << " acciones hechas, " << descartadas
            << " descartadas en " << avisos << " avisos\n";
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

// A controller that comes back while the chain runs hidden is hidden at once by the reader's
// own thread, with nobody asking for the state; it may be another family than the one hidden
// first. Switching off gives both back.
TEST(PanelHilos, ElMandoQueElLectorReabreSeEscondeSinQueNadiePidaElEstado) {
  prueba::BancoPanel b;
  const std::string ruta_ds = R"(HID\VID_054C&PID_0CE6&MI_03\7&SIMULADO&0&0001)";
  {
    std::lock_guard g(b.ocultar->estado().m);
    b.ocultar->estado().dispositivos.push_back(OcultacionSimulada::dispositivo(ruta_ds, true, "DualSense"));
  }
  panel::Api& api = b.abrir();
  ASSERT_TRUE(api.alternar_motor()["escondido"].get<bool>());
  b.edge->desenchufar();
  b.edge->enchufar(PID_DUALSENSE);
  auto ocultos = [&] {
    std::lock_guard g(b.ocultar->estado().m);
    return b.ocultar->estado().ocultos;
  };
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ocultos().size() < 2 && std::chrono::steady_clock::now() < fin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ocultos(), (std::vector<std::string>{OcultacionSimulada::RUTA_EDGE, ruta_ds}));
  EXPECT_FALSE(api.alternar_motor()["motor"].get<bool>());
  EXPECT_TRUE(ocultos().empty());
}

}  // namespace
}  // namespace quorrel

namespace quorrel {
namespace {

#ifndef _WIN32  // the HUD recognition treats images, which the Windows build cannot yet
// Paints the "Full HD" HUD rectangle with vertical bars `ancho` pixels wide, in one stroke:
// the recognition thread must never grab half of one picture and half of the other.
void pintar_hud(plataforma::PantallaSimulada& p, int ancho) {
  const auto r = vision::REGIONES[0].region;
  plataforma::ImagenPantalla hud;
  hud.ancho = r.ancho;
  hud.alto = r.alto;
  hud.bgrx.resize(hud.paso() * static_cast<std::size_t>(r.alto));
  for (int y = 0; y < r.alto; ++y) {
    for (int x = 0; x < r.ancho; ++x) {
      const std::uint8_t v = (x / ancho) % 2 == 0 ? 230 : 20;
      std::uint8_t* px = hud.pixel(x, y);
      px[0] = px[1] = px[2] = v;
    }
  }
  p.pegar(r.izquierda, r.arriba, hud);
}

template <class F>
bool hasta(F f, double limite_s = 10.0) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::duration<double>(limite_s);
  while (std::chrono::steady_clock::now() < fin) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PanelVision, ElHudCambiaElArmaSoloCuandoCambiaElArmaVista) {
  prueba::BancoPanel b({{"armas.json", R"({"M4": {}, "AK": {}})"},
                        {"perfiles.json", R"({"4K": {"deteccion_resolucion": "4K"}})"}});
  b.periodo_vision_s = 0.02;
  const auto pantalla = b.pantalla;
  panel::Api& api = b.abrir();

  // Templates saved through the panel from what the screen shows.
  pintar_hud(*pantalla, 4);
  Json e = api.llamar("capturar_plantilla", "M4");
  pintar_hud(*pantalla, 40);
  e = api.llamar("capturar_plantilla", "AK");
  EXPECT_EQ(e["deteccion"]["plantillas"], Json({"AK", "M4"}));
  EXPECT_EQ(e["deteccion"]["fallo"], "");
  EXPECT_TRUE(std::filesystem::exists(b.ruta("plantillas/M4.png")));

  // Recognition runs only while the engine is on and the setting is set.
  api.alternar_motor();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int antes = pantalla->capturas();
  api.llamar("set_ajuste", "deteccion_activa", true);
  pintar_hud(*pantalla, 4);
  ASSERT_TRUE(hasta([&] { return api.estado()["config"]["arma_activa"] == "M4"; }));
  e = api.estado();
  EXPECT_EQ(e["deteccion"]["visto"], "M4");
  EXPECT_EQ(e["deteccion"]["puntuacion"], 1.0);
  EXPECT_GT(pantalla->capturas(), antes);

  // A weapon picked by hand stays while the HUD keeps showing the same one.
  api.llamar("set_arma", "AK");
  const int vistas = pantalla->capturas();
  ASSERT_TRUE(hasta([&] { return pantalla->capturas() > vistas + 5; }));
  EXPECT_EQ(api.estado()["config"]["arma_activa"], "AK");
  api.llamar("set_arma", "");
  pintar_hud(*pantalla, 40);
  ASSERT_TRUE(hasta([&] { return api.estado()["config"]["arma_activa"] == "AK"; }));

  pantalla->fallar("sin servidor");
  ASSERT_TRUE(hasta([&] { return api.estado()["deteccion"]["fallo"] != ""; }));
  EXPECT_EQ(api.estado()["deteccion"]["fallo"], "no se pudo capturar la pantalla: sin servidor");
  EXPECT_EQ(api.llamar("capturar_plantilla", "M4")["deteccion"]["fallo"],
            "no se pudo capturar la pantalla: sin servidor");
  pantalla->fallar(std::nullopt);

  // The recogniser follows the resolution however the setting changes.
  const auto mira = [&](std::size_t i) {
    const int n = pantalla->capturas();
    return hasta([&] {
      return pantalla->capturas() > n + 1 && pantalla->ultima_region() == vision::REGIONES[i].region;
    });
  };
  api.llamar("set_ajuste", "deteccion_resolucion", "2K");
  EXPECT_TRUE(mira(1));
  api.llamar("cargar_perfil", "4K");
  EXPECT_TRUE(mira(2));

  // Off: the worker stops looking.
  api.alternar_motor();
  const int al_parar = pantalla->capturas();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(pantalla->capturas(), al_parar);
  b.api.reset();
}
#endif

}  // namespace
}  // namespace quorrel
