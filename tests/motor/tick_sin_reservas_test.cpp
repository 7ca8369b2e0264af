// The per-tick work of macros and triggers runs 500 times a second inside the engine's tick:
// it must not touch the heap. Every allocation of this binary is counted.
#include <gtest/gtest.h>

// The replacement operators below pair malloc with free; GCC's check sees only new and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdlib>
#include <new>

#include "motor/disparadores.hpp"
#include "motor/engine.hpp"
#include "motor/macros.hpp"

namespace {
thread_local long reservas = 0;
}

namespace {
void* reservar(std::size_t n) {
  ++reservas;
  return std::malloc(n ? n : 1);
}
}  // namespace

// Every non-aligned form, so that no pointer is freed by an allocator that did not make it.
void* operator new(std::size_t n) {
  if (void* p = reservar(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = reservar(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return reservar(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return reservar(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace quorrel {
namespace {

TEST(TickSinReservas, ReproduccionYDisparadores) {
  TablaMacros tabla = TablaMacros::desde_json(Json::parse(R"({
      "Pasos": {"loop": true, "steps": [["CROSS", 30, 20], ["LEFT_STICK_UP", 30, 0], ["R1", 5, 5]]},
      "Cuadros": {"loop": true, "frames": [{"press": ["L1", "LEFT_STICK_LEFT"], "wait": 40},
                                           {"release": ["L1"], "wait": 40}]}
  })"));
  MacroEnCurso pasos("Pasos", tabla.compartida("Pasos"), 0.0);
  MacroEnCurso cuadros("Cuadros", tabla.compartida("Cuadros"), 0.0);
  auto lista = disparadores::normalizar(Json::parse(R"({
      "SQUARE": "A", "L1+SQUARE": {"macro": "B", "pasa": false}, "R1+SQUARE": "C",
      "FN_LEFT+RARO": "D", "TRIANGLE": "E"
  })"));
  std::vector<bool> efectivo;
  efectivo.reserve(lista.size());
  Botones pulsados{Boton::L1, Boton::SQUARE, Boton::R1};

  long antes = reservas;
  AccionesMacro union_;
  Botones tragado;
  std::size_t cuantos = 0;
  double lx = 0.0, ly = 0.0;
  for (int tick = 0; tick < 1000; ++tick) {
    double ahora = tick * 0.002;
    union_ = pasos.acciones(ahora) | cuadros.acciones(ahora);
    union_.empujar_stick(lx, ly);
    cuantos += pasos.terminado(ahora) + cuadros.terminado(ahora);
    disparadores::efectivos(lista, pulsados, efectivo);
    for (std::size_t i = 0; i < lista.size(); ++i) cuantos += disparadores::es_efectivo(lista, i, pulsados);
    tragado = disparadores::tragados(lista, pulsados);
    if (tick == 500) pasos.soltar(ahora);
  }
  EXPECT_EQ(reservas - antes, 0);
  EXPECT_EQ(tragado, (Botones{Boton::L1, Boton::SQUARE}));
  EXPECT_GT(cuantos, 0u);
  // The counter does count: building a run's name beyond the short-string buffer allocates.
  antes = reservas;
  MacroEnCurso largo(std::string(64, 'x'), tabla.compartida("Pasos"), 0.0);
  EXPECT_GT(reservas - antes, 0);
}

// The whole engine tick with manual and learned recoil on: bursts that teach, a calibration that
// records, and weapon changes between ticks, each owner's data written back every time.
TEST(TickSinReservas, MotorConRetrocesoYAprendizaje) {
  TablaMacros tabla;
  EngineConfig config;
  config.recoil_enabled = true;
  config.recoil_ai_enabled = true;
  config.recoil_vertical = 0.3;
  config.arma_activa = "A";
  TablaArmas armas;
  PerfilArma p;
  p.vertical = 0.4;
  p.subida_ms = 100;
  armas.poner("A", p);
  armas.poner("B", p);
  Engine motor(tabla, config, armas);

  double t = 0.0;
  // Bursts of 0.6 s (0.5 s observed), released for 0.5 s, the stick pulled down throughout.
  auto rafagas = [&](int n) {
    for (int r = 0; r < n; ++r) {
      PadState s;
      s.rx = 0.05;
      s.ry = -0.3;
      s.r2 = 1.0;
      for (int i = 0; i < 300; ++i) motor.transform(s, t += 0.002);
      s.r2 = 0.0;
      for (int i = 0; i < 250; ++i) motor.transform(s, t += 0.002);
    }
  };
  auto elegir = [&](const char* nombre) {
    motor.con_config([nombre](EngineConfig& c) { c.arma_activa = nombre; });
  };
  // Every owner once, so that each holds a full curve before counting.
  rafagas(1);
  elegir("B");
  rafagas(1);
  elegir("");
  rafagas(1);

  const long antes = reservas;
  elegir("A");
  rafagas(3);
  elegir("B");
  rafagas(2);
  motor.iniciar_calibracion();
  rafagas(1);
  elegir("");
  rafagas(2);
  EXPECT_EQ(reservas - antes, 0);

  EXPECT_GT(armas.buscar("A")->ai_rafagas, 3);
  EXPECT_EQ(armas.buscar("B")->ai_rafagas, 15);  // the calibration was recorded for B
  EXPECT_GT(config.recoil_ai_rafagas, 2);
}

}  // namespace
}  // namespace quorrel
