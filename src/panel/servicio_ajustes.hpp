#pragma once
// The settings commands: one setting by name, an aim curve, the tremor filter's buttons. Each
// changes the record under the engine lock and writes the settings file. The service keeps no
// state of its own, so it has no lock; what lives outside the record (rapid fire, the chain's low
// latency, the recogniser's resolution) is told through the pieces it holds.

#include <string>

#include "comun/json.hpp"
#include "panel/compartido.hpp"

namespace quorrel::panel {

class Filas;
class ServicioHud;

class ServicioAjustes {
 public:
  ServicioAjustes(Engine& motor, Textos& textos, Guardado& guardado, ManijaCadena& cadena,
                  ServicioHud& hud)
      : _motor(motor), _textos(textos), _guardado(guardado), _cadena(cadena), _hud(hud) {}

  static void filas(Filas& f);

  void set_ajuste(const std::string& nombre, const Json& valor);
  void set_curva(const std::string& nombre);
  void set_filtro_boton(const std::string& boton, const Json& activo);
  // Every setting as the page draws it: the page asks once at start.
  Json campos_ajustes() const;

  // The "curvas" list and the "curva_activa" key of the panel's state, for `config`.
  static Json curvas();
  static std::string curva_activa(const EngineConfig& config);

 private:
  Engine& _motor;
  Textos& _textos;
  Guardado& _guardado;
  ManijaCadena& _cadena;
  ServicioHud& _hud;
};

}  // namespace quorrel::panel
