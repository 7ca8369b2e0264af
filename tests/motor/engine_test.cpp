#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "motor/engine.hpp"

namespace quorrel {
namespace {

PadState pad(Botones botones = {}, double r2 = 0.0) {
  PadState p;
  p.buttons = botones;
  p.r2 = r2;
  return p;
}

// An engine on its own settings record and macro table, driven tick by tick.
struct Banco {
  explicit Banco(const char* macros_json = "{}", const char* triggers = nullptr)
      : tabla(TablaMacros::desde_json(Json::parse(macros_json))) {
    config.triggers = triggers ? Json::parse(triggers) : Json::object();
  }
  TablaMacros tabla;
  EngineConfig config;
  Engine motor{tabla, config};

  PadState en(double t_ms, const PadState& p) { return motor.transform(p, t_ms / 1000.0); }
};

// ---- Triggers, launching and macro actions -------------------------------------------------

TEST(EngineDisparadores, CombinacionCubreAlBotonSueltoYTragaSoloElSuyo) {
  Banco b(R"({"A": {"steps": [["CROSS", 10, 0]], "loop": true},
              "B": {"steps": [["CIRCLE", 100, 0]]}})",
          R"({"SQUARE": "A", "L1+SQUARE": "B"})");
  // SQUARE alone: A starts; SQUARE is withheld (single binding, no pass-through).
  PadState s = b.en(0, pad({Boton::SQUARE}));
  EXPECT_EQ(b.motor.macros_en_curso(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(s.buttons, (Botones{Boton::CROSS}));
  // L1 added: A's key breaks (the looping run is released and finishes its 10 ms pass) and B
  // starts. The game gets L1 but still not SQUARE.
  s = b.en(4, pad({Boton::SQUARE, Boton::L1}));
  EXPECT_EQ(b.motor.macros_en_curso(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(s.buttons, (Botones{Boton::L1, Boton::CROSS, Boton::CIRCLE}));
  s = b.en(10, pad({Boton::SQUARE, Boton::L1}));
  EXPECT_EQ(b.motor.macros_en_curso(), (std::vector<std::string>{"B"}));
  EXPECT_EQ(s.buttons, (Botones{Boton::L1, Boton::CIRCLE}));
}

TEST(EngineDisparadores, PulsadoDesdeElPrincipioYAccionesDeLaApp) {
  Banco b(R"({"M": {"steps": [["TRIANGLE", 50, 0]]}})",
          R"({"CROSS": "M", "CIRCLE": "@arma_siguiente", "R1": "nadie",
              "L1": {"macro": "@visor", "pasa": true}})");
  // A binding already held on the very first tick counts as new.
  PadState s = b.en(0, pad({Boton::CROSS, Boton::CIRCLE, Boton::R1}));
  EXPECT_EQ(b.motor.macros_en_curso(), (std::vector<std::string>{"M"}));
  // An unknown target does nothing but still withholds its button.
  EXPECT_EQ(s.buttons, (Botones{Boton::TRIANGLE}));
  b.en(2, pad({Boton::CROSS, Boton::CIRCLE, Boton::R1}));  // held: no second action
  b.en(4, pad({Boton::L1}));
  EXPECT_EQ(b.motor.tomar_acciones_app(),
            (std::vector<std::string>{"@arma_siguiente", "@visor"}));
  EXPECT_TRUE(b.motor.tomar_acciones_app().empty());
  s = b.en(6, pad({Boton::L1, Boton::CIRCLE}));
  EXPECT_EQ(s.buttons, (Botones{Boton::L1, Boton::TRIANGLE}));
  EXPECT_EQ(b.motor.tomar_acciones_app(), (std::vector<std::string>{"@arma_siguiente"}));
}

TEST(EngineDisparadores, LaColaDeAccionesEstaAcotadaYCuentaLasQueNoCaben) {
  Banco b("{}", R"({"CROSS": "@arma_siguiente", "CIRCLE": "@perfil_siguiente",
                    "R1": "@desconocida"})");
  int timbrazos = 0;
  b.motor.poner_aviso_accion([&] { ++timbrazos; });
  // Presses alternate between two actions, then more than the queue holds while nobody takes.
  const std::size_t pulsaciones = LIMITE_ACCIONES_APP + 10;
  double t = 0;
  for (std::size_t i = 0; i < pulsaciones; ++i) {
    b.en(t += 2, pad(i % 2 ? Botones{Boton::CIRCLE} : Botones{Boton::CROSS}));
    b.en(t += 2, pad());
  }
  b.en(t += 2, pad({Boton::R1}));  // no room left: an unknown '@' name is dropped like the rest
  EXPECT_EQ(timbrazos, static_cast<int>(pulsaciones) + 1);

  const std::vector<std::string> tomadas = b.motor.tomar_acciones_app();
  ASSERT_EQ(tomadas.size(), LIMITE_ACCIONES_APP);
  for (std::size_t i = 0; i < tomadas.size(); ++i) {
    EXPECT_EQ(tomadas[i], i % 2 ? "@perfil_siguiente" : "@arma_siguiente") << i;  // the oldest kept
  }
  EXPECT_EQ(b.motor.tomar_acciones_descartadas(), 11u);
  EXPECT_EQ(b.motor.tomar_acciones_descartadas(), 0u);
  // With room, an '@' name that is no known action still reaches the panel, which names it.
  b.en(t += 2, pad());
  b.en(t += 2, pad({Boton::R1}));
  EXPECT_EQ(b.motor.tomar_acciones_app(), (std::vector<std::string>{"@desconocida"}));

  // Once taken, the queue has room again and keeps the order.
  b.en(t += 2, pad({Boton::CIRCLE}));
  b.en(t += 2, pad());
  b.en(t += 2, pad({Boton::CROSS}));
  EXPECT_EQ(b.motor.tomar_acciones_app(),
            (std::vector<std::string>{"@perfil_siguiente", "@arma_siguiente"}));
  b.motor.poner_aviso_accion({});
  b.en(t += 2, pad());
  b.en(t += 2, pad({Boton::CROSS}));
  EXPECT_EQ(timbrazos, static_cast<int>(pulsaciones) + 4);
  EXPECT_EQ(b.motor.tomar_acciones_app(), (std::vector<std::string>{"@arma_siguiente"}));
}

TEST(EngineDisparadores, CambioDelMapaSeVeEnElTickSiguiente) {
  Banco b(R"({"M": {"steps": [["TRIANGLE", 10, 0]]}, "N": {"steps": [["CIRCLE", 10, 0]]}})",
          R"({"CROSS": "M"})");
  b.en(0, pad({Boton::CROSS}));
  ASSERT_EQ(b.motor.disparadores().size(), 1u);
  // Re-bound while CROSS stays held: the key was effective before, so nothing fires again.
  b.motor.con_config([](EngineConfig& c) { c.triggers = Json::parse(R"({"CROSS": "N"})"); });
  b.en(20, pad({Boton::CROSS}));
  EXPECT_TRUE(b.motor.macros_en_curso().empty());
  ASSERT_EQ(b.motor.disparadores().size(), 1u);
  EXPECT_EQ(b.motor.disparadores()[0].macro(), "N");
  b.en(22, pad());
  b.en(24, pad({Boton::CROSS}));
  EXPECT_EQ(b.motor.macros_en_curso(), (std::vector<std::string>{"N"}));
}

TEST(EngineLanzar, CasosDeArranque) {
  Banco b(R"({"M": {"steps": [["CROSS", 30, 0]]},
              "RF": {"rapid_fire": true, "steps": [["CROSS", 30, 0]]},
              "Vacia": {"desc": "nada"}})");
  EXPECT_TRUE(b.motor.lanzar("M", 0.0));
  EXPECT_FALSE(b.motor.lanzar("M", 0.010));  // running: not restarted
  EXPECT_EQ(b.en(29, pad()).buttons, (Botones{Boton::CROSS}));
  EXPECT_TRUE(b.en(30, pad()).buttons.vacio());  // so it started at 0, not at 10 ms
  EXPECT_TRUE(b.motor.lanzar("RF", 0.040));
  EXPECT_TRUE(b.motor.rapid_fire_activo());
  EXPECT_TRUE(b.config.rapid_fire);
  EXPECT_TRUE(b.motor.macros_en_curso().empty());
  EXPECT_FALSE(b.motor.lanzar("Vacia", 0.040));
  EXPECT_FALSE(b.motor.lanzar("Nadie", 0.040));
  EXPECT_FALSE(b.motor.lanzar("@apagar", 0.040));
  EXPECT_TRUE(b.motor.tomar_acciones_app().empty());
}

TEST(EngineMacros, AccionesDeStickYBotonTragado) {
  Banco b(R"({"Sube": {"frames": [{"press": ["LEFT_STICK_UP", "SQUARE"], "wait": 100}]}})",
          R"({"SQUARE": "Sube"})");
  PadState p = pad({Boton::SQUARE});
  p.ly = 0.5;
  p.lx = -0.25;
  p.seq = 77;
  PadState s = b.en(0, p);
  EXPECT_DOUBLE_EQ(s.ly, 1.0);  // clamped
  EXPECT_DOUBLE_EQ(s.lx, -0.25);
  EXPECT_EQ(s.seq, 77);
  // SQUARE is withheld from the player but the macro presses it.
  EXPECT_EQ(s.buttons, (Botones{Boton::SQUARE}));
  s = b.en(100, p);
  EXPECT_DOUBLE_EQ(s.ly, 0.5);
  EXPECT_TRUE(s.buttons.vacio());
}

TEST(EngineMacros, ExclusivaSeSaltaTodoElTratamiento) {
  Banco b(R"({"Ex": {"steps": [["CROSS", 40, 0]], "exclusive": true}})");
  b.config.aim_moldeado = true;
  b.config.aim_expo = 1.0;  // 0.5 -> 0.25
  b.config.buff_aim = true;
  b.config.rapid_fire = true;
  b.motor.poner_rapid_fire(true);
  PadState p = pad({Boton::SQUARE, Boton::R2}, 1.0);
  p.lx = 0.3;
  p.rx = 0.5;
  p.l2 = 0.7;
  ASSERT_TRUE(b.motor.lanzar("Ex", 0.0));
  for (double t : {0.0, 26.0, 38.0}) {
    PadState s = b.en(t, p);
    EXPECT_EQ(s.buttons, (Botones{Boton::CROSS})) << t;
    EXPECT_DOUBLE_EQ(s.lx, 0.0) << t;  // no buff either
    EXPECT_DOUBLE_EQ(s.ly, 0.0) << t;
    EXPECT_DOUBLE_EQ(s.rx, 0.0) << t;
    EXPECT_DOUBLE_EQ(s.l2, 0.0) << t;
    EXPECT_DOUBLE_EQ(s.r2, 0.0) << t;  // no rapid-fire pulse on the zeroed trigger
  }
  // Over: the player is back, shaped, with rapid fire and buff.
  PadState s = b.en(40, p);
  EXPECT_EQ(s.buttons, (Botones{Boton::SQUARE, Boton::R2}));
  EXPECT_DOUBLE_EQ(s.rx, 0.25);
  EXPECT_DOUBLE_EQ(s.r2, 0.0);  // 40 ms into the 48 ms cycle: the released phase
  EXPECT_NE(s.lx, 0.3);
  EXPECT_DOUBLE_EQ(b.en(48, p).r2, 1.0);
}

// ---- Automatic macros ----------------------------------------------------------------------

TEST(EngineAutomaticos, AutoPingCada44msConTicksDe2ms) {
  TablaMacros tabla = macros::tabla_integrada();
  EngineConfig config;
  Engine motor(tabla, config);
  std::vector<int> inicios;
  bool antes = false;
  for (int i = 0; i <= 100; ++i) {
    const int ms = 2 * i;
    const bool ahora = motor.transform(pad({}, 1.0), ms / 1000.0).pressed(Boton::DPAD_UP);
    if (ahora && !antes) inicios.push_back(ms);
    if (ahora) {
      // Held for 20 ms; a window end that falls on a tick may read as 19.999... ms elapsed.
      EXPECT_LE(ms - inicios.back(), 20) << ms;
    }
    antes = ahora;
  }
  EXPECT_EQ(inicios, (std::vector<int>{0, 44, 88, 132, 176}));
  // Below the threshold nothing starts.
  EXPECT_FALSE(motor.transform(pad({}, 0.49), 1.0).pressed(Boton::DPAD_UP));
  EXPECT_TRUE(motor.transform(pad({}, 0.5), 1.002).pressed(Boton::DPAD_UP));
}

TEST(EngineAutomaticos, ModoAutoUnaVezPorTirada) {
  Banco b(R"({"AM": {"steps": [["SQUARE", 10, 0]], "auto_mode": true}})", R"({"L1": "AM"})");
  int veces = 0;
  bool antes = false;
  double t = 0;
  auto tick = [&](Botones bt, double r2) {
    const bool ahora = b.en(t, pad(bt, r2)).pressed(Boton::SQUARE);
    if (ahora && !antes) ++veces;
    antes = ahora;
    t += 2;
  };
  tick({}, 1.0);  // not armed yet
  tick({Boton::L1}, 0.0);
  EXPECT_EQ(b.motor.modos_auto_activos(), (std::vector<std::string>{"AM"}));
  EXPECT_TRUE(b.motor.macros_en_curso().empty());  // arming starts nothing
  tick({}, 0.0);
  for (int pull = 0; pull < 2; ++pull) {
    for (int i = 0; i < 50; ++i) tick({}, 0.8);  // 100 ms held: one play only
    for (int i = 0; i < 5; ++i) tick({}, 0.2);
  }
  EXPECT_EQ(veces, 2);
  tick({Boton::L1}, 0.0);  // disarm
  EXPECT_TRUE(b.motor.modos_auto_activos().empty());
  tick({}, 0.0);
  for (int i = 0; i < 20; ++i) tick({}, 0.8);
  EXPECT_EQ(veces, 2);
}

// ---- Rapid fire, lightbar, tremor filter ----------------------------------------------------

TEST(EngineRapidFire, CicloDe22Y26ms) {
  Banco b;
  b.config.rapid_fire = true;
  Engine motor(b.tabla, b.config);
  for (int ms = 0; ms < 200; ms += 2) {
    PadState s = motor.transform(pad({Boton::R2}, 1.0), ms / 1000.0);
    EXPECT_DOUBLE_EQ(s.r2, (ms % 48) < 22 ? 1.0 : 0.0) << ms;
    EXPECT_TRUE(s.pressed(Boton::R2));  // the digital button is left alone
    EXPECT_DOUBLE_EQ(motor.transform(pad({}, 0.99), ms / 1000.0 + 0.001).r2, 0.99);
  }
  EXPECT_FALSE(motor.alternar_rapid_fire());
  EXPECT_FALSE(b.config.rapid_fire);
  EXPECT_DOUBLE_EQ(motor.transform(pad({}, 1.0), 0.030).r2, 1.0);
}

TEST(EngineLuz, SigueAlInterruptorYSePintaTrasReiniciar) {
  Banco b(R"({"Rapid Fire": {"rapid_fire": true}})", R"({"FN_LEFT": "Rapid Fire"})");
  std::vector<Color> pintados;
  b.motor.poner_pintar_luz([&](int r, int g, int bl) { pintados.push_back({r, g, bl}); });
  b.en(0, pad());
  b.en(2, pad());
  EXPECT_EQ(pintados, (std::vector<Color>{{0, 0, 40}}));  // painted once, not every tick
  b.en(4, pad({Boton::FN_LEFT}));  // toggled and painted on the same tick
  EXPECT_EQ(pintados.back(), (Color{255, 0, 0}));
  EXPECT_TRUE(b.motor.rapid_fire_activo());
  b.en(6, pad());
  b.en(8, pad({Boton::FN_LEFT}));
  EXPECT_EQ(pintados, (std::vector<Color>{{0, 0, 40}, {255, 0, 0}, {0, 0, 40}}));
  // Chain stopped and started again: a new painter gets the current colour on its first tick.
  b.motor.poner_pintar_luz({});
  b.en(10, pad());
  std::vector<Color> otra;
  b.motor.poner_pintar_luz([&](int r, int g, int bl) { otra.push_back({r, g, bl}); });
  b.en(5000, pad());
  EXPECT_EQ(otra, (std::vector<Color>{{0, 0, 40}}));
  // A failing painter is swallowed and not retried until the colour changes.
  int intentos = 0;
  b.motor.poner_pintar_luz([&](int, int, int) {
    ++intentos;
    throw std::runtime_error("dispositivo perdido");
  });
  b.en(5002, pad());
  b.en(5004, pad());
  EXPECT_EQ(intentos, 1);
  b.motor.alternar_rapid_fire();
  b.en(5006, pad());
  EXPECT_EQ(intentos, 2);
  // With the lightbar switched off nothing is painted.
  b.config.luz_rapid_fire = false;
  b.motor.alternar_rapid_fire();
  b.en(5008, pad());
  EXPECT_EQ(intentos, 2);
}

TEST(EngineTemblor, ToquesCortosNoPasanYLosLargosLleganTarde) {
  struct Caso {
    const char* que;
    std::vector<std::pair<int, int>> pulsaciones;  // [start, end) in ms
    int llega_desde;                                // first ms R3 reaches the game, -1 = never
  };
  const Caso casos[] = {
      {"one 60 ms tap", {{0, 60}}, -1},
      {"three 60 ms taps 10 ms apart", {{0, 60}, {70, 130}, {140, 200}}, -1},
      {"a 200 ms press", {{0, 200}}, 120},
  };
  for (const auto& c : casos) {
    Banco b(R"({"M": {"steps": [["TRIANGLE", 4, 0]]}})",
            R"({"R3": {"macro": "M", "pasa": true}})");
    b.config.filtro_temblor = true;
    int primero = -1;
    int ultimo = -1;
    bool lanzado = false;
    for (int ms = 0; ms <= 300; ms += 2) {
      bool pulsado = false;
      for (auto [a, z] : c.pulsaciones) pulsado = pulsado || (a <= ms && ms < z);
      PadState s = b.en(ms, pad(pulsado ? Botones{Boton::R3} : Botones{}));
      if (s.pressed(Boton::R3)) {
        if (primero < 0) primero = ms;
        ultimo = ms;
      }
      if (s.pressed(Boton::TRIANGLE) && !lanzado) {
        lanzado = true;
        EXPECT_EQ(ms, c.llega_desde) << c.que;  // the macro starts with the delivered press
      }
    }
    EXPECT_EQ(primero, c.llega_desde) << c.que;
    EXPECT_EQ(lanzado, c.llega_desde >= 0) << c.que;
    if (c.llega_desde >= 0) {
      EXPECT_EQ(ultimo, 198) << c.que;  // released without delay
    }
  }
}

TEST(EngineTemblor, ApagadoOEnCeroNoRetrasa) {
  Banco b;
  EXPECT_TRUE(b.en(0, pad({Boton::R3})).pressed(Boton::R3));
  b.config.filtro_temblor = true;
  b.config.filtro_ms = -5.0;  // below 0 counts as 0
  EXPECT_TRUE(b.en(2, pad({Boton::R3, Boton::L3})).pressed(Boton::R3));
  b.config.filtro_ms = 120.0;
  b.config.filtro_botones = {"L3", "NO_EXISTE"};
  PadState s = b.en(4, pad({Boton::R3, Boton::L3}));
  EXPECT_EQ(s.buttons, (Botones{Boton::R3}));
}

// ---- Aim shaping and buff through the pipeline ---------------------------------------------

TEST(EngineAim, CurvasEnElPipeline) {
  struct Caso {
    const char* curva;
    double rx, esperado;
  };
  const Caso casos[] = {
      {"clasica", 0.5, 0.5},
      {"precision", 0.5, 0.224921},
      {"equilibrada", 0.5, 0.420455},
      {"rapido", 0.5, 0.607423},
      {"rapido", 0.02, 0.0},
      {"rapido", -1.0, -1.0},
  };
  for (const auto& c : casos) {
    Banco b;
    const AjustesAim a = ajustes_de_curva(c.curva);
    b.config.aim_moldeado = true;
    b.config.aim_zona_muerta = a.zona_muerta;
    b.config.aim_zona_maxima = a.zona_maxima;
    b.config.aim_expo = a.expo;
    b.config.aim_expo_mezcla = a.expo_mezcla;
    b.config.aim_anti_zona_muerta = a.anti_zona_muerta;
    b.config.aim_suavizado = a.suavizado;
    EXPECT_EQ(curva_que_coincide(b.motor.ajustes_aim()), c.curva);
    PadState p;
    p.rx = c.rx;
    p.ry = 0.0;
    // The smoother starts from rest, so the first tick gives the past's share less.
    EXPECT_NEAR(b.en(0, p).rx, c.esperado * (1.0 - a.suavizado), 1e-6) << c.curva << " " << c.rx;
  }
}

TEST(EngineAim, SoloApuntandoReiniciaElSuavizador) {
  Banco b;
  b.config.aim_moldeado = true;
  b.config.aim_suavizado = 0.5;
  b.config.aim_solo_apuntando = true;
  PadState p;
  p.rx = 1.0;
  p.l2 = 0.8;
  EXPECT_DOUBLE_EQ(b.en(0, p).rx, 0.5);
  EXPECT_DOUBLE_EQ(b.en(2, p).rx, 0.75);
  p.l2 = 0.5;  // not aiming: passes unchanged and forgets the past
  EXPECT_DOUBLE_EQ(b.en(4, p).rx, 1.0);
  p.l2 = 0.9;
  EXPECT_DOUBLE_EQ(b.en(6, p).rx, 0.5);
  // Shaping off: unchanged, and the smoother keeps its memory.
  b.config.aim_moldeado = false;
  EXPECT_DOUBLE_EQ(b.en(8, p).rx, 1.0);
  b.config.aim_moldeado = true;
  EXPECT_DOUBLE_EQ(b.en(10, p).rx, 0.75);
}

TEST(EngineBuff, AnguloPorTiempoYVarianteDeApuntado) {
  Banco b;
  b.config.buff_aim = true;
  b.config.buff_ads = true;
  b.config.buff_ads_force = 0.1;
  PadState p;
  PadState s = b.en(0, p);  // first tick: dt 0, offset (radius, 0)
  EXPECT_DOUBLE_EQ(s.lx, BUFF_INTENSIDAD_BASE);
  EXPECT_DOUBLE_EQ(s.ly, 0.0);
  EXPECT_DOUBLE_EQ(s.rx, 0.0);  // not aiming
  s = b.en(2, p);  // 7.5 degrees
  EXPECT_NEAR(s.lx, std::cos(7.5 * M_PI / 180) * BUFF_INTENSIDAD_BASE, 1e-12);
  EXPECT_NEAR(s.ly, std::sin(7.5 * M_PI / 180) * BUFF_INTENSIDAD_BASE, 1e-12);
  // The aiming circle has its own phase, which moves only while it is applied.
  p.l2 = 0.51;
  for (int ms = 4; ms <= 24; ms += 2) s = b.en(ms, p);
  EXPECT_NEAR(s.lx, std::cos(90.0 * M_PI / 180) * BUFF_INTENSIDAD_BASE, 1e-12);
  EXPECT_NEAR(s.ly, BUFF_INTENSIDAD_BASE, 1e-12);
  // 11 aimed ticks from 4 to 24 ms, 7.5 degrees each
  EXPECT_NEAR(s.rx, std::cos(82.5 * M_PI / 180) * 0.1, 1e-12);
  EXPECT_NEAR(s.ry, std::sin(82.5 * M_PI / 180) * 0.1, 1e-12);
  // A pause in the chain counts in the next step: 1 s later the hip phase is 90 + 3750.
  s = b.en(1024, p);
  EXPECT_NEAR(s.lx, std::cos((90.0 + 150.0) * M_PI / 180) * BUFF_INTENSIDAD_BASE, 1e-9);
}

TEST(EngineBuff, SuspensionPorMacrosSolapadas) {
  Banco b(R"({"A": {"steps": [["TRIANGLE", 20, 0]], "buff_suspend_ms": 300},
              "B": {"steps": [["CIRCLE", 20, 0]], "buff_suspend_ms": 100}})");
  b.config.buff_aim = true;
  ASSERT_TRUE(b.motor.lanzar("A", 0.0));
  ASSERT_TRUE(b.motor.lanzar("B", 0.050));
  for (int ms = 0; ms < 300; ms += 2) ASSERT_DOUBLE_EQ(b.en(ms, pad()).lx, 0.0) << ms;
  EXPECT_NE(b.en(300, pad()).lx, 0.0);
}

