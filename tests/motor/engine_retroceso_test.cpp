// The engine's recoil control: the push of each tick (manual and learned), the learner's steps
// inside the tick, and who owns what the learner knows.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "motor/engine.hpp"
#include "comun/numeros.hpp"

namespace quorrel {
namespace {

constexpr double TICK = 0.002;

CurvaOpcional plana(double v, std::size_t n = N_TRAMOS) { return CurvaOpcional(n, v); }

// A rising curve over the first `vistos` slices, null after.
CurvaOpcional rampa(double desde, double paso, int vistos) {
  CurvaOpcional c(N_TRAMOS);
  for (int i = 0; i < vistos; ++i) c[static_cast<std::size_t>(i)] = desde + paso * i;
  return c;
}

// An engine on its own records, with no game dead zone so that a push reaches the output as it
// is, driven tick by tick on its own clock.
struct Banco {
  Banco() {
    config.ayudas_anti_zona_muerta = 0.0;
    config.triggers = Json::object();
  }
  Engine& arrancar() {
    motor = std::make_unique<Engine>(macros, config, armas);
    return *motor;
  }

  PadState tick(double r2, double rx = 0.0, double ry = 0.0, double l2 = 0.0) {
    PadState p;
    p.r2 = r2;
    p.rx = rx;
    p.ry = ry;
    p.l2 = l2;
    const PadState s = motor->transform(p, t);
    t += TICK;
    return s;
  }
  // A burst of `s` seconds with the stick held at (rx, ry), the release, and a pause longer
  // than the learner's cool-down, so that the next burst may teach too.
  void rafaga(double s, double rx, double ry) {
    const int n = static_cast<int>(std::lround(s / TICK));
    for (int i = 0; i <= n; ++i) tick(1.0, rx, ry);
    tick(0.0);
    t += 0.5;
  }
  void poner_arma(const std::string& nombre) {
    motor->con_config([&](EngineConfig& c) { c.arma_activa = nombre; });
  }

