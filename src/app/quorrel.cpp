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
#include <vector>

#include "almacen/ajustes.hpp"
#include "almacen/rutas.hpp"
#include "app/carpeta_datos.hpp"
#include "app/consola.hpp"
#include "app/guardado_aprendizaje.hpp"
#include "app/linea_comandos.hpp"
#include "comun/diagnostico.hpp"
#include "comun/json.hpp"
#include "comun/texto.hpp"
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

// The last line of a run. The live flags of the counter lines (virtual pad plugged in, fine
// timer, priority) are all false once the chain has stopped, which read like failures; this line
// says how the run ended and gives the totals.
std::string resumen_final(const Passthrough& cadena) {
  const quorrel::Json s = cadena.stats();
  std::string t;
  if (cadena.errores() > 0) {
    t = "con fallos (" + std::to_string(cadena.errores()) + " pasadas fallaron; la ultima: " +
        quorrel::texto_visible(cadena.ultimo_error().value_or("")) + ")";
  } else if (s["pad_perdido"].get<bool>()) {
    t = "con el mando perdido";
  } else {
    t = "sin fallos";
  }
  return t + "; enviados " + std::to_string(s["enviados"].get<std::int64_t>()) + ", retrasos " +
         std::to_string(s["retrasos"].get<std::int64_t>()) + ", leidos " +
         std::to_string(s["leidos"].get<std::int64_t>());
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
  std::cout << "parado: " << resumen_final(cadena) << std::endl;
  return 0;
}

// The flags. Each row is one flag of the command line and one line of --help.
struct Eleccion {
  bool simulado = false;
  std::optional<std::string> datos;
};

std::vector<quorrel::app::Opcion> opciones(Eleccion& e) {
  return {
      {"--simulado", "",
       "sin mando: un DualSense Edge simulado pasa por la cadena real hasta un mando virtual "
       "simulado (sin --datos, sobre una copia temporal de los datos, que se borra al terminar)",
       [&e](std::string_view) {
         e.simulado = true;
         return std::string();
       }},
      {"--datos", "CARPETA",
       "lee y guarda los archivos del usuario en CARPETA/profiles en vez de junto al programa",
       [&e](std::string_view v) {
         e.datos = std::string(v);
         return std::string();
       }},
      // Carried out by the serial naming before anything else.
      {"--solo-renombrar", "", "da al ejecutable el nombre con el serial de la maquina y termina",
       {}},
  };
}

std::string donde_datos() {
  return "los archivos del usuario (ajustes.json, macros.json, armas.json, perfiles.json) se "
         "guardan en " +
         quorrel::texto_visible((quorrel::raiz_datos() / "profiles").string()) +
         "; con --datos CARPETA, en CARPETA/profiles";
}

const quorrel::app::Programa PROGRAMA{
    "quorrel",
    "lleva el mando Sony (DualSense Edge, DualSense, DualShock 4) por el motor de entrada "
    "(macros, disparo rapido, curvas, retroceso) hasta un mando virtual DualShock 4, y muestra "
    "los contadores de la cadena cada segundo hasta Ctrl+C",
    donde_datos,
    "necesita el mando conectado por USB, permiso de lectura y escritura en su /dev/hidraw* "
    "(una regla de udev para tu usuario) y en /dev/uhid para el mando virtual.\n"
    "para probar sin mando: quorrel --simulado",
};

// Said when there is no controller to read: how to try the program anyway, and what it needs to
// reach a real one.
void explicar_sin_mando(const std::string& motivo) {
  std::cerr << quorrel::texto_visible(motivo) << "\n"
            << "Conecta un DualSense Edge, DualSense o DualShock 4 por USB. Si ya lo esta, "
               "tu usuario necesita permiso de lectura y escritura en su /dev/hidraw* (una "
               "regla de udev) y en /dev/uhid para el mando virtual.\n"
            << "Para probar el programa sin mando: quorrel --simulado\n";
}

}  // namespace

int main(int argc, char** argv) {
  quorrel::poner_sumidero(std::make_shared<quorrel::app::SumideroConsola>(std::cout));
  Eleccion eleccion;
  const auto filas = opciones(eleccion);
  switch (quorrel::app::leer_opciones(PROGRAMA, filas, argc, argv, std::cout, std::cerr)) {
    case quorrel::app::Resultado::terminar: return 0;
    case quorrel::app::Resultado::uso_erroneo: return 2;
    case quorrel::app::Resultado::seguir: break;
  }
  // The executable takes the machine's serial in its name before anything else runs.
  if (quorrel::arranque_serial(argc, argv)) return 0;  // "--solo-renombrar"

  std::optional<quorrel::app::CopiaDeDatos> copia;
  try {
    if (eleccion.datos) {
      if (auto error = quorrel::app::usar_carpeta_datos(*eleccion.datos); !error.empty()) {
        std::cerr << "quorrel: --datos: " << quorrel::texto_visible(error) << '\n';
        return 2;
      }
    } else if (eleccion.simulado) {
      // A demonstration must not change the player's settings or teach the learner from the
      // script: it works on a copy.
      copia.emplace();
      std::cout << copia->aviso_inicio() << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "error: " << quorrel::texto_visible(e.what()) << '\n';
    return 1;
  }

  // Blocked before any thread starts, so that every thread inherits the mask and the signals
  // reach only the wait above.
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGINT);
  sigaddset(&senales, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);

  elegir_plataforma(eleccion.simulado);
  try {
    quorrel::EngineConfig config = quorrel::ajustes::cargar();
    quorrel::TablaMacros macros = quorrel::macros::cargar();
    quorrel::TablaArmas armas = quorrel::armas::cargar();
    quorrel::Engine motor(macros, config, armas);
    return ejecutar_cadena(motor, senales);
  } catch (const quorrel::PadNoEncontrado& e) {
    explicar_sin_mando(e.what());
  } catch (const quorrel::ViGEmNoDisponible& e) {
    std::cerr << quorrel::texto_visible(e.what()) << '\n';
  } catch (const std::exception& e) {
    std::cerr << "error: " << quorrel::texto_visible(e.what()) << '\n';
  }
  return 1;
}
