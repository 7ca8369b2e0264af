#pragma once
// Whether work grows linearly with its input, without a timed target: the same work on n and on
// 4n items, best of three runs each. Linear work takes about 4 times as long, quadratic work 16
// times; the bound (9) is loose, and the time measured is the calling thread's processor time,
// which other processes on a loaded machine do not stretch. On Windows the thread's processor
// time ticks in 10-16 ms steps (under wine too), too coarse for these runs: there the steady
// clock (the performance counter) measures, and best of three keeps other processes' share out.

#include <time.h>

#include <chrono>

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace quorrel::prueba {

inline double tiempo_del_hilo() {
#ifdef _WIN32
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#else
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

inline double mejor_de_tres(const std::function<void()>& trabajo) {
  double mejor = 1e9;
  for (int r = 0; r < 3; ++r) {
    const double t0 = tiempo_del_hilo();
    trabajo();
    mejor = std::min(mejor, tiempo_del_hilo() - t0);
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
