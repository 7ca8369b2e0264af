#pragma once
// The machine's timing and scheduling knobs that the controller loop uses: a fine system timer
// (so short sleeps wake on time) and the process's scheduling class. `cadena/perf` counts and
// orders the calls; this seam only makes them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorrel::plataforma {

enum class ClaseProceso { normal, alta };

// What a set of threads got when raised, and from whom, as the panel says it.
struct PrioridadHilos {
  bool alta = false;         // anything above normal
  bool tiempo_real = false;  // real-time scheduling
  std::string fuente = "normal";  // "tiempo real (RealtimeKit)", "alta (administrador)", "normal"
};

// Someone who raises a thread of this process on its behalf where the process itself may not:
// the desktop's real-time broker, or the program's system service.
class ConcesorPrioridad {
 public:
  virtual ~ConcesorPrioridad() = default;
  // As the panel names it: "RealtimeKit", "servicio".
  virtual std::string nombre() const = 0;
  // Real-time scheduling for thread `hilo` at `prioridad` or the highest below it that the
  // concesor allows; true if granted. Never blocks for long when the concesor is missing.
  virtual bool tiempo_real(std::int64_t hilo, int prioridad) = 0;
  // A nice value of `nice` (or the lowest the concesor allows above it) for thread `hilo`.
  virtual bool prioridad_alta(std::int64_t hilo, int nice) = 0;
};

class Temporizador {
 public:
  virtual ~Temporizador() = default;

  // Whether the fine timer can be asked for at all on this machine.
  virtual bool timer_disponible() = 0;
  // Asks for the fine timer; true if the system granted it.
  virtual bool empezar_timer_fino() = 0;
  // Gives the fine timer back.
  virtual void terminar_timer_fino() = 0;
  // Sleeps the calling thread at least `espera`, waking as soon after as the system's finest
  // timer allows; nothing for a wait of zero or less. Any thread.
  // (By default the standard library's sleep.)
  virtual void dormir(std::chrono::nanoseconds espera);

  // Whether the scheduling class can be set at all on this machine.
  virtual bool prioridad_disponible() = 0;
  // Sets the whole process to `clase`; true if the system accepted it. Never a realtime class.
  virtual bool poner_clase(ClaseProceso clase) = 0;

  // The calling thread's id, as subir_hilos takes it; 0 where threads cannot be raised one by one.
  virtual std::int64_t hilo_actual() { return 0; }
  // Raises these threads of this process: real-time scheduling where it is granted (by the
  // process's own right, else by a concesor), else a high priority; what the least raised got.
  virtual PrioridadHilos subir_hilos(const std::vector<std::int64_t>& hilos) {
    (void)hilos;
    return {};
  }
  // Puts these threads back to normal scheduling (threads that ended are no error).
  virtual void bajar_hilos(const std::vector<std::int64_t>& hilos) { (void)hilos; }
};

}  // namespace quorrel::plataforma
