// The engine under concurrent use: a loop thread ticking while panel threads write settings,
// edit macros and weapons, launch, drain the app-action queue, reset and calibrate the learner
// and save what it learned, and the recognition thread changes the active weapon. Run under
// ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "motor/engine.hpp"
#include "comun/numeros.hpp"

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
  std::size_t descartadas = 0;
  std::thread panel([&] {
    double escala = 1.0;
    while (!fin.load()) {
      auto lote = motor.tomar_acciones_app();
      tomadas.insert(tomadas.end(), lote.begin(), lote.end());
      descartadas += motor.tomar_acciones_descartadas();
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
  // The queue is bounded: a panel thread that falls behind loses presses, but counted.
  descartadas += motor.tomar_acciones_descartadas();

  EXPECT_FALSE(partido) << "a colour was seen half written";
  EXPECT_EQ(fallos_de_frescura, 0) << "a finished write was not seen by the next tick";
  // None lost unseen, none twice.
  EXPECT_EQ(tomadas.size() + descartadas, static_cast<std::size_t>((ticks + 1) / 2));
  for (const auto& a : tomadas) ASSERT_EQ(a, "@visor");
  motor.transform(PadState{}, ticks * 0.002);
  EXPECT_EQ(ultimo_pintado, ESCRITURAS);
}

// Manual numbers with vertical == horizontal, so that a record seen half old and half new shows
// as a push whose two components do not match.
PerfilArma con_numeros(PerfilArma p, double x) {
  p.vertical = x;
  p.horizontal = x;
  return p;
}

TEST(EngineHilos, ArmasYArmaActivaCambianMientrasElMotorAprende) {
  TablaMacros tabla;
  EngineConfig config;
  config.triggers = Json::object();
  config.ayudas_anti_zona_muerta = 0.0;
  config.recoil_enabled = true;
  config.recoil_vertical = 0.5;
  config.recoil_horizontal = 0.5;
  // The learner observes and learns on every burst, but pushes only while aiming, which this
  // player never does: the push that reaches the game is the manual one alone.
  config.recoil_ai_enabled = true;
  config.recoil_ai_solo_apuntando = true;
  TablaArmas armas;
  armas.poner("A", con_numeros(PerfilArma{}, 0.2));
  armas.poner("B", con_numeros(PerfilArma{}, 0.3));
  Engine motor(tabla, config, armas);

  constexpr int TICKS = 6000;
  constexpr int TOPE_TICKS = 20'000'000;  // seconds of ticks: a push that never comes fails
  constexpr double JUGADOR_Y = -0.3;
  std::atomic<bool> fin{false};
  std::atomic<int> vueltas_panel{0};
  std::atomic<int> vueltas_arma{0};
  std::atomic<int> guardados{0};
  int partidos = 0;
  int empujes = 0;
  int ticks = 0;
  std::thread bucle([&] {
    // At least TICKS ticks, and on until every other thread has done a fair share alongside
    // and a push has reached the game: an armed calibration holds the push back, and on a
    // loaded machine the panel may sit in its armed half for every burst of the first ticks.
    for (int i = 0; (i < TICKS || vueltas_panel.load() < 400 || vueltas_arma.load() < 400 ||
                     guardados.load() < 5 || empujes == 0) &&
                    i < TOPE_TICKS;
         ++i, ticks = i) {
      PadState p;
      const bool fuego = i % 300 < 200;  // bursts of 0.4 s, released for 0.2 s
      p.r2 = fuego ? 1.0 : 0.0;
      p.ry = JUGADOR_Y;
      const PadState s = motor.transform(p, i * 0.002);
      const double dx = s.rx;
      const double dy = s.ry - JUGADOR_Y;
      if (std::fabs(dx + dy / 2.0) > 1e-12) ++partidos;  // 0.4 * x against -0.8 * x
      if (dy < 0.0) ++empujes;
    }
    fin.store(true);
  });

  int ajustes_partidos = 0;
  std::thread panel([&] {
    for (int k = 0; !fin.load(); ++k) {
      const double x = 0.1 + (k % 5) * 0.1;  // pushes that stay inside the stick range
      motor.con_armas([&](TablaArmas& t) {
        // An edit of a weapon's numbers stores a whole new record, learned fields kept.
        t.poner("A", con_numeros(*t.buscar("A"), x));
        if (k % 7 == 0) {
          t.quitar("B");
        } else if (!t.contiene("B")) {
          PerfilArma b = con_numeros(PerfilArma{}, x);
          b.ai_curva_v = CurvaOpcional(N_TRAMOS, 0.1 * (k % 5));  // a new curve from outside
          t.poner("B", b);
        }
      });
      const AjustesRetroceso a = motor.ajustes_retroceso();
      if (a.vertical != a.horizontal) ++ajustes_partidos;
      (void)motor.estado_ai();
      (void)motor.fuerza_retroceso(10.0);
      if (k % 50 == 0) motor.iniciar_calibracion();
      if (k % 50 == 25) motor.cancelar_calibracion();
      if (k % 400 == 399) motor.reiniciar_retroceso_ai();
      vueltas_panel.fetch_add(1);
      std::this_thread::yield();
    }
  });

  std::thread reconocimiento([&] {
    const char* nombres[] = {"A", "B", "", "Nadie"};
    for (int k = 0; !fin.load(); ++k) {
      motor.con_config([&](EngineConfig& c) { c.arma_activa = nombres[k % 4]; });
      vueltas_arma.fetch_add(1);
      std::this_thread::yield();
    }
  });

  int copias_partidas = 0;
  std::thread guardado([&] {
    while (!fin.load()) {
      if (auto copia = motor.aprendizaje_sin_guardar()) {
        for (const auto& [nombre, p] : copia->armas) {
          if (p.vertical != p.horizontal) ++copias_partidas;
        }
        motor.ai_guardado(copia->marca);
        guardados.fetch_add(1);
      }
      std::this_thread::yield();
    }
  });

  bucle.join();
  panel.join();
  reconocimiento.join();
  guardado.join();

  EXPECT_EQ(partidos, 0) << "a tick saw a weapon record half written";
  EXPECT_EQ(ajustes_partidos, 0);
  EXPECT_EQ(copias_partidas, 0);
  EXPECT_GT(empujes, 0);

  // Once the dust settles, one tick brings owner and learner in step.
  motor.transform(PadState{}, ticks * 0.002);
  const Json e = motor.estado_ai();
  const std::string dueno = e["dueno"];
  const CurvaOpcional& guardada = dueno.empty() ? config.recoil_ai_curva_v
                                                : armas.buscar(dueno)->ai_curva_v;
  ASSERT_EQ(guardada.size(), static_cast<std::size_t>(N_TRAMOS));
  for (int i = 0; i < N_TRAMOS; ++i) {
    const Json& v = e["curva_v"][i];
    if (guardada[i]) {
      EXPECT_EQ(v, redondear(*guardada[i], 3) + 0.0) << dueno << " " << i;
    } else {
      EXPECT_TRUE(v.is_null()) << dueno << " " << i;
    }
  }
  if (auto copia = motor.aprendizaje_sin_guardar()) motor.ai_guardado(copia->marca);
  EXPECT_FALSE(motor.ai_sucio());
}

}  // namespace
}  // namespace quorrel
