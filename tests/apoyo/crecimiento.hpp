#pragma once
// Whether work grows linearly with its input, without a timed target: the same work on n and on
// 4n items, best of three runs each. Linear work takes about 4 times as long, quadratic work 16
// times; the bound (9) is loose enough for a loaded machine and too tight for quadratic work.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace quorrel::prueba {

inline double mejor_de_tres(const std::function<void()>& trabajo) {
  double mejor = 1e9;
  for (int r = 0; r < 3; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    trabajo();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    mejor = std::min(mejor, d.count());
  }
  return mejor;
}

// `preparar(n)` sets up an input of n items and returns the work on it.
inline ::testing::AssertionResult crece_linealmente(
    const std::function<std::function<void()>(int)>& preparar, int n) {
  const double poco = mejor_de_tres(preparar(n));
  const double mucho = mejor_de_tres(preparar(4 * n));
  // 10 ms of slack keeps a tiny first figure from making the ratio meaningless.
  if (mucho < 9.0 * poco + 0.01) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << poco << " s for " << n << " items, " << mucho << " s for "
                                       << 4 * n << " (linear work would take about 4 times as long)";
}

}  // namespace quorrel::prueba
