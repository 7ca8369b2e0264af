#include "plataforma/simulado/plataforma_simulada.hpp"

#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"
#include "plataforma/simulado/pantalla_simulada.hpp"

namespace quorrel::plataforma {

Plataforma plataforma_simulada(Plataforma real) {
  Plataforma p = std::move(real);
  p.hid = hid_demo();
  p.bus = std::make_shared<BusDs4Simulado>();
  // HUD recognition looks at a blank screen of its own, never at the desktop.
  p.pantalla = std::make_shared<PantallaSimulada>(1920, 1080);
  return p;
}

}  // namespace quorrel::plataforma
