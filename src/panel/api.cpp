#include "panel/api.hpp"

#include <chrono>
#include <utility>

#include "panel/despachador.hpp"
#include "panel/servicios.hpp"

namespace quorrel::panel {

Api::Api(OpcionesApi opciones) {
  // The engine stays off; the vision assist is not built, so there is no model to prepare.
  const bool comprobar = opciones.comprobaciones_de_arranque;
  _s = std::make_shared<Servicios>(std::move(opciones));
  if (comprobar) _s->comprobar_al_arrancar();
  // Last: once it runs, the worker holds the services until the close flow stops it.
  _s->arrancar_trabajador();
}

Api::~Api() { _s->cerrar(); }

Json Api::estado() { return _s->estado(); }
Json Api::telemetria() { return _s->flujo.telemetria(); }

Json Api::alternar_motor() {
  _s->flujo.alternar();
  return _s->estado();
}

void Api::cerrar() { _s->flujo.cerrar(); }

Json Api::llamar_lista(std::string_view metodo, const Json& argumentos) {
  Despachador d(*this);
  Respuesta r = d.llamar(metodo, argumentos);
  if (r.estado == 400 || r.estado == 404) throw ErrorDeLlamada(r.error);
  if (!r.ok()) throw std::runtime_error(r.error);
  return std::move(r.valor);
}

bool Api::motor_encendido() const { return _s->motor_encendido(); }

std::uint64_t Api::acciones_atendidas() const { return _s->acciones.atendidas(); }

bool Api::esperar_comprobaciones(double segundos) {
  return _s->esperar_comprobaciones(std::chrono::duration<double>(segundos));
}

}  // namespace quorrel::panel
