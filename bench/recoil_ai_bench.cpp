// Cost of the learner's per-tick work at 500 Hz (clock, observation, compensation) and of the
// once-per-burst learning, with the heap allocations each makes (expected: none per tick). The
// program first checks that its counter sees each way of allocating, and refuses to run if not.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "motor/recoil_ai.hpp"

// Every heap allocation of the process is counted once: the malloc family is interposed and
// forwards to glibc's own allocator, and every replaceable form of operator new (plain, array,
// nothrow, aligned) allocates through that counted family.
namespace {
std::atomic<long> asignaciones{0};

void contar() { asignaciones.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t n, std::size_t t);
void* __libc_realloc(void* p, std::size_t n);
void* __libc_memalign(std::size_t alineacion, std::size_t n);
void __libc_free(void* p);

void* malloc(std::size_t n) noexcept {
  contar();
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t t) noexcept {
  contar();
  return __libc_calloc(n, t);
}
void* realloc(void* p, std::size_t n) noexcept {
  contar();
  return __libc_realloc(p, n);
}
void free(void* p) noexcept { __libc_free(p); }
void* memalign(std::size_t alineacion, std::size_t n) noexcept {
  contar();
  return __libc_memalign(alineacion, n);
}
void* aligned_alloc(std::size_t alineacion, std::size_t n) noexcept { return memalign(alineacion, n); }
int posix_memalign(void** p, std::size_t alineacion, std::size_t n) noexcept {
  if (alineacion < sizeof(void*) || (alineacion & (alineacion - 1)) != 0) return EINVAL;
  void* q = memalign(alineacion, n);
  if (!q) return ENOMEM;
  *p = q;
  return 0;
}
}  // extern "C"

// The replaced operators pair malloc with free themselves; GCC cannot see that across them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
void* reservar(std::size_t n) noexcept { return std::malloc(n ? n : 1); }
void* reservar(std::size_t n, std::align_val_t a) noexcept {
  const auto alineacion = static_cast<std::size_t>(a);
  return memalign(alineacion, n ? n : 1);
}
void* o_lanzar(void* p) {
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return o_lanzar(reservar(n)); }
void* operator new[](std::size_t n) { return o_lanzar(reservar(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return reservar(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return reservar(n); }
void* operator new(std::size_t n, std::align_val_t a) { return o_lanzar(reservar(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return o_lanzar(reservar(n, a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return reservar(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return reservar(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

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

namespace {

// Each way of allocating moves the counter by exactly one; the name of the first that does not.
const char* forma_sin_contar() {
  struct alignas(64) Alineado {
    char c[64];
  };
  const auto una = [](auto asignar, auto soltar) {
    const long antes = asignaciones.load();
    auto* p = asignar();
    benchmark::DoNotOptimize(p);
    const bool una_vez = asignaciones.load() - antes == 1;
    soltar(p);
    return una_vez;
  };
  const auto borrar = [](auto* p) { delete p; };
  const auto borrar_vector = [](auto* p) { delete[] p; };
  const auto liberar = [](void* p) { std::free(p); };
  if (!una([] { return new int; }, borrar)) return "new";
  if (!una([] { return new int[3]; }, borrar_vector)) return "new[]";
  if (!una([] { return new (std::nothrow) int; }, borrar)) return "new nothrow";
  if (!una([] { return new (std::nothrow) int[3]; }, borrar_vector)) return "new[] nothrow";
  if (!una([] { return new Alineado; }, borrar)) return "new alineado";
  if (!una([] { return new Alineado[3]; }, borrar_vector)) return "new[] alineado";
  if (!una([] { return new (std::nothrow) Alineado; }, borrar)) return "new alineado nothrow";
  if (!una([] { return new (std::nothrow) Alineado[3]; }, borrar_vector)) return "new[] alineado nothrow";
  if (!una([] { return std::malloc(8); }, liberar)) return "malloc";
  if (!una([] { return std::calloc(2, 8); }, liberar)) return "calloc";
  if (!una([] { return std::realloc(nullptr, 8); }, liberar)) return "realloc";
  if (!una([] { return std::aligned_alloc(64, 64); }, liberar)) return "aligned_alloc";
  if (!una([] { void* p = nullptr; return posix_memalign(&p, 64, 64) == 0 ? p : nullptr; }, liberar)) {
    return "posix_memalign";
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* forma = forma_sin_contar()) {
    std::fprintf(stderr, "recoil_ai_bench: el contador de asignaciones no ve %s\n", forma);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