  TablaMacros macros;
  EngineConfig config;
  TablaArmas armas;
  std::unique_ptr<Engine> motor;
  double t = 1.0;
};

std::vector<double> curva_de(const Json& lista) {
  std::vector<double> v;
  for (const auto& e : lista) v.push_back(e.is_null() ? NAN : e.get<double>());
  return v;
}

// ---- The push of one tick --------------------------------------------------------------------

struct CasoEmpuje {
  const char* que;
  std::function<void(EngineConfig&, TablaArmas&)> preparar;
  double r2;
  double l2;
  double ms;  // milliseconds into the burst at the measured tick
  double dx;
  double dy;
  bool calibrar = false;
};

PerfilArma arma(double v, double h, double retardo, double subida) {
  PerfilArma p;
  p.vertical = v;
  p.horizontal = h;
  p.retardo_ms = retardo;
  p.subida_ms = subida;
  return p;
}

void manual(EngineConfig& c, double v, double h, double retardo = 0.0, double subida = 0.0) {
  c.recoil_enabled = true;
  c.recoil_vertical = v;
  c.recoil_horizontal = h;
  c.recoil_retardo_ms = retardo;
  c.recoil_subida_ms = subida;
}

TEST(EngineRetroceso, EmpujeDeUnTickHastaLaSalida) {
  const std::vector<CasoEmpuje> casos = {
      {"worked example: trigger 0.5, full force from the first tick",
       [](EngineConfig& c, TablaArmas&) { manual(c, 0.5, 0.2); }, 0.25, 0.0, 0.0, 0.04, -0.2},
      {"R2 0.35 pushes as R2 1.0", [](EngineConfig& c, TablaArmas&) { manual(c, 0.5, 0.0); },
       0.35, 0.0, 0.0, 0.0, -0.4},
      {"R2 1.0", [](EngineConfig& c, TablaArmas&) { manual(c, 0.5, 0.0); }, 1.0, 0.0, 0.0, 0.0,
       -0.4},
      {"R2 exactly 0.15 is not firing", [](EngineConfig& c, TablaArmas&) { manual(c, 0.5, 0.2); },
       0.15, 0.0, 0.0, 0.0, 0.0},
      {"ramp: inside the delay", [](EngineConfig& c, TablaArmas&) { manual(c, 0.5, 0, 50, 200); },
       1.0, 0.0, 40.0, 0.0, 0.0},
      {"ramp: at the end of the delay",
       [](EngineConfig& c, TablaArmas&) { manual(c, 0.5, 0, 50, 200); }, 1.0, 0.0, 50.0, 0.0, 0.0},
      {"ramp: half way", [](EngineConfig& c, TablaArmas&) { manual(c, 0.5, 0, 50, 200); }, 1.0,
       0.0, 150.0, 0.0, -0.2},
      {"ramp: full from 250 ms", [](EngineConfig& c, TablaArmas&) { manual(c, 0.5, 0, 50, 200); },
       1.0, 0.0, 400.0, 0.0, -0.4},
      {"only while aiming: L2 exactly 0.5 is not aiming",
       [](EngineConfig& c, TablaArmas&) {
         manual(c, 0.5, 0.2);
         c.recoil_solo_apuntando = true;
       },
       1.0, 0.5, 0.0, 0.0, 0.0},
      {"only while aiming: L2 past 0.5",
       [](EngineConfig& c, TablaArmas&) {
         manual(c, 0.5, 0.2);
         c.recoil_solo_apuntando = true;
       },
       1.0, 0.6, 0.0, 0.08, -0.4},
      {"manual switch off", [](EngineConfig& c, TablaArmas&) {
         manual(c, 0.5, 0.2);
         c.recoil_enabled = false;
       },
       1.0, 0.0, 0.0, 0.0, 0.0},
      {"the active weapon's numbers and ramp rule",
       [](EngineConfig& c, TablaArmas& a) {
         manual(c, 0.9, 0.9);
         a.poner("Fusil", arma(0.25, -0.5, 0, 100));
         c.arma_activa = "Fusil";
       },
       1.0, 0.0, 50.0, -0.1, -0.1},
      {"a deleted weapon: the general numbers rule",
       [](EngineConfig& c, TablaArmas& a) {
         manual(c, 0.5, 0.0);
         a.poner("Otra", arma(0.1, 0, 0, 0));
         c.arma_activa = "Fusil";
       },
       1.0, 0.0, 0.0, 0.0, -0.4},
      {"learned only: a flat learned curve",
       [](EngineConfig& c, TablaArmas&) {
         c.recoil_ai_enabled = true;
         c.recoil_ai_curva_v = plana(0.5);
         c.recoil_ai_curva_h = plana(-0.25);
       },
       0.25, 0.0, 0.0, -0.05, -0.2},
      {"learned, only while aiming, not aiming",
       [](EngineConfig& c, TablaArmas&) {
         c.recoil_ai_enabled = true;
         c.recoil_ai_solo_apuntando = true;
         c.recoil_ai_curva_v = plana(0.5);
       },
       1.0, 0.0, 0.0, 0.0, 0.0},
      {"both: the pushes add",
       [](EngineConfig& c, TablaArmas&) {
         manual(c, 0.5, 0.2);
         c.recoil_ai_enabled = true;
         c.recoil_ai_curva_v = plana(0.25);
       },
       1.0, 0.0, 0.0, 0.08, -0.6},
      {"learned term follows the weapon's ramp with the manual one off",
       [](EngineConfig& c, TablaArmas& a) {
         c.recoil_ai_enabled = true;
         PerfilArma p = arma(0.9, 0, 100, 0);
         p.ai_curva_v = plana(0.5);
         a.poner("Fusil", p);
         c.arma_activa = "Fusil";
       },
       1.0, 0.0, 98.0, 0.0, 0.0},
      {"learned term from the weapon's delay on",
       [](EngineConfig& c, TablaArmas& a) {
         c.recoil_ai_enabled = true;
         PerfilArma p = arma(0.9, 0, 100, 0);
         p.ai_curva_v = plana(0.5);
         a.poner("Fusil", p);
         c.arma_activa = "Fusil";
       },
       1.0, 0.0, 100.0, 0.0, -0.4},
      {"rapid fire pulses do not reach the push (raw R2 is used)",
       [](EngineConfig& c, TablaArmas&) {
         manual(c, 0.5, 0.0);
         c.rapid_fire = true;
         c.rf_on_ms = 1.0;
         c.rf_gap_ms = 1000.0;
       },
       1.0, 0.0, 100.0, 0.0, -0.4},
      {"calibration armed: no push whatever the switches say",
       [](EngineConfig& c, TablaArmas&) {
         manual(c, 0.5, 0.2);
         c.recoil_ai_enabled = true;
         c.recoil_ai_curva_v = plana(0.5);
       },
       1.0, 0.7, 100.0, 0.0, 0.0, true},
  };
  for (const auto& c : casos) {
    Banco b;
    c.preparar(b.config, b.armas);
    Engine& motor = b.arrancar();
    if (c.calibrar) motor.iniciar_calibracion();
    PadState p;
    p.r2 = c.r2;
    p.l2 = c.l2;
    // From time 0, so that the milliseconds into the burst come out exact.
    PadState s = motor.transform(p, 0.0);
    if (c.ms > 0.0) s = motor.transform(p, c.ms / 1000.0);
    EXPECT_NEAR(s.rx, c.dx, 1e-9) << c.que;
    EXPECT_NEAR(s.ry, c.dy, 1e-9) << c.que;
  }
}

TEST(EngineRetroceso, NumerosQueMandanYRampa) {
  Banco b;
  manual(b.config, 0.5, 0.2, 10, 0);
  b.armas.poner("Fusil", arma(0.3, -0.1, 50, 200));
  Engine& motor = b.arrancar();
  EXPECT_EQ(motor.ajustes_retroceso(), (AjustesRetroceso{0.5, 0.2, 10, 0}));
  EXPECT_EQ(motor.fuerza_retroceso(9.9), 0.0);
  EXPECT_EQ(motor.fuerza_retroceso(10.0), 1.0);  // no ramp-up: full from the delay on

  b.poner_arma("Fusil");
  EXPECT_EQ(motor.ajustes_retroceso(), (AjustesRetroceso{0.3, -0.1, 50, 200}));
  for (const auto& [ms, f] : std::vector<std::pair<double, double>>{
           {0, 0}, {49.9, 0}, {50, 0}, {100, 0.25}, {150, 0.5}, {250, 1}, {4000, 1}}) {
    EXPECT_DOUBLE_EQ(motor.fuerza_retroceso(ms), f) << ms;
  }
  // Deleted from the table, the name still set: the general numbers rule again.
  motor.con_armas([](TablaArmas& t) { t.quitar("Fusil"); });
  EXPECT_EQ(motor.ajustes_retroceso(), (AjustesRetroceso{0.5, 0.2, 10, 0}));
}

// ---- The learner inside the tick --------------------------------------------------------------

TEST(EngineRetroceso, ElAprendizObservaSoloEncendidoOGrabando) {
  struct Caso {
    const char* que;
    bool ai;
    bool calibrar;
    bool exclusiva;
    int rafagas;
  };
  const std::vector<Caso> casos = {{"learned compensator off", false, false, false, 0},
                                   {"learned compensator on", true, false, false, 1},
                                   {"off but calibrating", false, true, false, 15},
                                   {"on, an exclusive macro owns the pad", true, false, true, 1}};
  for (const Caso& c : casos) {
    Banco b;
    b.config.recoil_ai_enabled = c.ai;
    if (c.exclusiva) {
      b.macros = TablaMacros::desde_json(
          Json::parse(R"({"X": {"steps": [["CROSS", 5000, 0]], "exclusive": true}})"));
    }
    Engine& motor = b.arrancar();
    if (c.calibrar) motor.iniciar_calibracion();
    if (c.exclusiva) {
      ASSERT_TRUE(motor.lanzar("X", b.t));
      // The exclusive macro withholds the stick from the game, not from the learner.
      EXPECT_EQ(b.tick(1.0, 0.0, -0.4).ry, 0.0) << c.que;
    }
    b.rafaga(0.8, 0.0, -0.4);
    EXPECT_EQ(motor.estado_ai()["rafagas"], c.rafagas) << c.que;
    EXPECT_EQ(motor.ai_sucio(), c.rafagas > 0) << c.que;
    EXPECT_EQ(b.config.recoil_ai_rafagas, c.rafagas) << c.que;  // written into the owner
  }
}

TEST(EngineRetroceso, LoAprendidoLlegaALaSalidaEnLaRafagaSiguiente) {
  Banco b;
  b.config.recoil_ai_enabled = true;
  Engine& motor = b.arrancar();
  // A player pulling -0.2 all through: every observed slice learns 0.35 * 0.2 / 0.8 = 0.0875.
  b.rafaga(1.0, 0.0, -0.2);
  const Json e = motor.estado_ai();
  EXPECT_EQ(e["rafagas"], 1);
  EXPECT_EQ(e["vertical"], redondear(b.config.recoil_ai_vertical, 4));
  EXPECT_NEAR(b.config.recoil_ai_curva_v[5].value(), 0.0875, 1e-12);
  // The next burst, hands off: the learned pull reaches the game.
  const PadState s = b.tick(1.0);
  EXPECT_NEAR(s.ry, -0.0875 * ESCALA_VERTICAL, 1e-12);
  EXPECT_EQ(s.rx, 0.0);
}

// ---- Ownership --------------------------------------------------------------------------------

TEST(EngineRetroceso, CambioDeArmaGuardaCadaCurvaEnSuDuenoYVolverLaRestaura) {
  Banco b;
  b.config.recoil_ai_enabled = true;
  b.config.recoil_ai_curva_v = plana(0.1);
  PerfilArma a;
  a.ai_curva_v = rampa(0.2, 0.01, 30);
  a.ai_curva_h = rampa(-0.1, 0.0, 30);
  a.ai_rafagas = 4;
  b.armas.poner("A", a);
  b.armas.poner("B", PerfilArma{});
  b.config.arma_activa = "A";
  Engine& motor = b.arrancar();
  EXPECT_EQ(b.armas.buscar("A")->ai_curva_v, a.ai_curva_v);  // already in the learner's form
  EXPECT_FALSE(motor.ai_sucio());

  b.rafaga(0.6, 0.0, -0.3);
  const PerfilArma a_aprendida = *b.armas.buscar("A");
  EXPECT_EQ(a_aprendida.ai_rafagas, 5);
  EXPECT_NE(a_aprendida.ai_curva_v, a.ai_curva_v);
  EXPECT_TRUE(motor.ai_sucio());
  motor.ai_guardado();

  b.poner_arma("B");
  b.tick(0.0);
  EXPECT_EQ(*b.armas.buscar("A"), a_aprendida);
  EXPECT_TRUE(motor.ai_sucio());  // the previous owner was written at the change
  // B had learned nothing: zeros in every slice, all seen, now stored in that form.
  EXPECT_EQ(b.armas.buscar("B")->ai_curva_v, plana(0.0));
  EXPECT_EQ(motor.estado_ai()["dueno"], "B");
  EXPECT_EQ(motor.estado_ai()["rafagas"], 0);

  b.rafaga(0.6, 0.0, -0.5);
  const PerfilArma b_aprendida = *b.armas.buscar("B");
  EXPECT_EQ(b_aprendida.ai_rafagas, 1);
  EXPECT_EQ(*b.armas.buscar("A"), a_aprendida);

  b.poner_arma("A");
  b.tick(0.0);
  EXPECT_EQ(*b.armas.buscar("A"), a_aprendida);
  EXPECT_EQ(*b.armas.buscar("B"), b_aprendida);
  EXPECT_EQ(b.config.recoil_ai_curva_v, plana(0.1));  // the general curve was never the owner
  // Exactly A's curve again: the first tick of a burst pulls by slice 0's force.
  const PadState s = b.tick(1.0);
  EXPECT_DOUBLE_EQ(s.ry, -*a_aprendida.ai_curva_v[0] * ESCALA_VERTICAL);
  EXPECT_EQ(motor.estado_ai()["rafagas"], 5);
}

TEST(EngineRetroceso, LoCambiadoDeFueraAlCambiarDeArmaGana) {
  Banco b;
  PerfilArma a;
  a.ai_curva_v = plana(0.2);
  b.armas.poner("A", a);
  b.armas.poner("B", PerfilArma{});
  b.config.arma_activa = "A";
  Engine& motor = b.arrancar();
  b.tick(0.0);
  // Between two ticks the panel stores a new curve for A and the recognition switches to B: the
  // learner still holds A's old curve, which must not overwrite the new one.
  motor.con_armas([](TablaArmas& t) { t.buscar("A")->ai_curva_v = plana(0.7); });
  b.poner_arma("B");
  b.tick(0.0);
  EXPECT_EQ(b.armas.buscar("A")->ai_curva_v, plana(0.7));
  EXPECT_FALSE(motor.ai_sucio());
  b.poner_arma("A");
  b.tick(0.0);
  EXPECT_EQ(motor.estado_ai()["curva_v"][0], 0.7);
}

TEST(EngineRetroceso, NombreDesconocidoOArmaBorradaDejanElDuenoGeneral) {
  Banco b;
  b.config.recoil_ai_curva_v = plana(0.4);
  PerfilArma a;
  a.ai_curva_v = plana(0.2);
  b.armas.poner("A", a);
  b.config.arma_activa = "Nadie";
  Engine& motor = b.arrancar();
  EXPECT_EQ(motor.estado_ai()["dueno"], "");
  EXPECT_EQ(motor.estado_ai()["vertical"], 0.4);

  b.poner_arma("A");
  b.tick(0.0);
  EXPECT_EQ(motor.estado_ai()["vertical"], 0.2);
  motor.ai_guardado();
  // Deleted by the panel: the next tick writes nothing anywhere for it and serves the general
  // curve again.
  motor.con_armas([](TablaArmas& t) { t.quitar("A"); });
  b.tick(0.0);
  EXPECT_EQ(motor.estado_ai()["dueno"], "");
  EXPECT_EQ(motor.estado_ai()["vertical"], 0.4);
  EXPECT_FALSE(b.armas.contiene("A"));
  EXPECT_EQ(b.config.recoil_ai_curva_v, plana(0.4));
  EXPECT_FALSE(motor.ai_sucio());
}

struct CasoDeFuera {
  const char* que;
  bool con_arma;
  // Writes the owner's data behind the learner's back, as a profile load or a weapon edit does.
  std::function<void(EngineConfig&, TablaArmas&)> cambiar;
  // What the learner then holds.
  std::vector<double> curva_v;
  std::vector<double> curva_h;
  int rafagas;
};

std::vector<double> repetido(double v, int n = N_TRAMOS) { return std::vector<double>(n, v); }

TEST(EngineRetroceso, CambiosDeFueraSeTomanSinMarcarSucio) {
  std::vector<double> perfil_v = repetido(NAN);
  for (int i = 0; i < 20; ++i) perfil_v[i] = 0.3;
  std::vector<double> aprendida = repetido(0.5);

  const std::vector<CasoDeFuera> casos = {
      {"a profile load brings a new general curve", false,
       [](EngineConfig& c, TablaArmas&) {
         c.recoil_ai_curva_v = rampa(0.3, 0.0, 20);
         c.recoil_ai_curva_h = {};
         c.recoil_ai_rafagas = 7;
       },
       perfil_v, [] {
         std::vector<double> h = repetido(NAN);
         for (int i = 0; i < 20; ++i) h[i] = -0.2;  // the stored single number, seen slices
         return h;
       }(),
       7},
      {"only the single vertical number changes", false,
       [](EngineConfig& c, TablaArmas&) { c.recoil_ai_vertical = 0.3; }, repetido(0.3),
       repetido(-0.2), 3},
      {"only the general burst count changes: the curves stay", false,
       [](EngineConfig& c, TablaArmas&) { c.recoil_ai_rafagas = 9; }, aprendida,
       repetido(-0.2), 9},
      {"a weapon edit of the manual numbers leaves the learner alone", true,
       [](EngineConfig&, TablaArmas& t) {
         PerfilArma p = *t.buscar("A");
         p.vertical = 0.77;
         p.retardo_ms = 30;
         t.poner("A", p);
       },
       aprendida, repetido(-0.2), 3},
      // One flag serves both curves: the horizontal curve still holds every slice, so the
      // vertical slices it did not hold read as seen zeros.
      {"a weapon edit with a new curve", true,
       [](EngineConfig&, TablaArmas& t) {
         PerfilArma p = *t.buscar("A");
         p.ai_curva_v = rampa(0.3, 0.0, 20);
         t.poner("A", p);
       },
       [] {
         std::vector<double> v = repetido(0.0);
         for (int i = 0; i < 20; ++i) v[i] = 0.3;
         return v;
       }(),
       repetido(-0.2), 3},
      {"only the weapon's burst count changes: the curves stay", true,
       [](EngineConfig&, TablaArmas& t) { t.buscar("A")->ai_rafagas = 12; }, aprendida,
       repetido(-0.2), 12},
  };
  for (const auto& c : casos) {
    for (const bool sucio_antes : {false, true}) {
      Banco b;
      // The owner as if it had learned: flat 0.5 and -0.2, three bursts, means stored too.
      if (c.con_arma) {
        PerfilArma p;
        p.ai_curva_v = plana(0.5);
        p.ai_curva_h = plana(-0.2);
        p.ai_rafagas = 3;
        b.armas.poner("A", p);
        b.config.arma_activa = "A";
      } else {
        b.config.recoil_ai_curva_v = plana(0.5);
        b.config.recoil_ai_curva_h = plana(-0.2);
        b.config.recoil_ai_vertical = 0.5;
        b.config.recoil_ai_horizontal = -0.2;
        b.config.recoil_ai_rafagas = 3;
      }
      Engine& motor = b.arrancar();
      b.tick(0.0);
      if (sucio_antes) motor.reiniciar_retroceso_ai();  // dirties, and leaves 60 nulls...
      if (sucio_antes) {
        // ...so put the owner back as it was, from outside too, before the change under test.
        motor.con_config([&](EngineConfig& cfg) {
          cfg.recoil_ai_curva_v = plana(0.5);
          cfg.recoil_ai_curva_h = plana(-0.2);
          cfg.recoil_ai_vertical = 0.5;
          cfg.recoil_ai_horizontal = -0.2;
          cfg.recoil_ai_rafagas = 3;
        });
        motor.con_armas([&](TablaArmas& t) {
          if (PerfilArma* p = t.buscar("A")) {
            p->ai_curva_v = plana(0.5);
            p->ai_curva_h = plana(-0.2);
            p->ai_rafagas = 3;
          }
        });
        b.tick(0.0);
      }
      ASSERT_EQ(motor.ai_sucio(), sucio_antes) << c.que;

      motor.con_config([&](EngineConfig& cfg) { c.cambiar(cfg, b.armas); });
      b.tick(0.0);
      const Json e = motor.estado_ai();
      const auto v = curva_de(e["curva_v"]);
      const auto h = curva_de(e["curva_h"]);
      ASSERT_EQ(v.size(), c.curva_v.size()) << c.que;
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::isnan(c.curva_v[i])) {
          EXPECT_TRUE(std::isnan(v[i])) << c.que << " V slice " << i;
        } else {
          EXPECT_NEAR(v[i], c.curva_v[i], 1e-9) << c.que << " V slice " << i;
        }
        if (std::isnan(c.curva_h[i])) {
          EXPECT_TRUE(std::isnan(h[i])) << c.que << " H slice " << i;
        } else {
          EXPECT_NEAR(h[i], c.curva_h[i], 1e-9) << c.que << " H slice " << i;
        }
      }
      EXPECT_EQ(e["rafagas"], c.rafagas) << c.que;
      EXPECT_EQ(motor.ai_sucio(), sucio_antes) << c.que << ": the mark stays as it was";
      // The owner's data are in the learner's form again, and the next tick sees no change.
      const auto guardada =
          c.con_arma ? b.armas.buscar("A")->ai_curva_v : b.config.recoil_ai_curva_v;
      EXPECT_EQ(guardada.size(), static_cast<std::size_t>(N_TRAMOS)) << c.que;
      b.tick(0.0);
      EXPECT_EQ(motor.estado_ai(), e) << c.que;
      EXPECT_EQ(motor.ai_sucio(), sucio_antes) << c.que;
    }
  }
}

