#include "motor/recoil_ai.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace quorrel {
namespace {

constexpr double DT = 0.002;  // one 500 Hz tick
constexpr double NAN_D = std::numeric_limits<double>::quiet_NaN();

// Drives the learner tick by tick in the engine's calling order.
struct Mando {
  RetrocesoAI& ai;

  // Fires for `segundos` of burst time (the last tick sees the clock at `segundos`), the stick
  // given as a function of the burst clock.
  void disparar(double segundos, const std::function<std::pair<double, double>(double)>& stick) {
    const int ticks = static_cast<int>(std::lround(segundos / DT));
    for (int k = 0; k <= ticks; ++k) {
      ai.avanzar_reloj(DT);
      if (!ai.en_rafaga()) ai.iniciar_rafaga();
      const auto [rx, ry] = stick(ai.transcurrido());
      ai.observar(rx, ry, DT);
    }
  }
  void disparar(double segundos, double rx, double ry) {
    disparar(segundos, [=](double) { return std::pair{rx, ry}; });
  }
  // Releases the trigger for `segundos` (at least one tick, which ends the burst).
  void soltar(double segundos = DT) {
    const int ticks = std::max(1, static_cast<int>(std::lround(segundos / DT)));
    for (int k = 0; k < ticks; ++k) {
      ai.avanzar_reloj(DT);
      ai.terminar_rafaga();
    }
  }
};

CurvaOpcional curva_con(std::initializer_list<std::pair<int, double>> valores, std::size_t n = N_TRAMOS) {
  CurvaOpcional c(n);
  for (auto [i, v] : valores) c[static_cast<std::size_t>(i)] = v;
  return c;
}

TEST(RetrocesoAI, NuevoNoCompensaNadaYSujetaElRitmo) {
  RetrocesoAI ai;
  EXPECT_EQ(ai.ritmo(), RITMO_POR_DEFECTO);
  EXPECT_EQ(ai.curva_v(), CurvaOpcional(N_TRAMOS));
  EXPECT_EQ(ai.curva_h(), CurvaOpcional(N_TRAMOS));
  EXPECT_EQ(ai.vertical(), 0.0);
  EXPECT_EQ(ai.confianza(), 0.0);
  EXPECT_FALSE(ai.grabando());
  EXPECT_FALSE(ai.ultima_grabacion().has_value());
  Mando m{ai};
  m.disparar(1.0, [&](double t) {
    const Compensacion c = ai.compensacion(1.0, 1.0);
    EXPECT_EQ(c.vertical, 0.0) << t;
    EXPECT_EQ(c.horizontal, 0.0) << t;
    return std::pair{0.0, 0.0};
  });

  EXPECT_EQ(RetrocesoAI(0.01).ritmo(), 0.05);
  EXPECT_EQ(RetrocesoAI(3.0).ritmo(), 1.0);
  ai.fijar_ritmo(0.5);
  EXPECT_EQ(ai.ritmo(), 0.5);
  ai.fijar_ritmo(NAN_D);
  EXPECT_EQ(ai.ritmo(), RITMO_POR_DEFECTO);
}

TEST(RetrocesoAI, RelojDeRafagaSoloConLosIntervalosDados) {
  RetrocesoAI ai;
  ai.avanzar_reloj(0.5);  // no burst: the clock does not move
  EXPECT_EQ(ai.transcurrido(), 0.0);
  ai.iniciar_rafaga();
  EXPECT_TRUE(ai.en_rafaga());
  ai.avanzar_reloj(0.25);
  ai.avanzar_reloj(-1.0);  // counts as 0
  ai.avanzar_reloj(NAN_D);
  ai.avanzar_reloj(0.25);
  EXPECT_EQ(ai.transcurrido(), 0.5);
  ai.terminar_rafaga();
  EXPECT_FALSE(ai.en_rafaga());
  EXPECT_EQ(ai.transcurrido(), 0.0);
  ai.terminar_rafaga();  // no burst: nothing happens
  EXPECT_EQ(ai.rafagas(), 0);
}

TEST(RetrocesoAI, ValorDeLaCurvaInterpolaEntreTramosVistos) {
  struct Caso {
    const char* que;
    CurvaOpcional curva;
    double t;
    double esperado;
  };
  const CurvaOpcional solo_10 = curva_con({{10, 0.5}});
  const CurvaOpcional de_4_a_8 = curva_con({{4, 0.2}, {8, 0.6}});
  const Caso casos[] = {
      {"nada visto", CurvaOpcional(N_TRAMOS), 1.0, 0.0},
      {"solo 10, al empezar", solo_10, 0.0, 0.5},
      {"solo 10, antes de su centro", solo_10, 0.3, 0.5},
      {"solo 10, en su centro", solo_10, 0.525, 0.5},
      {"solo 10, después", solo_10, 2.0, 0.5},
      {"solo 10, más allá de la curva", solo_10, 9.0, 0.5},
      {"4 y 8, a mitad", de_4_a_8, 0.325, 0.4},
      {"4 y 8, un cuarto", de_4_a_8, 0.275, 0.3},
      {"4 y 8, en el centro de 4", de_4_a_8, 0.225, 0.2},
      {"4 y 8, en el centro de 8", de_4_a_8, 0.425, 0.6},
      {"4 y 8, antes del primero", de_4_a_8, 0.0, 0.2},
      {"4 y 8, tras el último", de_4_a_8, 2.9, 0.6},
      {"último tramo, pasados los 3 s", curva_con({{30, 0.4}, {59, 0.7}}), 3.5, 0.7},
  };
  for (const auto& c : casos) {
    RetrocesoAI ai;
    ai.fijar(0.0, 0.0, 0, c.curva, c.curva);
    EXPECT_NEAR(ai.valor_v(c.t), c.esperado, 1e-12) << c.que;
    EXPECT_NEAR(ai.valor_h(c.t), c.esperado, 1e-12) << c.que;
    // Replayed at the burst clock, scaled by trigger, ramp and the stick scales.
    ai.iniciar_rafaga();
    ai.avanzar_reloj(c.t);
    const Compensacion comp = ai.compensacion(0.5, 0.25);
    EXPECT_NEAR(comp.vertical, c.esperado * 0.5 * ESCALA_VERTICAL * 0.25, 1e-12) << c.que;
    EXPECT_NEAR(comp.horizontal, c.esperado * 0.5 * ESCALA_HORIZONTAL * 0.25, 1e-12) << c.que;
  }
}

TEST(RetrocesoAI, FactorGatillo) {
  struct Caso {
    double r2, umbral, esperado;
  };
  const Caso casos[] = {
      {0.15, 0.15, 0.0}, {0.10, 0.15, 0.0}, {0.25, 0.15, 0.5}, {0.35, 0.15, 1.0},
      {0.60, 0.15, 1.0}, {1.00, 0.15, 1.0}, {NAN_D, 0.15, 0.0},
      // a threshold past the full point: a step of 1e-06 up to full
      {0.5000005, 0.5, 0.5}, {0.6, 0.5, 1.0},
  };
  for (const auto& c : casos) {
    EXPECT_NEAR(factor_gatillo(c.r2, c.umbral), c.esperado, 1e-9) << c.r2 << " " << c.umbral;
  }
}

TEST(RetrocesoAI, AprendeDeLoQueHizoElJugadorUnaDecimaDespues) {
  RetrocesoAI ai;
  Mando m{ai};
  // -0.2 held from 0.1 s: with rate 0.35, 0.35 * 0.2 / 0.8 = 0.0875 in every observed slice.
  // Observed burst time is 0.1..2.0 s, filed as 0..1.9 s: slices 0..37.
  m.disparar(2.0, 0.0, -0.2);
  m.soltar();
  EXPECT_EQ(ai.rafagas(), 1);
  for (int i = 0; i < 38; ++i) {
    ASSERT_TRUE(ai.visto(i)) << i;
    EXPECT_NEAR(ai.curva_v()[i].value(), 0.0875, 1e-12) << i;
    EXPECT_NEAR(ai.curva_h()[i].value(), 0.0, 1e-12) << i;
  }
  for (int i = 38; i < N_TRAMOS; ++i) EXPECT_FALSE(ai.visto(i)) << i;
  EXPECT_NEAR(ai.vertical(), 0.0875, 1e-12);
  EXPECT_NEAR(ai.confianza(), 1.0 / 15, 1e-12);

  // What the player did in the first 0.1 s is never filed; what came later lands 0.1 s earlier:
  // a pull only between 0.6 and 0.7 s of burst time teaches slices 10 and 11.
  RetrocesoAI b;
  Mando mb{b};
  b.fijar(0.0, 0.0, 0, CurvaOpcional(N_TRAMOS));
  mb.disparar(1.0, [](double t) { return std::pair{0.0, t < 0.1 || (t > 0.605 && t < 0.695) ? -0.4 : 0.0}; });
  mb.soltar();
  for (int i = 0; i < N_TRAMOS; ++i) {
    const bool tirado = i == 10 || i == 11;
    if (b.visto(i)) {
      EXPECT_EQ(b.curva_v()[i].value() > 0.1, tirado) << i;
    }
  }
  EXPECT_NEAR(b.curva_v()[10].value(), 0.35 * 0.4 / 0.8 * 0.9, 0.02);  // 0.045 of 0.05 s pulled
  EXPECT_NEAR(b.curva_v()[9].value(), 0.0, 1e-12);
}

TEST(RetrocesoAI, SignosDelAprendizaje) {
  // Pushing up lowers the vertical force, never below 0; pushing right raises the horizontal.
  RetrocesoAI ai;
  Mando m{ai};
  ai.fijar(0.05, 0.0);
  m.disparar(1.0, 0.1, 0.3);
  m.soltar();
  EXPECT_NEAR(ai.curva_v()[0].value(), 0.0, 1e-12);
  EXPECT_NEAR(ai.curva_h()[0].value(), 0.35 * 0.1 / 0.4, 1e-12);
  // Seen slices out of this burst's reach keep their force.
  EXPECT_NEAR(ai.curva_v()[40].value(), 0.05, 1e-12);
  EXPECT_NEAR(ai.curva_h()[40].value(), 0.0, 1e-12);
}

TEST(RetrocesoAI, TopeDelPasoSegunLasRafagas) {
  struct Caso {
    int rafagas;
    double tope;
  };
  const Caso casos[] = {{0, 0.18}, {5, 0.14}, {10, 0.10}, {14, 0.068}, {15, 0.06}, {40, 0.06}};
  for (const auto& c : casos) {
    RetrocesoAI ai;
    Mando m{ai};
    ai.fijar(0.5, 0.0, c.rafagas);
    m.disparar(1.0, 0.0, -1.0);  // wants 0.4375: capped
    m.soltar();
    EXPECT_NEAR(ai.curva_v()[5].value(), 0.5 + c.tope, 1e-12) << c.rafagas;
    EXPECT_EQ(ai.rafagas(), c.rafagas + 1);

    RetrocesoAI arriba;
    Mando ma{arriba};
    arriba.fijar(0.5, 0.0, c.rafagas);
    ma.disparar(1.0, 0.4, 1.0);  // up and right: the vertical force falls, the horizontal rises
    ma.soltar();
    EXPECT_NEAR(arriba.curva_v()[5].value(), 0.5 - c.tope, 1e-12) << c.rafagas;
    EXPECT_NEAR(arriba.curva_h()[5].value(), c.tope, 1e-12) << c.rafagas;
  }
  // The forces stay within their bounds however often they are pushed.
  RetrocesoAI ai;
  Mando m{ai};
  for (int r = 0; r < 12; ++r) {
    m.disparar(1.0, -1.0, -1.0);
    m.soltar(0.5);
  }
  EXPECT_EQ(ai.curva_v()[5].value(), FUERZA_MAX);
  EXPECT_EQ(ai.curva_h()[5].value(), -FUERZA_MAX);
}

TEST(RetrocesoAI, SeguimientoLateralYBandaMuerta) {
  // Per 0.05 s slice: a lateral sum above 2.5 times the vertical one is a target being followed.
  struct Caso {
    const char* que;
    double rx, ry;
    bool aprende;
    double fuerza;  // slice 5's vertical force afterwards
  };
  const Caso casos[] = {
      {"lateral 0.03 contra vertical 0.01: se ignora", 0.6, -0.2, false, 0.0},
      {"a la izquierda también", -0.6, -0.2, false, 0.0},
      {"lateral de 2.25 veces: cuenta", 0.45, -0.2, true, 0.3875},
      {"quieto dentro de la banda muerta", 0.011, -0.011, true, 0.3},
      {"solo un eje fuera de la banda: aprende", 0.0, -0.013, true, 0.3 + 0.35 * 0.013 / 0.8},
  };
  for (const auto& c : casos) {
    RetrocesoAI ai;
    Mando m{ai};
    // Only slices 2 (0.3) and 12 (0.3) are known; slice 5 is unseen and inherits 0.3.
    ai.fijar(0.0, 0.0, 0, curva_con({{2, 0.3}, {12, 0.3}}));
    // The stick moves only while what it does is filed under slice 5.
    m.disparar(0.42, [&](double t) {
      const bool en_5 = std::floor((t - LATENCIA_S) / TRAMO_S) == 5.0;
      return en_5 ? std::pair{c.rx, c.ry} : std::pair{0.0, 0.0};
    });
    m.soltar();
    EXPECT_EQ(ai.visto(5), c.aprende) << c.que;
    if (c.aprende) {
      EXPECT_NEAR(ai.curva_v()[5].value(), c.fuerza, 1e-12) << c.que;
    }
    // The still slices around it sit in the dead band: they take the inherited 0.3.
    EXPECT_NEAR(ai.curva_v()[4].value(), 0.3, 1e-12) << c.que;
    EXPECT_EQ(ai.rafagas(), 1) << c.que;
  }
}

TEST(RetrocesoAI, LoHeredadoSeTomaDeLaCurvaAnterior) {
  // Unseen slices between seen ones start from the straight line between them.
  RetrocesoAI ai;
  Mando m{ai};
  ai.fijar(0.0, 0.0, 0, curva_con({{2, 0.2}, {12, 0.6}}), curva_con({{2, -0.2}, {12, 0.2}}));
  m.disparar(1.0, 0.0, 0.0);  // dead band everywhere
  m.soltar();
  EXPECT_NEAR(ai.curva_v()[7].value(), 0.4, 1e-12);
  EXPECT_NEAR(ai.curva_h()[7].value(), 0.0, 1e-12);
  EXPECT_NEAR(ai.curva_v()[0].value(), 0.2, 1e-12);   // before the first: held
  EXPECT_NEAR(ai.curva_v()[17].value(), 0.6, 1e-12);  // after the last: held
}

TEST(RetrocesoAI, RafagasQueNoEnsenan) {
  // 0.25 s of burst observes 0.15 s only: too little, no count and no cool-down.
  RetrocesoAI ai;
  Mando m{ai};
  const auto antes = ai.cambios();
  m.disparar(0.25, 0.0, -0.5);
  m.soltar();
  EXPECT_EQ(ai.rafagas(), 0);
  EXPECT_EQ(ai.curva_v(), CurvaOpcional(N_TRAMOS));
  EXPECT_EQ(ai.cambios(), antes);
  m.disparar(0.32, 0.0, -0.5);  // right after: no cool-down in the way
  m.soltar();
  EXPECT_EQ(ai.rafagas(), 1);

  // Motion beyond 3.1 s of burst time is never observed.
  RetrocesoAI largo;
  Mando ml{largo};
  ml.disparar(4.0, [](double t) { return std::pair{0.0, t >= 3.1 ? -1.0 : 0.0}; });
  ml.soltar();
  for (int i = 0; i < N_TRAMOS; ++i) EXPECT_EQ(largo.curva_v()[i].value_or(0.0), 0.0) << i;
  EXPECT_TRUE(largo.visto(59));
}

TEST(RetrocesoAI, EnfriamientoTrasUnaRafagaQueEnseno) {
  // First burst teaches and starts 0.4 s of cool-down; a second one of 0.32 s (0.22 s observed)
  // follows after a release. It ends 0.05 + 0.32 = 0.37 s after the first: inside; with 0.1 s of
  // release, 0.42 s: outside.
  struct Caso {
    double suelta_s;
    bool ensena;
  };
  for (const auto& c : {Caso{0.05, false}, Caso{0.1, true}}) {
    RetrocesoAI ai;
    Mando m{ai};
    m.disparar(1.0, 0.0, -0.2);
    m.soltar(c.suelta_s);
    const double v = ai.curva_v()[3].value();
    m.disparar(0.32, 0.0, -0.2);
    m.soltar();
    EXPECT_EQ(ai.rafagas(), c.ensena ? 2 : 1) << c.suelta_s;
    EXPECT_EQ(ai.curva_v()[3].value() > v, c.ensena) << c.suelta_s;
  }
}

TEST(RetrocesoAI, FijarConocimientoGuardado) {
  {  // 60 nulls: nothing seen, nothing compensated
    RetrocesoAI ai;
    ai.fijar(0.3, 0.2, 0, CurvaOpcional(N_TRAMOS), CurvaOpcional(N_TRAMOS));
    EXPECT_EQ(ai.curva_v(), CurvaOpcional(N_TRAMOS));
    EXPECT_EQ(ai.valor_v(1.0), 0.0);
  }
  {  // no curves: the stored numbers in every slice, all seen
    RetrocesoAI ai;
    ai.fijar(0.3, -0.1, 7.9);
    EXPECT_EQ(ai.curva_v(), CurvaOpcional(N_TRAMOS, 0.3));
    EXPECT_EQ(ai.curva_h(), CurvaOpcional(N_TRAMOS, -0.1));
    EXPECT_EQ(ai.rafagas(), 7);
    EXPECT_NEAR(ai.vertical(), 0.3, 1e-12);
    EXPECT_NEAR(ai.horizontal(), -0.1, 1e-12);
  }
  {  // an older 10-entry grid: two slices per entry, 0..19; the rest unseen, held from slice 19
    RetrocesoAI ai;
    CurvaOpcional v10, h10;
    for (int j = 0; j < 10; ++j) {
      v10.push_back(0.1 * j);
      h10.push_back(-0.05 * j);
    }
    ai.fijar(0.0, 0.0, 3, v10, h10);
    const auto v = ai.curva_v();
    for (int i = 0; i < 20; ++i) EXPECT_NEAR(v[i].value(), 0.1 * (i / 2), 1e-12) << i;
    for (int i = 20; i < N_TRAMOS; ++i) EXPECT_FALSE(v[i].has_value()) << i;
    EXPECT_NEAR(ai.curva_h()[19].value(), -0.45, 1e-12);
    ai.iniciar_rafaga();
    ai.avanzar_reloj(2.5);
    EXPECT_NEAR(ai.compensacion(1.0, 1.0).vertical, 0.9 * ESCALA_VERTICAL, 1e-12);
  }
  {  // another length is read on the 0.05 s grid; bounds hold; nulls and non-finite entries unseen
    RetrocesoAI ai;
    const CurvaOpcional v = {1.7, -0.2, std::nullopt, NAN_D, 0.4};
    const CurvaOpcional h = {-3.0, 2.0, 0.1};
    ai.fijar(0.0, 0.0, -4, v, h);
    const auto cv = ai.curva_v();
    const auto ch = ai.curva_h();
    EXPECT_EQ(cv[0], 1.0);
    EXPECT_EQ(cv[1], 0.0);
    EXPECT_EQ(ch[0], -1.0);
    EXPECT_EQ(ch[1], 1.0);
    EXPECT_FALSE(cv[3].has_value());
    // A slice is seen if either curve held it: slice 2 (null vertically) through the horizontal.
    EXPECT_EQ(cv[2], 0.0);
    EXPECT_EQ(ch[2], 0.1);
    EXPECT_EQ(cv[4], 0.4);
    EXPECT_EQ(ch[4], 0.0);  // seen through the vertical curve; the horizontal one had no entry
    EXPECT_FALSE(cv[5].has_value());
    EXPECT_EQ(ai.rafagas(), 0);
  }
  {  // vertical curve given, horizontal absent: the number fills it, the seen flags stay
    RetrocesoAI ai;
    ai.fijar(0.0, 0.25, 0, curva_con({{3, 0.5}}));
    EXPECT_EQ(ai.curva_h()[3], 0.25);
    EXPECT_FALSE(ai.curva_h()[4].has_value());
    EXPECT_NEAR(ai.valor_h(0.0), 0.25, 1e-12);
  }
  {  // out-of-range numbers are held; the rate and an armed recording are not touched
    RetrocesoAI ai(0.6);
    ai.iniciar_grabacion(0.1);
    ai.fijar(4.0, NAN_D, 1e12);
    EXPECT_EQ(ai.curva_v()[0], 1.0);
    EXPECT_EQ(ai.curva_h()[0], 0.0);
    EXPECT_EQ(ai.rafagas(), std::numeric_limits<int>::max());
    EXPECT_EQ(ai.confianza(), 1.0);
    EXPECT_EQ(ai.ritmo(), 0.6);
    EXPECT_TRUE(ai.grabando());
  }
}

TEST(RetrocesoAI, GrabacionDeCalibrado) {
  RetrocesoAI ai;
  Mando m{ai};
  ai.fijar(0.2, 0.1, 3);
  ai.iniciar_grabacion();
  // 0.5 s of burst observes 0.4 s: too short, stays armed, curves unchanged.
  m.disparar(0.5, 0.0, -0.4);
  m.soltar();
  EXPECT_TRUE(ai.grabando());
  EXPECT_EQ(ai.curva_v(), CurvaOpcional(N_TRAMOS, 0.2));
  EXPECT_FALSE(ai.ultima_grabacion().has_value());
  // The next burst of 1 s (0.9 s observed) is recorded whole; it replaces what was known.
  m.disparar(1.0, 0.0, -0.4);
  m.soltar();
  EXPECT_FALSE(ai.grabando());
  EXPECT_EQ(ai.rafagas(), RAFAGAS_PARA_CONFIAR);
  const auto v = ai.curva_v();
  for (int i = 0; i < 18; ++i) EXPECT_NEAR(v[i].value(), 0.5, 1e-12) << i;
  for (int i = 18; i < N_TRAMOS; ++i) EXPECT_FALSE(v[i].has_value()) << i;
  EXPECT_NEAR(ai.curva_h()[0].value(), 0.0, 1e-12);
  const auto resumen = ai.ultima_grabacion();
  ASSERT_TRUE(resumen.has_value());
  EXPECT_EQ(resumen->tramos, 18);
  EXPECT_EQ(resumen->duracion_s, 0.9);
  EXPECT_EQ(resumen->vertical, 0.5);
  EXPECT_EQ(resumen->horizontal, 0.0);
  EXPECT_EQ(resumen->a_json().dump(), R"({"tramos":18,"duracion_s":0.9,"vertical":0.5,"horizontal":0.0})");
  // The recording started a cool-down: a burst that ends within 0.4 s teaches nothing.
  m.disparar(0.32, 0.0, -0.4);
  m.soltar();
  EXPECT_EQ(ai.rafagas(), RAFAGAS_PARA_CONFIAR);
  EXPECT_NEAR(ai.curva_v()[0].value(), 0.5, 1e-12);

}

TEST(RetrocesoAI, ElEnfriamientoNoDetieneUnaGrabacion) {
  // No real burst can show it: one long enough to record outlasts the cool-down. Here the
  // observations come faster than the clock, all filed in slice 0, 0.1 s after a teaching burst.
  for (bool armado : {true, false}) {
    RetrocesoAI ai;
    Mando m{ai};
    m.disparar(1.0, 0.0, -0.2);
    m.soltar();
    if (armado) ai.iniciar_grabacion();
    ai.iniciar_rafaga();
    ai.avanzar_reloj(0.1);
    for (int k = 0; k < 300; ++k) ai.observar(0.0, -0.8, DT);  // 0.6 s observed
    ai.terminar_rafaga();
    if (armado) {
      EXPECT_FALSE(ai.grabando());
      EXPECT_NEAR(ai.curva_v()[0].value(), 1.0, 1e-12);
      EXPECT_FALSE(ai.visto(1));
      EXPECT_EQ(ai.ultima_grabacion()->tramos, 1);
    } else {  // the same burst, learning: still cooling down, teaches nothing
      EXPECT_EQ(ai.rafagas(), 1);
      EXPECT_NEAR(ai.curva_v()[0].value(), 0.0875, 1e-12);
    }
  }
}

TEST(RetrocesoAI, GrabacionQuitaElSueloDeLaZonaMuerta) {
  struct Caso {
    double suelo, rx, ry, v, h;
  };
  const Caso casos[] = {
      {0.15, 0.0, -0.5, 0.4375, 0.0},  // (0.5 - 0.15) / 0.5 * 0.5 / 0.8
      {0.15, 0.0, -0.1, 0.0, 0.0},     // below the floor: nothing
      {0.0, 0.0, -0.4, 0.5, 0.0},
      {0.0, 0.0, -1.0, 1.0, 0.0},      // 1.25 held to 1
      {0.15, 0.3, -0.4, 0.35, 0.525},  // the floor comes off the length of the vector
      {0.0, 0.9, -0.1, 0.125, 1.0},    // no tracking filter while recording
      {-2.0, 0.0, -0.4, 0.5, 0.0},     // a negative floor counts as 0
  };
  for (const auto& c : casos) {
    RetrocesoAI ai;
    Mando m{ai};
    ai.iniciar_grabacion(c.suelo);
    EXPECT_EQ(ai.suelo_grabacion(), std::max(0.0, c.suelo));
    m.disparar(1.5, c.rx, c.ry);
    m.soltar();
    ASSERT_FALSE(ai.grabando()) << c.suelo << " " << c.ry;
    for (int i = 0; i < 28; ++i) {
      EXPECT_NEAR(ai.curva_v()[i].value(), c.v, 1e-12) << i;
      EXPECT_NEAR(ai.curva_h()[i].value(), c.h, 1e-12) << i;
    }
  }
}

TEST(RetrocesoAI, CancelarYRearmarLaGrabacion) {
  RetrocesoAI ai;
  Mando m{ai};
  ai.iniciar_grabacion(0.1);
  m.disparar(1.0, 0.0, -0.5);
  m.soltar();
  ASSERT_TRUE(ai.ultima_grabacion().has_value());
  ai.iniciar_grabacion(0.2);
  EXPECT_FALSE(ai.ultima_grabacion().has_value());  // arming forgets the last summary
  ai.cancelar_grabacion();
  EXPECT_FALSE(ai.grabando());
  EXPECT_EQ(ai.suelo_grabacion(), 0.2);
  m.soltar(0.5);
  m.disparar(1.0, 0.0, -0.5);  // learns, not records
  m.soltar();
  EXPECT_EQ(ai.rafagas(), RAFAGAS_PARA_CONFIAR + 1);
}

TEST(RetrocesoAI, ReiniciarOlvidaLoAprendidoPeroNoElRitmoNiLaGrabacion) {
  RetrocesoAI ai(0.5);
  Mando m{ai};
  m.disparar(1.0, 0.0, -0.2);
  m.soltar();  // also starts the cool-down
  ai.iniciar_grabacion(0.1);
  ai.reiniciar_aprendizaje();
  EXPECT_EQ(ai.curva_v(), CurvaOpcional(N_TRAMOS));
  EXPECT_EQ(ai.rafagas(), 0);
  EXPECT_EQ(ai.ritmo(), 0.5);
  EXPECT_TRUE(ai.grabando());
  ai.cancelar_grabacion();
  m.disparar(1.0, 0.0, -0.2);  // the cool-down is gone as well
  m.soltar();
  EXPECT_EQ(ai.rafagas(), 1);
  EXPECT_NEAR(ai.curva_v()[0].value(), 0.5 * 0.2 / 0.8, 1e-12);
}

TEST(RetrocesoAI, ReiniciarEnPlenaRafagaBorraLoObservadoHastaEntonces) {
  RetrocesoAI ai;
  Mando m{ai};
  m.disparar(1.0, 0.0, -0.5);
  ai.reiniciar_aprendizaje();
  m.disparar(0.2, 0.0, 0.0);  // same burst goes on, quiet: 0.2 s more observed, in the dead band
  m.soltar();
  EXPECT_EQ(ai.rafagas(), 1);
  for (int i = 0; i < N_TRAMOS; ++i) EXPECT_EQ(ai.curva_v()[i].value_or(0.0), 0.0) << i;
}

TEST(RetrocesoAI, CopiarCurvaSinReservarDeNuevo) {
  RetrocesoAI ai;
  ai.fijar(0.0, 0.0, 0, curva_con({{1, 0.4}}));
  CurvaOpcional destino(N_TRAMOS, 9.0);
  const auto* datos = destino.data();
  ai.copiar_curva_v(destino);
  EXPECT_EQ(destino.data(), datos);
  EXPECT_EQ(destino, ai.curva_v());
  EXPECT_EQ(destino[1], 0.4);
  EXPECT_FALSE(destino[0].has_value());
}

}  // namespace
}  // namespace quorrel
