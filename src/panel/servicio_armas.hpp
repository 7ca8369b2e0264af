#pragma once
// Weapons and recoil: the weapon table's commands, the active weapon, the recoil learner's
// calibration and reset, and the weapon list of the panel's state. The table lives in the
// engine, under its lock; the service keeps no state of its own, so it has no lock.

#include <string>
#include <string_view>

#include "comun/json.hpp"
#include "panel/compartido.hpp"

namespace quorrel::panel {

class Filas;

class ServicioArmas {
 public:
  ServicioArmas(Engine& motor, Textos& textos, Guardado& guardado, ManijaCadena& cadena)
      : _motor(motor), _textos(textos), _guardado(guardado), _cadena(cadena) {}

  static void filas(Filas& f);

  void set_arma(const std::string& nombre);
  void guardar_arma(const std::string& nombre, const Json& campos);
  void borrar_arma(const std::string& nombre);
  // With a name, that weapon becomes the active one first.
  void calibrar_retroceso(const std::string& nombre);
  void cancelar_calibracion();
  void reiniciar_retroceso_ai();

  // The weapons by name, each with its fields, for the panel's state.
  static Json lista(const TablaArmas& tabla);

 private:
  bool es_arma(std::string_view nombre) const;

  Engine& _motor;
  Textos& _textos;
  Guardado& _guardado;
  ManijaCadena& _cadena;
};

}  // namespace quorrel::panel
