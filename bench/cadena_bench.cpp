// Cost of one state through the output side: parsing a raw report and applying the state to
// the virtual controller on the simulated bus (which records each submit under its lock).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "cadena/lector.hpp"
#include "cadena/virtual_pad.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"

namespace {

using namespace quorrel;

std::array<std::uint8_t, USB_REPORT_LEN> reporte(std::uint8_t n) {
  std::array<std::uint8_t, USB_REPORT_LEN> r{};
  r[0] = USB_REPORT_ID;
  r[1] = n;
  r[2] = static_cast<std::uint8_t>(255 - n);
  r[3] = static_cast<std::uint8_t>(n * 3);
  r[4] = 128;
  r[5] = static_cast<std::uint8_t>(n / 2);
  r[6] = 200;
  r[7] = n;
  r[8] = static_cast<std::uint8_t>(0x20 | (n % 9));  // Cross and a hat value
  r[9] = 0x0B;                                       // L1, R1, R2
  r[10] = 0x11;                                      // PS, left function button
  return r;
}

void BM_parse_report(benchmark::State& st) {
  const auto r = reporte(77);
  for (auto _ : st) {
    benchmark::DoNotOptimize(parse_report(r));
  }
}
BENCHMARK(BM_parse_report);

void BM_apply(benchmark::State& st) {
  auto bus = std::make_shared<plataforma::BusDs4Simulado>();
  VirtualPad pad(bus);
  pad.connect();
  const PadState s = parse_report(reporte(77));
  for (auto _ : st) {
    pad.apply(s);
  }
  benchmark::DoNotOptimize(bus->enviados());
}
BENCHMARK(BM_apply);

// One physical report all the way to the bus, with the content changing on each step.
void BM_parse_y_apply(benchmark::State& st) {
  auto bus = std::make_shared<plataforma::BusDs4Simulado>();
  VirtualPad pad(bus);
  pad.connect();
  std::array<std::array<std::uint8_t, USB_REPORT_LEN>, 256> reportes;
  for (int i = 0; i < 256; ++i) reportes[i] = reporte(static_cast<std::uint8_t>(i));
  std::size_t i = 0;
  for (auto _ : st) {
    pad.apply(parse_report(reportes[i++ & 0xFF]));
  }
  benchmark::DoNotOptimize(bus->enviados());
}
BENCHMARK(BM_parse_y_apply);

}  // namespace

BENCHMARK_MAIN();
