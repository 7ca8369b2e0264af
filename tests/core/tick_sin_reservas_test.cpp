// The per-tick work of macros and triggers runs 500 times a second inside the engine's tick:
// it must not touch the heap. Every allocation of this binary is counted.
#include <gtest/gtest.h>

// The replacement operators below pair malloc with free; GCC's check sees only new and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdlib>
#include <new>

#include "core/disparadores.hpp"
#include "core/macros.hpp"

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

}  // namespace
}  // namespace quorrel
