#pragma once
// The one record of the machine's seams. The entry builds it once (the native backend's, or the
// simulated devices over it) and hands it down; every room gets the seams it uses from it,
// through its constructor or its options, and none reaches a process-wide one.

#include <functional>
#include <memory>
#include <string>

#include "plataforma/aleatorio.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/bus_ds4.hpp"
#include "plataforma/carpetas_temporales.hpp"
#include "plataforma/conexiones.hpp"
#include "plataforma/cerrojo_datos.hpp"
#include "plataforma/hid.hpp"
#include "plataforma/navegadores.hpp"
#include "plataforma/nodos_ocultos.hpp"
#include "plataforma/pantalla.hpp"
#include "plataforma/procesos.hpp"
#include "plataforma/red.hpp"
#include "plataforma/reloj.hpp"
#include "plataforma/senales.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/temporizador.hpp"

namespace quorrel::plataforma {

struct Plataforma {
  std::shared_ptr<Hid> hid;
  std::shared_ptr<BusDs4> bus;
  std::shared_ptr<Archivos> archivos;
  std::shared_ptr<Pantalla> pantalla;
  std::shared_ptr<Procesos> procesos;
  std::shared_ptr<Red> red;
  std::shared_ptr<Temporizador> temporizador;
  std::shared_ptr<Reloj> reloj;
  std::shared_ptr<Aleatorio> aleatorio;
  std::shared_ptr<Conexiones> conexiones;
  std::shared_ptr<Sistema> sistema;
  // Application windows of an installed browser, for the panel; null where the panel has a window
  // host of its own.
  std::shared_ptr<Navegadores> navegadores;
  // Hiding by device nodes; null where the platform hides controllers another way.
  std::shared_ptr<Nodos> nodos;
  // How hiding and the virtual pad are reached: "servicio" (the system service does them for
  // this process) or "directo" (this process itself: uhid, and hiding only with root's rights).
  std::string acceso = "directo";
  // The entry's own: private temporary folders, the data folder's lock, and the stop signals
  // (one listener per process, made when the entry asks: it takes the process's handlers).
  std::shared_ptr<CarpetasTemporales> temporales;
  std::shared_ptr<CerrojoDatos> cerrojo_datos;
  std::function<std::unique_ptr<Senales>()> atender_senales;
};

}  // namespace quorrel::plataforma
