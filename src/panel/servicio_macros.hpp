#pragma once
// Macros and their triggers: which buttons launch which macro or app action, a macro's timings,
// launching one by hand, and the lists the panel's state shows of them. The tables live in the
// engine, under its lock; the service keeps no state of its own, so it has no lock.

#include <string>
#include <string_view>

#include "comun/json.hpp"
#include "panel/compartido.hpp"

namespace quorrel::panel {

class Filas;

class ServicioMacros {
 public:
  ServicioMacros(Engine& motor, std::shared_ptr<plataforma::Reloj> reloj, Textos& textos,
                 Guardado& guardado)
      : _motor(motor), _reloj(std::move(reloj)), _textos(textos), _guardado(guardado) {}

  static void filas(Filas& f);

  void set_disparador(const std::string& boton, const std::string& macro);
  // `botones`: a list of texts or one text of names joined by "+"; `pasa` null means the default.
  void asignar_disparador(const std::string& macro, const Json& botones, const Json& pasa);
  void quitar_disparador(const std::string& macro);
  void set_disparador_pasa(const std::string& macro, const Json& pasa);
  Json botones_del_mando() const;
  void set_tiempo_macro(const std::string& nombre, const std::string& campo, const Json& valor);
  bool lanzar_macro(const std::string& nombre);

  // The "macros" and "acciones_app" lists of the panel's state.
  static Json lista_macros(const TablaMacros& tabla, const Json& triggers);
  static Json acciones_app(const Json& triggers);

 private:
  bool es_macro(std::string_view nombre) const;

  Engine& _motor;
  std::shared_ptr<plataforma::Reloj> _reloj;
  Textos& _textos;
  Guardado& _guardado;
};

}  // namespace quorrel::panel
