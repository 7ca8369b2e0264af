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

// Linux: the fine timer lowers the timer slack of the calling thread (and of the threads it
// starts afterwards) to 1 µs and gives the previous slack back; the high class is nice -10 on
// every thread of the process, the normal class nice 0.
std::shared_ptr<Temporizador> temporizador_linux();

// The process-wide implementation `cadena/perf` uses; the Linux one until chosen otherwise.
// nullptr restores the default.
void usar_temporizador(std::shared_ptr<Temporizador> t);
std::shared_ptr<Temporizador> temporizador_activo();

}  // namespace quorrel::plataforma