TEST(EngineRetroceso, EscrituraSinElAccesorNoSePierde) {
  Banco b;
  b.config.recoil_ai_enabled = true;
  Engine& motor = b.arrancar();
  b.tick(0.0);
  // Written straight into the record the engine holds, not through con_config: taken over
  // within a few ticks all the same.
  b.config.recoil_ai_curva_v = plana(0.3);
  for (int i = 0; i < 60; ++i) b.tick(0.0);
  EXPECT_EQ(motor.estado_ai()["curva_v"][0], 0.3);

  // Written just before the tick that ends a burst: what the learner learns in that tick does
  // not overwrite it; the outside data win.
  for (int i = 0; i < 300; ++i) b.tick(1.0, 0.0, -0.3);
  b.config.recoil_ai_curva_v = plana(0.6);
  b.tick(0.0);
  EXPECT_EQ(b.config.recoil_ai_curva_v, plana(0.6));
  EXPECT_EQ(motor.estado_ai()["curva_v"][0], 0.6);
  EXPECT_FALSE(motor.ai_sucio());
}

TEST(EngineRetroceso, ReinicioSoloDelDuenoActual) {
  Banco b;
  b.config.recoil_ai_curva_v = plana(0.4);
  b.config.recoil_ai_rafagas = 6;
  PerfilArma a;
  a.ai_curva_v = plana(0.2);
  a.ai_rafagas = 8;
  b.armas.poner("A", a);
  b.armas.poner("B", a);
  b.config.arma_activa = "A";
  Engine& motor = b.arrancar();
  motor.iniciar_calibracion();
  ASSERT_FALSE(motor.ai_sucio());

  motor.reiniciar_retroceso_ai();
  EXPECT_FALSE(motor.calibrando());
  EXPECT_TRUE(motor.ai_sucio());
  EXPECT_EQ(b.armas.buscar("A")->ai_curva_v, CurvaOpcional(N_TRAMOS));
  EXPECT_EQ(b.armas.buscar("A")->ai_curva_h, CurvaOpcional(N_TRAMOS));
  EXPECT_EQ(b.armas.buscar("A")->ai_rafagas, 0);
  EXPECT_EQ(*b.armas.buscar("B"), a);
  EXPECT_EQ(b.config.recoil_ai_curva_v, plana(0.4));
  EXPECT_EQ(b.config.recoil_ai_rafagas, 6);
  const Json e = motor.estado_ai();
  EXPECT_EQ(e["curva_v"], Json(std::vector<std::nullptr_t>(N_TRAMOS, nullptr)));
  EXPECT_EQ(e["curva_h"], Json(std::vector<std::nullptr_t>(N_TRAMOS, nullptr)));
  // The reset is what the owner now holds: the next tick takes nothing over.
  b.tick(0.0);
  EXPECT_EQ(motor.estado_ai(), e);

  // With no weapon, the general means go to 0.0 too.
  b.poner_arma("");
  b.tick(0.0);
  motor.reiniciar_retroceso_ai();
  EXPECT_EQ(b.config.recoil_ai_curva_v, CurvaOpcional(N_TRAMOS));
  EXPECT_EQ(b.config.recoil_ai_vertical, 0.0);
  EXPECT_EQ(b.config.recoil_ai_rafagas, 0);
  EXPECT_EQ(b.armas.buscar("A")->ai_curva_v, CurvaOpcional(N_TRAMOS));
  EXPECT_EQ(*b.armas.buscar("B"), a);
}

