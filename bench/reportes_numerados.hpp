#pragma once
// What the latency probes share: controller reports that carry their number in the stick X bytes
// (a clean pass-through keeps them exactly, so a submit can be matched with the delivery of its
// report), nanosecond timestamps and percentiles.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "cadena/lector.hpp"
#include "plataforma/simulado/hid_simulado.hpp"

namespace quorrel::banco {

using Reloj = std::chrono::steady_clock;

// Report number `n` (two bytes of it) in the left and right stick X bytes.
inline plataforma::ReporteCrudo reporte_numerado(std::uint64_t n) {
  plataforma::ReporteCrudo r(USB_REPORT_LEN, 0);
  r[0] = USB_REPORT_ID;
  r[1] = static_cast<std::uint8_t>(n & 0xFF);
  r[2] = 128;
  r[3] = static_cast<std::uint8_t>((n >> 8) & 0xFF);
  r[4] = 128;
  r[7] = static_cast<std::uint8_t>(n & 0xFF);
  r[8] = 0x08;
  return r;
}

inline std::int64_t ns(Reloj::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

struct Percentiles {
  double p50, p99, max;
  std::size_t n;
};

inline Percentiles percentiles(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0, 0};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  return {at(0.50), at(0.99), v.back(), v.size()};
}

}  // namespace quorrel::banco
