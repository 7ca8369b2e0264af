// Cost of turning one raw USB input report into a PadState, the reader's fixed work per report
// (about 1000 reports a second).

#include <benchmark/benchmark.h>

#include <vector>

#include "cadena/lector.hpp"
#include "plataforma/simulado/hid_simulado.hpp"

namespace {

// A second of the scripted Edge: sticks moving, buttons and triggers changing.
std::vector<quorrel::plataforma::ReporteCrudo> reportes_de_muestra() {
  auto guion = quorrel::plataforma::guion_edge();
  std::vector<quorrel::plataforma::ReporteCrudo> out;
  for (std::uint64_t n = 0; n < 1000; ++n) out.push_back(guion(n, static_cast<double>(n) * 0.001));
  return out;
}

void BM_parse_report(benchmark::State& estado) {
  const auto reportes = reportes_de_muestra();
  std::size_t i = 0;
  for (auto _ : estado) {
    quorrel::PadState s = quorrel::parse_report(reportes[i]);
    benchmark::DoNotOptimize(s);
    i = (i + 1) % reportes.size();
  }
  estado.SetItemsProcessed(estado.iterations());
}
BENCHMARK(BM_parse_report);

// The relevance test that runs after each parse when a state callback is set.
void BM_parse_y_relevancia(benchmark::State& estado) {
  const auto reportes = reportes_de_muestra();
  std::optional<quorrel::PadState> ultimo;
  std::size_t i = 0;
  for (auto _ : estado) {
    quorrel::PadState s = quorrel::parse_report(reportes[i]);
    if (quorrel::lector_interno::_cambio_relevante(ultimo, s)) ultimo = s;
    benchmark::DoNotOptimize(ultimo);
    i = (i + 1) % reportes.size();
  }
  estado.SetItemsProcessed(estado.iterations());
}
BENCHMARK(BM_parse_y_relevancia);

}  // namespace

BENCHMARK_MAIN();