TEST(EngineRetroceso, EstadoDeUnArranqueSinNadaAprendido) {
  Banco b;
  Engine& motor = b.arrancar();
  const Json e = motor.estado_ai();
  std::vector<std::string> claves;
  for (const auto& [k, v] : e.items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"dueno", "vertical", "horizontal", "rafagas",
                                              "confianza", "curva_v", "curva_h", "tramo_s",
                                              "calibrando", "grabacion"}));
  EXPECT_EQ(e["dueno"], "");
  EXPECT_EQ(e["vertical"], 0.0);
  EXPECT_EQ(e["rafagas"], 0);
  EXPECT_EQ(e["confianza"], 0.0);
  EXPECT_EQ(e["curva_v"], Json(repetido(0.0)));
  EXPECT_EQ(e["curva_h"], Json(repetido(0.0)));
  EXPECT_EQ(e["tramo_s"], 0.05);
  EXPECT_EQ(e["calibrando"], false);
  EXPECT_TRUE(e["grabacion"].is_null());
  EXPECT_FALSE(motor.ai_sucio());
  EXPECT_FALSE(motor.aprendizaje_sin_guardar());
  // An owner that never learned is stored in the learner's form at once, without a mark.
  EXPECT_EQ(b.config.recoil_ai_curva_v, plana(0.0));
}

