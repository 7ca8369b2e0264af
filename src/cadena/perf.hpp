#pragma once
// What the controller loop asks of the machine to keep its deadlines: a fine system timer,
// counted process-wide because it is a setting every holder shares, and a high process priority.

#include <memory>

#include "plataforma/temporizador.hpp"

namespace quorrel {

namespace perf_interno {
// The two process classes used: high (0x80) and normal (0x20); never realtime.
inline constexpr int ALTA = 128;
inline constexpr int NORMAL = 32;
}  // namespace perf_interno

// Asks for the fine timer. Only the first holder really asks the system; later requests only
// count. False (and nothing counted) when the system refuses or has no such timer (nor `t`).
bool pedir_timer_fino(std::shared_ptr<plataforma::Temporizador> t);
// Gives one request back; the last holder's release gives the timer back to the system.
// Nothing happens when no request is held. The timer goes back to the one that granted it.
void soltar_timer_fino();
// Whether any request is held.
bool timer_fino_activo();

// Sets the process to the high class; true if the system accepted it.
bool subir_prioridad(plataforma::Temporizador* t);
// Sets the process to the normal class (not the class it had before); true if accepted.
bool restaurar_prioridad(plataforma::Temporizador* t);

}  // namespace quorrel
