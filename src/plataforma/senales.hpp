#pragma once
// The requests to stop that reach the process from outside: an interrupt from the keyboard, a
// request to end, the terminal hung up, a quit from the keyboard. Each one is counted, so a
// program that is already closing can tell that it was asked again.

#include <chrono>
#include <string>

namespace quorrel::plataforma {

class Senales {
 public:
  virtual ~Senales() = default;

  // How many stop requests have come so far.
  virtual int pedidas() const = 0;
  // The name of the last one ("SIGINT"), empty before the first.
  virtual std::string ultima() const = 0;
  // Waits until more than `vistas` requests have come, for at most `espera` (negative: with no
  // limit). True when they have.
  virtual bool esperar(int vistas, std::chrono::milliseconds espera) = 0;
};

}  // namespace quorrel::plataforma