TEST(EngineRetroceso, CalibracionConArmaActiva) {
  Banco b;
  manual(b.config, 0.5, 0.2);
  b.config.recoil_ai_enabled = true;
  b.armas.poner("A", PerfilArma{});
  b.armas.poner("B", PerfilArma{});
  b.config.arma_activa = "A";
  Engine& motor = b.arrancar();
  b.tick(0.0);
  motor.ai_guardado();

  motor.iniciar_calibracion();
  EXPECT_TRUE(motor.calibrando());
  EXPECT_EQ(motor.estado_ai()["calibrando"], true);
  // Too short to record (0.3 s observed): still armed, nothing pushed, nothing learned.
  for (int i = 0; i <= 200; ++i) {
    const PadState s = b.tick(1.0, 0.0, -0.5, 0.9);
    ASSERT_EQ(s.ry, -0.5);
    ASSERT_EQ(s.rx, 0.0);
  }
  b.tick(0.0);
  EXPECT_TRUE(motor.calibrando());
  EXPECT_FALSE(motor.ai_sucio());
  EXPECT_EQ(b.armas.buscar("A")->ai_rafagas, 0);

  // A steady hand at (0, -0.5) for a whole second: both compensators stay silent throughout.
  for (int i = 0; i <= 500; ++i) {
    const PadState s = b.tick(1.0, 0.0, -0.5, 0.9);
    ASSERT_EQ(s.ry, -0.5) << i;
  }
  b.tick(0.0);
  EXPECT_FALSE(motor.calibrando());
  EXPECT_TRUE(motor.ai_sucio());
  const PerfilArma& a = *b.armas.buscar("A");
  EXPECT_EQ(a.ai_rafagas, 15);
  for (int i = 0; i < 17; ++i) EXPECT_NEAR(a.ai_curva_v[i].value(), 0.625, 1e-9) << i;
  EXPECT_FALSE(a.ai_curva_v[30].has_value());
  EXPECT_EQ(*b.armas.buscar("B"), PerfilArma{});
  const Json e = motor.estado_ai();
  EXPECT_EQ(e["grabacion"]["vertical"], 0.625);
  EXPECT_EQ(e["grabacion"]["horizontal"], 0.0);
  EXPECT_GE(e["grabacion"]["tramos"].get<int>(), 17);

  // Replayed on the next burst, hands off: the recorded pull (A's manual numbers are zero and
  // rule over the general ones).
  b.t += 0.5;
  const PadState s = b.tick(1.0);
  EXPECT_NEAR(s.ry, -0.625 * ESCALA_VERTICAL, 1e-9);
  EXPECT_EQ(s.rx, 0.0);

  // Armed again mid-burst, then cancelled: the push comes back at once.
  motor.iniciar_calibracion();
  EXPECT_EQ(b.tick(1.0).ry, 0.0);
  motor.cancelar_calibracion();
  EXPECT_FALSE(motor.calibrando());
  EXPECT_NEAR(b.tick(1.0).ry, -0.625 * ESCALA_VERTICAL, 1e-9);
}

