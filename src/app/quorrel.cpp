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
#include "app/carpeta_datos.hpp"
#include "app/composicion.hpp"
#include "app/consola.hpp"
#include "app/linea_comandos.hpp"
#include "comun/diagnostico.hpp"
#include "comun/json.hpp"
#include "almacen/armas.hpp"
#include "almacen/rutas.hpp"
#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "cadena/virtual_pad.hpp"
#include "comun/numeros.hpp"
#include "comun/texto.hpp"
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
#include "plataforma/plataforma.hpp"

namespace {

using quorrel::PadState;
using quorrel::Passthrough;

// ---- The command line ---------------------------------------------------------------------

// The flags. Each row is one flag of the command line and one line of --help.
struct Eleccion {
  bool simulado = false;
  std::optional<std::string> datos;
  bool terminal = false;
  bool web = false;
  bool sin_navegador = false;
  int puerto = 0;
  std::optional<std::filesystem::path> pagina;
};

std::string leer_puerto(std::string_view v, int& puerto) {
  int n = 0;
  bool bien = !v.empty() && v.size() <= 5;
  for (char c : v) {
    if (c < '0' || c > '9') bien = false;
    n = n * 10 + (c - '0');
  }
  if (!bien || n > 65535) return "un puerto de 0 a 65535";
  puerto = n;
  return {};
}

std::vector<quorrel::app::Opcion> opciones(Eleccion& e) {
  const auto interruptor = [](bool& b) {
    return [&b](std::string_view) {
      b = true;
      return std::string();
    };
  };
  return {
      {"--panel-web", "", "sirve el panel a un navegador en 127.0.0.1 en lugar de abrir la ventana",
       interruptor(e.web)},
      {"--puerto", "N", "con --panel-web: el puerto (0 o sin indicar: uno libre)",
       [&e](std::string_view v) { return leer_puerto(v, e.puerto); }},
      {"--sin-navegador", "", "con --panel-web: no abre el navegador, solo escribe la direccion",
       interruptor(e.sin_navegador)},
      {"--terminal", "", "sin panel: enciende la cadena y escribe sus contadores cada segundo",
       interruptor(e.terminal)},
      {"--simulado", "",
       "sin mando: un DualSense Edge simulado pasa por la cadena real hasta un mando virtual "
       "simulado (sin --datos, sobre una copia temporal de los datos, que se borra al terminar)",
       interruptor(e.simulado)},
      {"--datos", "CARPETA",
       "lee y guarda los archivos del usuario en CARPETA/profiles en vez de junto al programa",
       [&e](std::string_view v) {
         e.datos = std::string(v);
         return std::string();
       }},
      {"--pagina", "CARPETA", "para desarrollo: sirve otra carpeta de pagina en lugar de webui/",
       [&e](std::string_view v) {
         e.pagina = std::filesystem::path(v);
         return v.empty() ? std::string("una carpeta") : std::string();
       }},
      // Carried out by the serial naming before anything else.
      {"--solo-renombrar", "", "da al ejecutable el nombre con el serial de la maquina y termina",
       {}},
  };
}

std::string donde_datos(quorrel::plataforma::Archivos& archivos) {
  return "los archivos del usuario (ajustes.json, macros.json, armas.json, perfiles.json) se "
         "guardan en " +
         quorrel::texto_visible((quorrel::raiz_datos(archivos) / "profiles").string()) +
         "; con --datos CARPETA, en CARPETA/profiles";
}

const quorrel::app::Programa PROGRAMA{
    "quorrel",
    "lleva el mando Sony (DualSense Edge, DualSense, DualShock 4) por el motor de entrada "
    "(macros, disparo rapido, curvas, retroceso) hasta un mando virtual DualShock 4; sin "
    "opciones abre la ventana del panel, que enciende y ajusta la cadena",
    {},  // donde_datos, over the record's files (main)
    "necesita el mando conectado por USB, permiso de lectura y escritura en su /dev/hidraw* "
    "(una regla de udev para tu usuario) y en /dev/uhid para el mando virtual.\n"
    "para probar sin mando: quorrel --simulado (o quorrel --panel-web --simulado en el navegador)",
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

// Runs the chain through `motor` until SIGINT or SIGTERM.
int ejecutar_cadena(const quorrel::plataforma::Plataforma& p, quorrel::Engine& motor) {
  auto reloj = p.reloj;
  quorrel::panel::GuardadoAprendizaje guardar(motor, quorrel::panel::GUARDAR_AI_CADA_S, p.archivos,
                                              [reloj] { return reloj->segundos(); });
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
  o.transform = [&motor, reloj](const PadState& s) -> std::optional<PadState> {
    return motor.transform(s, reloj->segundos());
  };
  o.hid = p.hid;
  o.bus = p.bus;
  o.temporizador = p.temporizador;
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
  std::cout << "parado: " << resumen_final(cadena) << std::endl;
  return 0;
}

int modo_terminal(const quorrel::plataforma::Plataforma& p) {
  try {
    quorrel::EngineConfig config = quorrel::ajustes::cargar(*p.archivos);
    quorrel::TablaMacros macros = quorrel::macros::cargar(*p.archivos);
    quorrel::TablaArmas armas = quorrel::armas::cargar(*p.archivos);
    quorrel::Engine motor(macros, config, armas);
    return ejecutar_cadena(p, motor);
  } catch (const quorrel::PadNoEncontrado& e) {
    explicar_sin_mando(e.what());
  } catch (const quorrel::ViGEmNoDisponible& e) {
    std::cerr << quorrel::texto_visible(e.what()) << '\n';
  } catch (const std::exception& e) {
    std::cerr << "error: " << quorrel::texto_visible(e.what()) << '\n';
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

quorrel::panel::OpcionesApi opciones_api(const quorrel::plataforma::Plataforma& p, bool simulado) {
  quorrel::panel::OpcionesApi o;
  o.plataforma = p;
  o.mensajes = std::make_shared<quorrel::SumideroColector>();
  quorrel::poner_sumidero(std::make_shared<SumideroPanel>(o.mensajes));
  o.ruta_exe = ruta_ejecutable();
  if (simulado) o.ocultacion = std::make_shared<quorrel::OcultacionSimulada>();
  return o;
}

// Opens the panel's address in the default browser without putting the token on a command line,
// where every user of the machine could read it: the browser is given a page in a folder only
// this user may enter, which sends it on to the address. Returns that folder, to remove at the end.
std::filesystem::path abrir_en_navegador(const quorrel::plataforma::Plataforma& p,
                                         const std::string& direccion) {
  std::string plantilla = (std::filesystem::temp_directory_path() / "quorrel-panel-XXXXXX").string();
  if (!::mkdtemp(plantilla.data())) {
    throw std::system_error(errno, std::generic_category(), "no se pudo crear la carpeta privada");
  }
  const std::filesystem::path carpeta = plantilla;
  const std::string pagina =
      "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" +
      direccion + "\"><title>Quorrel</title><a href=\"" + direccion + "\">Abrir el panel</a>";
  p.archivos->reemplazar(carpeta / "panel.html", pagina);
  p.procesos->abrir_url("file://" + (carpeta / "panel.html").string());
  return carpeta;
}

int modo_web(const quorrel::plataforma::Plataforma& p, const Eleccion& l) {
  quorrel::panel::Api api(opciones_api(p, l.simulado));
  g_api_al_salir = &api;
  quorrel::panel::Despachador despachador(api);
  std::optional<quorrel::panel::ServidorWeb> servidor;
  try {
    servidor.emplace(despachador,
                     quorrel::panel::ServidorWeb::Opciones{
                         l.puerto, l.pagina ? *l.pagina : quorrel::resource_path(*p.archivos, "webui"), {},
                         p.archivos, p.aleatorio});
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
      redireccion = abrir_en_navegador(p, servidor->direccion());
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

int modo_ventana(const quorrel::plataforma::Plataforma& p, const Eleccion& l) {
  quorrel::panel::Api api(opciones_api(p, l.simulado));
  g_api_al_salir = &api;
  quorrel::panel::Despachador despachador(api);
  quorrel::panel::OpcionesVentana o;
  o.pagina = l.pagina ? *l.pagina : quorrel::resource_path(*p.archivos, "webui");
  o.archivos = p.archivos;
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
  // The machine's own seams until the command line says whether the run is simulated.
  quorrel::plataforma::Plataforma plataforma = quorrel::app::componer_plataforma(false);
  Eleccion eleccion;
  const auto filas = opciones(eleccion);
  quorrel::app::Programa programa = PROGRAMA;
  programa.datos = [&plataforma] { return donde_datos(*plataforma.archivos); };
  switch (quorrel::app::leer_opciones(programa, filas, argc, argv, std::cout, std::cerr)) {
    case quorrel::app::Resultado::terminar: return 0;
    case quorrel::app::Resultado::uso_erroneo: return 2;
    case quorrel::app::Resultado::seguir: break;
  }
  if (eleccion.web && eleccion.terminal) {
    std::cerr << "quorrel: --panel-web y --terminal no van juntos\n";
    return 2;
  }
  // The executable takes the machine's serial in its name before anything else runs.
  if (quorrel::arranque_serial(*plataforma.sistema, *plataforma.archivos, argc, argv)) {
    return 0;  // "--solo-renombrar"
  }
  if (eleccion.simulado) plataforma = quorrel::app::componer_plataforma(true);

  std::optional<quorrel::app::CopiaDeDatos> copia;
  try {
    if (eleccion.datos) {
      if (auto error = quorrel::app::usar_carpeta_datos(*plataforma.archivos, *eleccion.datos); !error.empty()) {
        std::cerr << "quorrel: --datos: " << quorrel::texto_visible(error) << '\n';
        return 2;
      }
    } else if (eleccion.simulado) {
      // A demonstration must not change the player's settings or teach the learner from the
      // script: it works on a copy.
      copia.emplace(*plataforma.archivos);
      std::cout << copia->aviso_inicio() << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "error: " << quorrel::texto_visible(e.what()) << '\n';
    return 1;
  }
  std::atexit(&cerrar_al_salir);

  if (!eleccion.terminal && !eleccion.web) return modo_ventana(plataforma, eleccion);
  atender_senales();
  if (eleccion.web) return modo_web(plataforma, eleccion);
  return modo_terminal(plataforma);
}
