#include "cadena/perf.hpp"

#include <memory>
#include <mutex>

#include "plataforma/temporizador.hpp"

namespace quorrel {

namespace {

struct CuentaTimer {
  std::mutex m;
  int cuenta = 0;
  // The implementation that granted the timer; the last release goes back to that one even if
  // another was chosen meanwhile.
  std::shared_ptr<plataforma::Temporizador> concedido;
};

CuentaTimer& cuenta_timer() {
  static CuentaTimer c;
  return c;
}

bool poner_clase(plataforma::Temporizador* t, int clase) {
  if (!t || !t->prioridad_disponible()) return false;
  try {
    return t->poner_clase(clase == perf_interno::ALTA ? plataforma::ClaseProceso::alta
                                                      : plataforma::ClaseProceso::normal);
  } catch (...) {
    return false;
  }
}

}  // namespace

bool pedir_timer_fino(std::shared_ptr<plataforma::Temporizador> t) {
  auto& c = cuenta_timer();
  std::lock_guard<std::mutex> lock(c.m);
  if (c.cuenta == 0) {
    if (!t || !t->timer_disponible()) return false;
    bool concedido = false;
    try {
      concedido = t->empezar_timer_fino();
    } catch (...) {
      concedido = false;
    }
    if (!concedido) return false;
    c.concedido = std::move(t);
  }
  ++c.cuenta;
  return true;
}

void soltar_timer_fino() {
  auto& c = cuenta_timer();
  std::lock_guard<std::mutex> lock(c.m);
  if (c.cuenta == 0) return;
  if (--c.cuenta == 0) {
    auto t = std::move(c.concedido);
    c.concedido.reset();
    try {
      t->terminar_timer_fino();
    } catch (...) {
    }
  }
}

bool timer_fino_activo() {
  auto& c = cuenta_timer();
  std::lock_guard<std::mutex> lock(c.m);
  return c.cuenta > 0;
}

bool subir_prioridad(plataforma::Temporizador* t) { return poner_clase(t, perf_interno::ALTA); }

bool restaurar_prioridad(plataforma::Temporizador* t) { return poner_clase(t, perf_interno::NORMAL); }

}  // namespace quorrel
