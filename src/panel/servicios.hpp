#pragma once
// The bridge's services, built together and living as long as the bridge (or the last background
// thread that still runs). Each service owns its state and its lock and writes its own rows of
// the dispatcher table; they reach one another only through the references their constructors
// take. This record owns them and composes the panel's state from them; it is not passed to any.
//
// Lock order, outermost first (a lock is never taken while a later one is held):
//   1. the app actions' lock (AccionesApp)
//   2. the panel lock (ServicioFlujo): switching on and off, closing, hiding
//   3. the save lock (Guardado): one writer of the user files at a time
//   4. the profiles lock (ServicioPerfiles)
//   5. the engine lock (reached only through the engine's own calls)
//   6. leaves: texts (Textos), the chain handle (ManijaCadena), the HUD view (ServicioHud), the
//      version notice (ServicioMantenimiento), the recogniser's own lock.
// Nothing slow runs under the engine lock or a leaf.

#include <atomic>
#include <memory>
#include <type_traits>

#include "comun/diagnostico.hpp"
#include "comun/json.hpp"
#include "panel/acciones_app.hpp"
#include "panel/compartido.hpp"
#include "panel/servicio_ajustes.hpp"
#include "panel/servicio_armas.hpp"
#include "panel/servicio_flujo.hpp"
#include "panel/servicio_hud.hpp"
#include "panel/servicio_macros.hpp"
#include "panel/servicio_mantenimiento.hpp"
#include "panel/servicio_perfiles.hpp"
#include "panel/servicio_sesiones.hpp"
#include "plataforma/hilo_acotado.hpp"

namespace quorrel::panel {

struct OpcionesApi;
class Filas;

class Servicios : public std::enable_shared_from_this<Servicios> {
 public:
  explicit Servicios(OpcionesApi o);

 private:
  // With the options complete (every seam checked, the defaults from the record).
  Servicios(OpcionesApi o, int);

 public:

  // The rows of every service, in one table. A new command is its service's method plus one row
  // in that service's `filas`; a new service also gets a line here and in `de`.
  static void filas(Filas& f);

  // The panel's state: takes the posted warnings first.
  Json estado();
  // Starts the controller's worker: it sleeps until the engine queues an app action or the
  // controller comes back, then runs the actions and renews the hiding.
  void arrancar_trabajador();
  // Starts the version check and the leftover check on their threads.
  void comprobar_al_arrancar();
  bool esperar_comprobaciones(std::chrono::duration<double> limite);
  // Closing: the controller's worker stopped (bounded wait), the engine off, the HUD worker
  // stopped.
  void cerrar();
  bool motor_encendido() const { return cadena.actual() != nullptr; }

  template <class S>
  S& de() {
    if constexpr (std::is_same_v<S, ServicioFlujo>) {
      return flujo;
    } else if constexpr (std::is_same_v<S, ServicioHud>) {
      return hud;
    } else if constexpr (std::is_same_v<S, ServicioAjustes>) {
      return ajustes;
    } else if constexpr (std::is_same_v<S, ServicioMacros>) {
      return macros;
    } else if constexpr (std::is_same_v<S, ServicioArmas>) {
      return armas;
    } else if constexpr (std::is_same_v<S, ServicioPerfiles>) {
      return perfiles;
    } else if constexpr (std::is_same_v<S, ServicioSesiones>) {
      return sesiones;
    } else {
      static_assert(std::is_same_v<S, ServicioMantenimiento>, "not a service of the bridge");
      return mantenimiento;
    }
  }

 private:
  std::shared_ptr<SumideroColector> _mensajes;
  std::shared_ptr<Timbre> _timbre = std::make_shared<Timbre>();
  std::atomic<bool> _parar_trabajador{false};
  // Built first: the platform's hiding backend comes up before the user files load.
  ServicioFlujo::Dispositivos _dispositivos;
  std::shared_ptr<Datos> _datos;
  Engine& _motor;

 public:
  Textos textos;
  ManijaCadena cadena;
  Guardado guardado;
  // Profiles load before the HUD templates, so their warnings reach the notice in that order.
  ServicioPerfiles perfiles;
  ServicioHud hud;
  ServicioAjustes ajustes;
  ServicioMacros macros;
  ServicioArmas armas;
  ServicioMantenimiento mantenimiento;
  ServicioFlujo flujo;
  AccionesApp acciones;
  ServicioSesiones sesiones;

 private:
  // What the controller asked for: the app actions, the hiding renewed after a reconnection.
  void atender_mando();

  plataforma::HiloAcotado _hilo_restos;
  plataforma::HiloAcotado _hilo_mando;
};

}  // namespace quorrel::panel
