#pragma once
// The app actions the controller's triggers ask for (switch off, next or previous weapon,
// calibrate, next profile), run by the controller's worker as soon as the engine queues them,
// whether or not the page asks for anything. They run one caller at a time, in queue order, so
// that two callers at once never both step from the same weapon.
//
// Locks: the actions lock is the outermost of the panel: an action may take the panel lock
// (switching off) and everything the commands it runs take.

#include <atomic>
#include <cstdint>
#include <string>

#include "comun/cerrojos.hpp"
#include "panel/compartido.hpp"

namespace quorrel::panel {

class ServicioArmas;
class ServicioFlujo;
class ServicioPerfiles;

class AccionesApp {
 public:
  AccionesApp(Engine& motor, Textos& textos, ServicioFlujo& flujo, ServicioArmas& armas,
              ServicioPerfiles& perfiles)
      : _motor(motor), _textos(textos), _flujo(flujo), _armas(armas), _perfiles(perfiles) {}

  // Runs the actions asked for since the last call, each noted in the notice text; the actions
  // the engine's queue had no room for are said once, on the message channel.
  void atender() QUORREL_EXCLUDES(_m);
  // How many actions have been carried out (or failed) since the start.
  std::uint64_t atendidas() const { return _atendidas.load(); }

 private:
  void ejecutar(const std::string& accion) QUORREL_REQUIRES(_m);

  Engine& _motor;
  Textos& _textos;
  ServicioFlujo& _flujo;
  ServicioArmas& _armas;
  ServicioPerfiles& _perfiles;
  Mutex _m;
  std::atomic<std::uint64_t> _atendidas{0};
};

}  // namespace quorrel::panel
