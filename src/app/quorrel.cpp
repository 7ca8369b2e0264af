// The entry point. With no flag it opens the panel window; `--panel-web` serves the same panel to
// a browser on a loopback server; `--terminal` runs the controller chain headless, printing the
// chain's counters once a second. `--simulado` (with any of them) uses a scripted DualSense Edge,
// a simulated virtual pad and a simulated hiding backend, so the whole program can be tried
// without hardware.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "almacen/ajustes.hpp"
#include "app/consola.hpp"
#include "comun/diagnostico.hpp"
#include "comun/json.hpp"
#include "almacen/armas.hpp"
#include "almacen/rutas.hpp"
#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "cadena/virtual_pad.hpp"
#include "plataforma/archivos.hpp"
#include "comun/numeros.hpp"
#include "mantenimiento/serial_pc.hpp"
#include "motor/engine.hpp"
#include "motor/macros.hpp"
#include "ocultacion/ocultacion.hpp"
#include "ocultacion/ocultacion_simulada.hpp"
#include "panel/api.hpp"
#include "panel/despachador.hpp"
#include "panel/guardado_aprendizaje.hpp"
#include "panel/servidor_web.hpp"
#include "panel/ventana_gtk.hpp"
#include "plataforma/hid.hpp"
#include "plataforma/linux/bus_ds4_uhid.hpp"
#include "plataforma/procesos.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"
#include "plataforma/simulado/pantalla_simulada.hpp"

namespace {

using quorrel::PadState;
using quorrel::Passthrough;

// ---- The command line ---------------------------------------------------------------------

struct Linea {
  bool simulado = false;
  bool terminal = false;
  bool web = false;
  bool sin_navegador = false;
  int puerto = 0;
  std::optional<std::filesystem::path> pagina;
  bool ayuda = false;
};

struct Bandera {
  std::string_view nombre;
  std::string_view valor;  // the value's name, empty for a switch
  std::string_view texto;
  std::function<bool(Linea&, std::string_view)> aplicar;  // false: the value is not valid
};

bool leer_puerto(std::string_view v, int& puerto) {
  if (v.empty() || v.size() > 5) return false;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > 65535) return false;
  puerto = n;
  return true;
}

const std::vector<Bandera>& banderas() {
  static const std::vector<Bandera> b = {
      {"--panel-web", "", "sirve el panel a un navegador en 127.0.0.1 en lugar de abrir la ventana",
       [](Linea& l, std::string_view) { return l.web = true; }},
      {"--puerto", "N", "con --panel-web: el puerto (0 o sin indicar: uno libre)",
       [](Linea& l, std::string_view v) { return leer_puerto(v, l.puerto); }},
      {"--sin-navegador", "", "con --panel-web: no abre el navegador, solo escribe la direccion",
       [](Linea& l, std::string_view) { return l.sin_navegador = true; }},
      {"--terminal", "", "sin panel: enciende la cadena y escribe sus contadores cada segundo",
       [](Linea& l, std::string_view) { return l.terminal = true; }},
      {"--simulado", "", "un DualSense Edge de guion y un mando virtual simulado, sin hardware",
       [](Linea& l, std::string_view) { return l.simulado = true; }},
      {"--pagina", "CARPETA", "para desarrollo: sirve otra carpeta de pagina en lugar de webui/",
       [](Linea& l, std::string_view v) {
         l.pagina = std::filesystem::path(v);
         return !v.empty();
       }},
      {"--solo-renombrar", "", "pone el serie de la maquina en el nombre del ejecutable y sale",
       [](Linea&, std::string_view) { return true; }},
      {"--help", "", "muestra esta ayuda", [](Linea& l, std::string_view) { return l.ayuda = true; }},
  };
  return b;
}

void ayuda(std::ostream& out) {
  out << "uso: quorrel [opciones]\n\n"
         "Sin opciones abre la ventana del panel. Los datos del usuario viven en profiles/ junto "
         "al ejecutable.\n\nopciones:\n";
  for (const auto& b : banderas()) {
    std::string n(b.nombre);
    if (!b.valor.empty()) n += " " + std::string(b.valor);
    out << "  " << n << std::string(n.size() < 24 ? 24 - n.size() : 1, ' ') << b.texto << "\n";
  }
}

