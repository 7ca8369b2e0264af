#pragma once
// The monotonic clock the logic reads its time from: the engine's ticks and macro launches, the
// learner's save schedule. Given by the composition root, so that a test drives time itself.

namespace quorrel::plataforma {

class Reloj {
 public:
  virtual ~Reloj() = default;
  // Seconds since an arbitrary fixed origin; never goes back. Any thread.
  virtual double segundos() = 0;
};

}  // namespace quorrel::plataforma
