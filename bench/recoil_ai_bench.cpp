// Cost of the learner's per-tick work at 500 Hz (clock, observation, compensation) and of the
// once-per-burst learning, with the heap allocations each makes (expected: none per tick).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "motor/recoil_ai.hpp"

namespace {
std::atomic<long> asignaciones{0};
}  // namespace

// The replaced operators pair malloc with free themselves; GCC cannot see that across them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  asignaciones.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quorrel {
namespace {

constexpr double DT = 0.002;

void BM_TickDeRafaga(benchmark::State& state) {
  RetrocesoAI ai;
  CurvaOpcional curva;
  for (int i = 0; i < N_TRAMOS; ++i) {
    curva.push_back(i % 3 ? std::optional<double>(0.01 * i) : std::nullopt);  // gaps to interpolate
  }
  ai.fijar(0.0, 0.0, 5, curva, curva);
  ai.iniciar_rafaga();
  const long antes = asignaciones.load();
  long ticks = 0;
  for (auto _ : state) {
    ai.avanzar_reloj(DT);
    if (ai.transcurrido() > 3.5) ai.iniciar_rafaga();  // stay inside bursts without learning
    ai.observar(0.01, -0.2, DT);
    const Compensacion c = ai.compensacion(factor_gatillo(0.8, 0.15), 1.0);
    benchmark::DoNotOptimize(c);
    ++ticks;
  }
  state.counters["asignaciones_por_tick"] =
      static_cast<double>(asignaciones.load() - antes) / static_cast<double>(ticks);
}
BENCHMARK(BM_TickDeRafaga);

void BM_AprenderDeUnaRafaga(benchmark::State& state) {
  RetrocesoAI ai;
  long rafagas = 0;
  long asignado = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ai.reiniciar_aprendizaje();
    ai.iniciar_rafaga();
    for (int k = 0; k < 1500; ++k) {
      ai.avanzar_reloj(DT);
      ai.observar(0.01, -0.2, DT);
    }
    ai.avanzar_reloj(DT);
    const long antes = asignaciones.load();
    state.ResumeTiming();
    ai.terminar_rafaga();
    state.PauseTiming();
    asignado += asignaciones.load() - antes;
    ++rafagas;
    state.ResumeTiming();
  }
  state.counters["asignaciones_por_rafaga"] = static_cast<double>(asignado) / static_cast<double>(rafagas);
}
BENCHMARK(BM_AprenderDeUnaRafaga);

}  // namespace
}  // namespace quorrel

BENCHMARK_MAIN();
