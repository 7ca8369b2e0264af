// Per-tick cost of macro playback and trigger rules, as the engine pays it 500 times a second.
#include <benchmark/benchmark.h>

#include "motor/disparadores.hpp"
#include "motor/macros.hpp"

namespace {

using namespace quorrel;

void BM_AccionesPasos(benchmark::State& state) {
  Json def = Json::parse(R"({"loop": true, "steps": [["TRIANGLE", 40, 110], ["TRIANGLE", 40, 160],
      ["CROSS", 30, 20], ["LEFT_STICK_UP", 30, 0], ["R1", 5, 5], ["L1", 10, 10]]})");
  MacroEnCurso m("m", def, 0.0);
  double t = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.acciones(t));
    benchmark::DoNotOptimize(m.terminado(t));
    t += 0.002;
  }
}
BENCHMARK(BM_AccionesPasos);

void BM_AccionesCuadros(benchmark::State& state) {
  Json def = Json::parse(R"({"loop": true, "frames": [
      {"press": ["LEFT_STICK_UP", "CIRCLE"], "wait": 40}, {"release": ["CIRCLE"], "wait": 160},
      {"press": ["CIRCLE"], "wait": 40}, {"release": ["CIRCLE"], "press": ["CROSS"], "wait": 40},
      {"release": ["CROSS", "LEFT_STICK_UP"], "wait": 10}]})");
  MacroEnCurso m("m", def, 0.0);
  double t = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.acciones(t));
    t += 0.002;
  }
}
BENCHMARK(BM_AccionesCuadros);

void BM_ReglasDisparadores(benchmark::State& state) {
  Json mapa = Json::object();
  for (std::size_t i = 0; i < static_cast<std::size_t>(state.range(0)); ++i) {
    std::vector<std::string> b{std::string(disparadores::ORDEN[i % 21])};
    if (i >= 21) b.emplace_back(disparadores::ORDEN[(i * 7 + 3) % 21]);
    mapa[disparadores::clave(b)] = "M" + std::to_string(i);
  }
  auto lista = disparadores::normalizar(mapa);
  std::vector<bool> efectivo;
  efectivo.reserve(lista.size());
  Botones pulsados{Boton::L1, Boton::SQUARE, Boton::R2};
  for (auto _ : state) {
    disparadores::efectivos(lista, pulsados, efectivo);
    benchmark::DoNotOptimize(disparadores::tragados(lista, pulsados));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReglasDisparadores)->Arg(2)->Arg(10)->Arg(40);

}  // namespace

BENCHMARK_MAIN();