TEST(EngineRetroceso, CalibracionQuitaElSueloDeLaZonaMuerta) {
  Banco b;
  b.config.ayudas_anti_zona_muerta = 0.15;
  Engine& motor = b.arrancar();
  motor.iniciar_calibracion();
  b.rafaga(1.0, 0.0, -0.5);
  // (0.5 - 0.15) / 0.8
  EXPECT_NEAR(b.config.recoil_ai_curva_v[3].value(), 0.4375, 1e-9);
  // A floor set past the lift's bound is held to it.
  b.config.ayudas_anti_zona_muerta = 5.0;
  motor.iniciar_calibracion();
  b.rafaga(1.0, 0.0, -0.95);
  EXPECT_NEAR(b.config.recoil_ai_curva_v[3].value(), 0.05 / 0.8, 1e-9);
}

TEST(EngineRetroceso, GuardadoNoPierdeLoAprendidoMientrasSeEscribe) {
  Banco b;
  b.config.recoil_ai_enabled = true;
  b.armas.poner("A", PerfilArma{});
  Engine& motor = b.arrancar();
  b.rafaga(0.6, 0.0, -0.3);
  const auto copia = motor.aprendizaje_sin_guardar();
  ASSERT_TRUE(copia);
  EXPECT_EQ(copia->config.recoil_ai_rafagas, 1);
  EXPECT_EQ(copia->armas, b.armas);

  b.rafaga(0.6, 0.0, -0.3);  // learned while the copy was being written
  motor.ai_guardado(copia->marca);
  EXPECT_TRUE(motor.ai_sucio());
  const auto otra = motor.aprendizaje_sin_guardar();
  ASSERT_TRUE(otra);
  EXPECT_EQ(otra->config.recoil_ai_rafagas, 2);
  motor.ai_guardado(otra->marca);
  EXPECT_FALSE(motor.ai_sucio());
  EXPECT_FALSE(motor.aprendizaje_sin_guardar());
}

}  // namespace
}  // namespace quorrel