// ---- What the engine leaves alone ----------------------------------------------------------

// Motion, touch and battery pass through every stage untouched, with every treatment on and an
// exclusive macro owning the pad for part of the run.
TEST(EnginePaso, MovimientoTactilYBateriaIntactos) {
  Banco b(R"({"Ex": {"steps": [["CROSS", 40, 0]], "exclusive": true}})", R"({"SQUARE": "Ex"})");
  b.config.aim_moldeado = true;
  b.config.aim_expo = 1.0;
  b.config.aim_suavizado = 0.5;
  b.config.buff_aim = true;
  b.config.buff_ads = true;
  b.config.rapid_fire = true;
  b.config.recoil_enabled = true;
  b.config.recoil_vertical = 0.3;
  b.config.recoil_ai_enabled = true;
  b.config.filtro_temblor = true;
  b.config.filtro_ms = 10.0;
  b.motor.poner_rapid_fire(true);
  PadState p = pad({Boton::R2, Boton::L2}, 1.0);
  p.l2 = 0.8;
  p.lx = 0.2;
  p.rx = 0.4;
  p.movimiento = {12.5f, -300.25f, 0.0625f, 0.01f, -0.98f, 0.2f, 123456u, true};
  p.tactil[0] = {true, 17, 0.25f, 0.75f};
  p.tactil[1] = {false, 16, 0.0f, 0.0f};
  p.bateria = {65, true};
  bool exclusiva_vista = false;
  for (int ms = 0; ms <= 200; ms += 2) {
    PadState entrada = p;
    if (ms >= 50 && ms < 80) entrada.buttons.poner(Boton::SQUARE);  // launches the exclusive macro
    entrada.movimiento.marca_us += static_cast<std::uint32_t>(ms * 1000);
    entrada.tactil[0].x = static_cast<float>(ms) / 200.0f;
    const PadState s = b.en(ms, entrada);
    ASSERT_EQ(s.movimiento, entrada.movimiento) << ms;
    ASSERT_EQ(s.tactil, entrada.tactil) << ms;
    ASSERT_EQ(s.bateria, entrada.bateria) << ms;
    exclusiva_vista = exclusiva_vista || s.buttons == Botones{Boton::CROSS};
  }
  EXPECT_TRUE(exclusiva_vista) << "the exclusive macro must have owned the pad for a while";
}

}  // namespace
}  // namespace quorrel
