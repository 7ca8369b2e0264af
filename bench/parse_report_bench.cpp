// Cost of turning one raw USB input report into a PadState, the reader's fixed work per report
// (about 1000 reports a second), and of one report all the way to the bytes the virtual
// controller submits, motion, touch and battery included.

#include <benchmark/benchmark.h>

#include <vector>

#include "cadena/lector.hpp"
#include "cadena/virtual_pad.hpp"
#include "motor/engine.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"

namespace {

// A second of the scripted Edge: sticks moving, buttons and triggers changing, the controller
// swaying, a finger on the touchpad for part of it.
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

// Report to submit: parse, the engine's tick (default settings), the virtual controller's
// report with motion, touch and battery, and its input report bytes as the bus sends them.
void BM_reporte_a_envio(benchmark::State& estado) {
  const auto reportes = reportes_de_muestra();
  auto bus = std::make_shared<quorrel::plataforma::BusDs4Simulado>();
  quorrel::VirtualPad pad(bus);
  pad.connect();
  quorrel::TablaMacros tabla;
  quorrel::EngineConfig config;
  quorrel::Engine motor(tabla, config);
  double t = 0.0;
  std::size_t i = 0;
  std::uint8_t contador = 0;
  for (auto _ : estado) {
    const quorrel::PadState s = motor.transform(quorrel::parse_report(reportes[i]), t += 0.001);
    pad.apply(s);
    quorrel::ReporteDs4 r = pad.report();
    auto bytes = quorrel::reporte_usb_ds4(r, contador++, quorrel::marca_ds4(s.movimiento.marca_us));
    benchmark::DoNotOptimize(bytes);
    i = (i + 1) % reportes.size();
  }
  estado.SetItemsProcessed(estado.iterations());
}
BENCHMARK(BM_reporte_a_envio);

}  // namespace

BENCHMARK_MAIN();
