#pragma once
// The machine's timing and scheduling knobs that the controller loop uses: a fine system timer
// (so short sleeps wake on time) and the process's scheduling class. `cadena/perf` counts and
// orders the calls; this seam only makes them.

#include <memory>

namespace quorrel::plataforma {

enum class ClaseProceso { normal, alta };

class Temporizador {
 public:
  virtual ~Temporizador() = default;

  // Whether the fine timer can be asked for at all on this machine.
  virtual bool timer_disponible() = 0;
  // Asks for the fine timer; true if the system granted it.
  virtual bool empezar_timer_fino() = 0;
  // Gives the fine timer back.
  virtual void terminar_timer_fino() = 0;

  // Whether the scheduling class can be set at all on this machine.
  virtual bool prioridad_disponible() = 0;
  // Sets the whole process to `clase`; true if the system accepted it. Never a realtime class.
  virtual bool poner_clase(ClaseProceso clase) = 0;
};

}  // namespace quorrel::plataforma
