#include <gtest/gtest.h>

#include <memory>

#include "app/composicion.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"
#include "plataforma/simulado/pantalla_simulada.hpp"

namespace quorrel {
namespace {

template <class T, class P>
bool es(const std::shared_ptr<P>& p) {
  return std::dynamic_pointer_cast<T>(p) != nullptr;
}

TEST(Composicion, ElRegistroRealTieneCadaCosturaYElSimuladoSoloCambiaLosDispositivos) {
  const plataforma::Plataforma real = app::componer_plataforma(false);
  for (bool presente : {real.hid != nullptr, real.bus != nullptr, real.archivos != nullptr,
                        real.pantalla != nullptr, real.procesos != nullptr, real.red != nullptr,
                        real.temporizador != nullptr, real.reloj != nullptr,
                        real.aleatorio != nullptr, real.sistema != nullptr}) {
    EXPECT_TRUE(presente);
  }
  EXPECT_FALSE(es<plataforma::HidSimulado>(real.hid));
  EXPECT_FALSE(es<plataforma::BusDs4Simulado>(real.bus));
  EXPECT_FALSE(es<plataforma::PantallaSimulada>(real.pantalla));

  const plataforma::Plataforma sim = app::componer_plataforma(true);
  // The scripted Edge, a bus that only records, a blank screen of its own.
  ASSERT_TRUE(es<plataforma::HidSimulado>(sim.hid));
  ASSERT_EQ(sim.hid->enumerar().size(), 1u);
  EXPECT_EQ(sim.hid->enumerar().front().path, "sim:dualsense-edge");
  EXPECT_TRUE(es<plataforma::BusDs4Simulado>(sim.bus));
  ASSERT_TRUE(es<plataforma::PantallaSimulada>(sim.pantalla));
  EXPECT_EQ(sim.pantalla->tamano(), (plataforma::TamanoPantalla{1920, 1080}));
  // Everything else is the machine's own: real files, processes, clock, hiding.
  EXPECT_EQ(sim.archivos, real.archivos);
  EXPECT_EQ(sim.procesos, real.procesos);
  EXPECT_EQ(sim.reloj, real.reloj);
  EXPECT_EQ(sim.temporizador, real.temporizador);
  EXPECT_EQ(sim.nodos != nullptr, real.nodos != nullptr);
  // A clock that never goes back.
  const double a = sim.reloj->segundos();
  EXPECT_LE(a, sim.reloj->segundos());
}

}  // namespace
}  // namespace quorrel