// Returns the exit status for a bad command line, or nothing to go on.
std::optional<int> leer_linea(int argc, char** argv, Linea& l) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const Bandera* b = nullptr;
    for (const auto& x : banderas()) {
      if (x.nombre == a) b = &x;
    }
    if (!b) {
      std::cerr << "opcion desconocida: " << a << "\n";
      ayuda(std::cerr);
      return 2;
    }
    std::string_view valor;
    if (!b->valor.empty()) {
      if (i + 1 >= argc) {
        std::cerr << a << " necesita " << b->valor << "\n";
        return 2;
      }
      valor = argv[++i];
    }
    if (!b->aplicar(l, valor)) {
      std::cerr << "valor no valido para " << a << ": " << valor << "\n";
      return 2;
    }
  }
  if (l.web && l.terminal) {
    std::cerr << "--panel-web y --terminal no van juntos\n";
    return 2;
  }
  return std::nullopt;
}

// ---- Platform -----------------------------------------------------------------------------

// Chooses the implementations of the machine's seams: the real ones, or the simulated
// controller, virtual bus and screen.
void elegir_plataforma(bool simulado) {
  if (simulado) {
    quorrel::plataforma::usar_hid(quorrel::plataforma::hid_demo());
    quorrel::plataforma::usar_bus_ds4(std::make_shared<quorrel::plataforma::BusDs4Simulado>());
    // HUD recognition looks at a blank screen of its own, never at the desktop.
    quorrel::plataforma::usar_pantalla(std::make_shared<quorrel::plataforma::PantallaSimulada>(1920, 1080));
  } else {
    quorrel::plataforma::usar_hid(quorrel::plataforma::hid_hidapi());
    quorrel::plataforma::usar_bus_ds4(std::make_shared<quorrel::plataforma::BusDs4Uhid>());
  }
}

std::string ruta_ejecutable() {
  std::error_code ec;
  auto r = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : r.string();
}

// SIGINT and SIGTERM end the headless modes. A handler, not a blocked-signal wait: libraries
// start threads of their own before main (the window's script engine does), and a signal sent to
// one of those would otherwise end the process at once. The handler only writes to a pipe that
// the main thread waits on.
int g_senal[2] = {-1, -1};

void al_recibir_senal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_senal[1], &c, 1);
}

