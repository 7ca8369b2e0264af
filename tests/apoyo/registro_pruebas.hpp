#pragma once
// The platform record of the tests that run the whole machine: the real files, processes and
// system with the simulated controller, bus and screen (links the native backend).

#include <memory>

#include "plataforma/nativa.hpp"
#include "plataforma/plataforma.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"
#include "plataforma/simulado/pantalla_simulada.hpp"

namespace quorrel::pruebas {

// The machine's record with the simulated controller (no device), bus and screen in place of
// the real ones, and no hiding by device nodes.
inline plataforma::Plataforma plataforma_prueba() {
  plataforma::Plataforma p = plataforma::plataforma_nativa();
  p.hid = std::make_shared<plataforma::HidSimulado>();
  p.bus = std::make_shared<plataforma::BusDs4Simulado>();
  p.pantalla = std::make_shared<plataforma::PantallaSimulada>(1920, 1080);
  p.nodos = nullptr;
  return p;
}

}  // namespace quorrel::pruebas
