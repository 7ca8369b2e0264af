// The entry point. For now it runs the controller chain headless: the physical controller (or a
// scripted DualSense Edge with --simulado) through the passthrough loop into the virtual
// DualShock 4, printing the chain's counters once a second until SIGINT or SIGTERM. Learned
// recoil is saved every few seconds while it runs and once more when it stops.

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "almacen/ajustes.hpp"
#include "app/consola.hpp"
#include "app/guardado_aprendizaje.hpp"
#include "comun/json.hpp"
#include "comun/diagnostico.hpp"
#include "almacen/armas.hpp"
#include "cadena/lector.hpp"
#include "motor/engine.hpp"
#include "motor/macros.hpp"
#include "comun/numeros.hpp"
#include "cadena/passthrough.hpp"
#include "mantenimiento/serial_pc.hpp"
#include "cadena/virtual_pad.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/linux/bus_ds4_uhid.hpp"
#include "plataforma/hid.hpp"
#include "plataforma/simulado/hid_simulado.hpp"

namespace {

using quorrel::Passthrough;
using quorrel::PadState;

// Adding 0.0 turns a negative zero into zero.
std::string eje(double v) { return quorrel::texto_corto(quorrel::redondear(v, 3) + 0.0); }

// One short line for a state: sticks, triggers and the buttons held.
std::string texto_estado(const std::optional<PadState>& s) {
  if (!s) return "sin estado";
  std::string t = "lx " + eje(s->lx) + " ly " + eje(s->ly) + " rx " + eje(s->rx) + " ry " +
                  eje(s->ry) + " l2 " + eje(s->l2) + " r2 " + eje(s->r2) + " [";
  bool primero = true;
  for (const auto& n : s->buttons.nombres()) {
    if (!primero) t += ' ';
    t += n;
    primero = false;
  }
  return t + "]";
}

// Chooses the implementations of the machine's seams: the real ones, or the simulated
// controller and virtual bus.
void elegir_plataforma(bool simulado) {
  if (simulado) {
    quorrel::plataforma::usar_hid(quorrel::plataforma::hid_demo());
    quorrel::plataforma::usar_bus_ds4(std::make_shared<quorrel::plataforma::BusDs4Simulado>());
  } else {
    quorrel::plataforma::usar_hid(quorrel::plataforma::hid_hidapi());
    quorrel::plataforma::usar_bus_ds4(std::make_shared<quorrel::plataforma::BusDs4Uhid>());
  }
}

// Runs the chain through `motor` until SIGINT or SIGTERM. The signals must already be blocked
// in every thread; they are taken here, synchronously.
int ejecutar_cadena(quorrel::Engine& motor, const sigset_t& senales) {
  quorrel::app::GuardadoAprendizaje guardar_aprendizaje(motor);
  Passthrough::Opciones o;
  o.hz = 500;
  o.baja_latencia = motor.con_config([](const quorrel::EngineConfig& c) { return c.baja_latencia; });
  o.transform = [&motor](const PadState& s) -> std::optional<PadState> {
    return motor.transform(s);
  };
  o.on_lost = [] { std::fprintf(stderr, "mando perdido: el mando virtual se desenchufa\n"); };
  o.on_found = [] { std::fprintf(stderr, "mando encontrado otra vez\n"); };
  o.on_error = [](const std::string& texto) {
    std::fprintf(stderr, "error en el bucle del mando: %s\n", texto.c_str());
  };
  Passthrough cadena(std::move(o));
  cadena.start();
  motor.poner_pintar_luz([&cadena](int r, int g, int b) { cadena.reader().pedir_luz(r, g, b); });
  std::cout << "mando: " << cadena.reader().nombre() << std::endl;

  const timespec un_segundo{1, 0};
  for (;;) {
    const int s = ::sigtimedwait(&senales, nullptr, &un_segundo);
    if (s == SIGINT || s == SIGTERM) break;
    std::cout << cadena.stats().dump() << " ultimo: " << texto_estado(cadena.last_state())
              << std::endl;
    // Without the panel nobody carries app actions out; they are shown so the queue stays empty.
    for (const auto& accion : motor.tomar_acciones_app()) {
      std::cout << "desde el mando: " << accion << " (sin panel)" << std::endl;
    }
    guardar_aprendizaje(false);
  }
  cadena.stop();
  // The loop thread has ended: nothing paints any more.
  motor.poner_pintar_luz({});
  guardar_aprendizaje(true);
  std::cout << "parado: " << cadena.stats().dump() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  quorrel::poner_sumidero(std::make_shared<quorrel::app::SumideroConsola>(std::cout));
  // The executable takes the machine's serial in its name before anything else runs.
  if (quorrel::arranque_serial(argc, argv)) return 0;  // "--solo-renombrar"

  bool simulado = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--solo-renombrar") continue;
    if (a == "--simulado") {
      simulado = true;
    } else {
      std::cerr << "uso: quorrel [--simulado] [--solo-renombrar]\n";
      return 2;
    }
  }

  // Blocked before any thread starts, so that every thread inherits the mask and the signals
  // reach only the wait above.
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGINT);
  sigaddset(&senales, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);

  elegir_plataforma(simulado);
  try {
    quorrel::EngineConfig config = quorrel::ajustes::cargar();
    quorrel::TablaMacros macros = quorrel::macros::cargar();
    quorrel::TablaArmas armas = quorrel::armas::cargar();
    quorrel::Engine motor(macros, config, armas);
    return ejecutar_cadena(motor, senales);
  } catch (const quorrel::PadNoEncontrado& e) {
    std::cerr << e.what() << '\n';
  } catch (const quorrel::ViGEmNoDisponible& e) {
    std::cerr << e.what() << '\n';
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
  }
  return 1;
}