void atender_senales() {
  if (::pipe2(g_senal, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = &al_recibir_senal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

// Waits up to `ms` milliseconds (-1: for ever) for a stop signal; true when one came.
bool esperar_senal(int ms) {
  pollfd p{g_senal[0], POLLIN, 0};
  while (true) {
    const int r = ::poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// ---- The terminal chain --------------------------------------------------------------------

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

// Runs the chain through `motor` until SIGINT or SIGTERM.
int ejecutar_cadena(quorrel::Engine& motor) {
  quorrel::panel::GuardadoAprendizaje guardar(motor, quorrel::panel::GUARDAR_AI_CADA_S);
  // A save that keeps failing is said once, then again when its reason changes or after one worked.
  quorrel::AvisoSinRepetir fallo;
  const auto guardar_aprendizaje = [&](bool forzar) {
    const auto r = guardar(forzar);
    if (r.fallo) {
      fallo.fallo("no se pudo guardar lo aprendido: " + *r.fallo);
    } else if (r.guardado) {
      fallo.exito();
    }
  };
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

  while (!esperar_senal(1000)) {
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

int modo_terminal() {
  try {
    quorrel::EngineConfig config = quorrel::ajustes::cargar();
    quorrel::TablaMacros macros = quorrel::macros::cargar();
    quorrel::TablaArmas armas = quorrel::armas::cargar();
    quorrel::Engine motor(macros, config, armas);
    return ejecutar_cadena(motor);
  } catch (const quorrel::PadNoEncontrado& e) {
    std::cerr << e.what() << '\n';
  } catch (const quorrel::ViGEmNoDisponible& e) {
    std::cerr << e.what() << '\n';
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
  }
  return 1;
}

// ---- The panel ------------------------------------------------------------------------------

// The close flow runs at process exit too, whatever way the process ends normally.
quorrel::panel::Api* g_api_al_salir = nullptr;

void cerrar_al_salir() {
  if (g_api_al_salir) {
    try {
      g_api_al_salir->cerrar();
    } catch (...) {
    }
  }
}

// In the panel modes every record is printed as the command-line programs print them and also
// collected for the panel to show.
class SumideroPanel : public quorrel::Sumidero {
 public:
  explicit SumideroPanel(std::shared_ptr<quorrel::SumideroColector> colector)
      : _consola(std::cout), _colector(std::move(colector)) {}
  void recibir(const quorrel::Mensaje& m) override {
    _consola.recibir(m);
    _colector->recibir(m);
  }

 private:
  quorrel::app::SumideroConsola _consola;
  std::shared_ptr<quorrel::SumideroColector> _colector;
};

quorrel::panel::OpcionesApi opciones_api(bool simulado) {
  quorrel::panel::OpcionesApi o;
  o.mensajes = std::make_shared<quorrel::SumideroColector>();
  quorrel::poner_sumidero(std::make_shared<SumideroPanel>(o.mensajes));
  o.ruta_exe = ruta_ejecutable();
  if (simulado) o.ocultacion = std::make_shared<quorrel::OcultacionSimulada>();
  return o;
}

// Opens the panel's address in the default browser without putting the token on a command line,
// where every user of the machine could read it: the browser is given a page in a folder only
// this user may enter, which sends it on to the address. Returns that folder, to remove at the end.
std::filesystem::path abrir_en_navegador(const std::string& direccion) {
  std::string plantilla = (std::filesystem::temp_directory_path() / "quorrel-panel-XXXXXX").string();
  if (!::mkdtemp(plantilla.data())) {
    throw std::system_error(errno, std::generic_category(), "no se pudo crear la carpeta privada");
  }
  const std::filesystem::path carpeta = plantilla;
  const std::string pagina =
      "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" +
      direccion + "\"><title>Quorrel</title><a href=\"" + direccion + "\">Abrir el panel</a>";
  quorrel::escribir_atomico(carpeta / "panel.html", pagina);
  quorrel::plataforma::abrir_url("file://" + (carpeta / "panel.html").string());
  return carpeta;
}

int modo_web(const Linea& l) {
  quorrel::panel::Api api(opciones_api(l.simulado));
  g_api_al_salir = &api;
  quorrel::panel::Despachador despachador(api);
  std::optional<quorrel::panel::ServidorWeb> servidor;
  try {
    servidor.emplace(despachador,
                     quorrel::panel::ServidorWeb::Opciones{
                         l.puerto, l.pagina ? *l.pagina : quorrel::resource_path("webui"), {}});
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    g_api_al_salir = nullptr;
    return 1;
  }
  // The socket listens already: a browser that connects now waits in the queue.
  std::cout << "panel: " << servidor->direccion() << std::endl;
  std::optional<std::filesystem::path> redireccion;
  if (!l.sin_navegador) {
    try {
      redireccion = abrir_en_navegador(servidor->direccion());
    } catch (const std::exception& e) {
      std::cerr << "no se pudo abrir el navegador (" << e.what()
                << "); abre la direccion de arriba a mano\n";
    }
  }
  std::thread hilo([&] { servidor->servir(); });
  esperar_senal(-1);
  servidor->parar();
  hilo.join();
  if (redireccion) {
    std::error_code ec;
    std::filesystem::remove_all(*redireccion, ec);
  }
  api.cerrar();
  g_api_al_salir = nullptr;
  return 0;
}

int modo_ventana(const Linea& l) {
  quorrel::panel::Api api(opciones_api(l.simulado));
  g_api_al_salir = &api;
  quorrel::panel::Despachador despachador(api);
  quorrel::panel::OpcionesVentana o;
  o.pagina = l.pagina ? *l.pagina : quorrel::resource_path("webui");
  o.al_cerrar = [&api] { api.cerrar(); };
  const int r = quorrel::panel::ejecutar_ventana(despachador, std::move(o));
  // However the event loop returned.
  api.cerrar();
  g_api_al_salir = nullptr;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  quorrel::poner_sumidero(std::make_shared<quorrel::app::SumideroConsola>(std::cout));
  // The executable takes the machine's serial in its name before anything else runs.
  if (quorrel::arranque_serial(argc, argv)) return 0;  // "--solo-renombrar"

  Linea l;
  if (auto r = leer_linea(argc, argv, l)) return *r;
  if (l.ayuda) {
    ayuda(std::cout);
    return 0;
  }
  std::atexit(&cerrar_al_salir);

  if (!l.terminal && !l.web) {
    elegir_plataforma(l.simulado);
    return modo_ventana(l);
  }

  atender_senales();
  elegir_plataforma(l.simulado);
  if (l.web) return modo_web(l);
  return modo_terminal();
}
