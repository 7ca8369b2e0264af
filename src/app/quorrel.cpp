// The entry point. With no flag it opens the panel window (on Windows an application window of the
// browser); `--panel-web` serves the same panel to a browser on a loopback server; `--terminal`
// runs the controller chain headless, printing the chain's counters once a second. `--simulado` (with any of them) uses a scripted DualSense Edge,
// a simulated virtual pad and a simulated hiding backend, so the whole program can be tried
// without hardware.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "almacen/ajustes.hpp"
#include "app/carpeta_datos.hpp"
#include "app/cierre.hpp"
#include "app/composicion.hpp"
#include "app/consola.hpp"
#include "app/linea_comandos.hpp"
#include "app/panel_navegador.hpp"
#include "comun/diagnostico.hpp"
#include "comun/json.hpp"
#include "almacen/armas.hpp"
#include "almacen/rutas.hpp"
#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "cadena/virtual_pad.hpp"
#include "plataforma/archivos.hpp"
#include "comun/numeros.hpp"
#include "comun/rutas_utf8.hpp"
#include "comun/texto.hpp"
#include "mando/familias.hpp"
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
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "sesiones/grabadora.hpp"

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
  std::optional<std::filesystem::path> grabar;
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
      {"--grabar", "CARPETA",
       "graba la sesion en CARPETA (los ajustes, macros y armas del principio y cada pasada del "
       "mando) para repetirla con quorrel-sim --sesion CARPETA",
       [&e](std::string_view v) {
         if (v.empty()) return std::string("una carpeta");
         std::error_code ec;
         e.grabar = std::filesystem::absolute(std::filesystem::path(v), ec);
         return ec ? "no se entiende la ruta " + std::string(v) : std::string();
       }},
      {"--pagina", "CARPETA", "para desarrollo: sirve otra carpeta de pagina en lugar de webui/",
       [&e](std::string_view v) {
         e.pagina = quorrel::ruta_utf8(v);
         return v.empty() ? std::string("una carpeta") : std::string();
       }},
#ifdef _WIN32
      // Carried out by the serial naming before anything else. Only Windows names a process by
      // its executable's file in its task list; on Linux the installed /usr/bin/quorrel belongs to
      // the package and keeps its name, so the option is not offered there.
      {"--solo-renombrar", "", "da al ejecutable el nombre con el serial de la máquina y termina",
       {}},
#endif
  };
}

std::string donde_datos(quorrel::plataforma::Archivos& archivos) {
  return "los archivos del usuario (ajustes.json, macros.json, armas.json, perfiles.json) se "
         "guardan en " +
         quorrel::texto_visible((quorrel::raiz_datos(archivos) / "profiles").string()) +
         "; con --datos CARPETA, en CARPETA/profiles";
}

// What a real controller needs on this system, in the words of the help and of the notice.
#ifdef _WIN32
constexpr const char* LO_QUE_NECESITA =
    "el controlador ViGEmBus para el mando virtual y HidHide para esconder el mando físico a los "
    "juegos.";
#else
constexpr const char* LO_QUE_NECESITA =
    "permiso de lectura y escritura en su /dev/hidraw* (la regla de udev del paquete se lo da a "
    "quien está sentado ante el equipo) y el servicio quorrel-servicio, que lo esconde y crea el "
    "mando virtual.";
#endif

// Defined before the record that views it.
const std::string NOTAS =
    std::string("necesita el mando conectado por USB o Bluetooth y ") + LO_QUE_NECESITA +
    "\npara probar sin mando: quorrel --simulado (o quorrel --panel-web --simulado en el "
    "navegador)";

const quorrel::app::Programa PROGRAMA{
    "quorrel",
    "lleva el mando Sony (DualSense Edge, DualSense, DualShock 4) por el motor de entrada "
    "(macros, disparo rápido, curvas, retroceso) hasta un mando virtual DualShock 4; sin "
    "opciones abre el panel, que enciende y ajusta la cadena",
    {},  // donde_datos, over the record's files (main)
    NOTAS,
};

// Said when there is no controller to read: how to try the program anyway, and what it needs to
// reach a real one.
void explicar_sin_mando(const std::string& motivo) {
  std::cerr << quorrel::texto_visible(motivo) << "\n"
            << "Conecta un DualSense Edge, DualSense o DualShock 4 por USB o Bluetooth. Si ya lo "
               "está, hace falta "
            << LO_QUE_NECESITA << "\n"
            << "Para probar el programa sin mando: quorrel --simulado\n";
}

std::string ruta_ejecutable(quorrel::plataforma::Archivos& archivos) {
  const auto r = archivos.ejecutable();
  return r ? r->string() : std::string();
}

// What the modes are handed by the entry: the stop requests, the close flow to add their steps to,
// and the temporary folders.
struct Entorno {
  const quorrel::plataforma::Plataforma& p;
  quorrel::plataforma::Senales& senales;
  quorrel::app::Cierre& cierre;
  quorrel::plataforma::CarpetasTemporales& temporales;
  std::optional<std::filesystem::path> grabar;  // --grabar
};

// A --simulado recording also keeps what the simulated virtual pad was sent, one report a line
// ("lx ly rx ry l2 r2 botones especiales cruceta", the DS4 report's values), as
// bus_simulado.txt beside the session: what a replay of it must give. Stops at the close.
void registrar_bus_simulado(const Entorno& entorno) {
  auto bus = std::dynamic_pointer_cast<quorrel::plataforma::BusDs4Simulado>(entorno.p.bus);
  if (!bus || !entorno.grabar) return;
  // Kept in memory (a demonstration's pace: some 20 kB a second, capped) and written whole at the
  // close through the files of the platform.
  struct Registro {
    std::mutex m;
    std::string texto;
  };
  constexpr std::size_t TOPE = 64u << 20;
  auto registro = std::make_shared<Registro>();
  bus->al_enviar([registro](const quorrel::ReporteDs4& r, quorrel::plataforma::BusDs4Simulado::Reloj::time_point) {
    char linea[96];
    const int n = std::snprintf(linea, sizeof linea, "%u %u %u %u %u %u %u %u %u\n", r.bThumbLX, r.bThumbLY,
                                r.bThumbRX, r.bThumbRY, r.bTriggerL, r.bTriggerR, r.botones, r.especiales,
                                static_cast<unsigned>(r.cruceta));
    std::lock_guard<std::mutex> lock(registro->m);
    if (n > 0 && registro->texto.size() < TOPE) registro->texto.append(linea, static_cast<std::size_t>(n));
  });
  entorno.cierre.anadir("escribir el registro del bus simulado",
                        [bus, registro, archivos = entorno.p.archivos, carpeta = *entorno.grabar] {
                          bus->al_enviar({});
                          std::lock_guard<std::mutex> lock(registro->m);
                          archivos->crear_carpetas(carpeta);
                          archivos->reemplazar(carpeta / "bus_simulado.txt", registro->texto);
                        });
}

// Runs the close flow when a mode's scope ends, however it ends, while what its steps use still
// exists: declared after those.
struct CerrarAlSalir {
  quorrel::app::Cierre& cierre;
  ~CerrarAlSalir() { cierre.ejecutar(); }
};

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

// Runs the chain through `motor` until a stop is asked.
int ejecutar_cadena(quorrel::Engine& motor, const Entorno& entorno) {
  const auto& p = entorno.p;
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
  // The kernel tests' own fault: a slow pass that their timing check must catch.
  if (const auto r = p.sistema->variable("QUORREL_PRUEBA_RETRASO_MS")) {
    const long ms = std::strtol(r->c_str(), nullptr, 10);
    if (ms > 0 && ms <= 1000) o.retraso_prueba = std::chrono::milliseconds(ms);
  }
  o.preferencias_efectos = [&motor] {
    return motor.con_config([](const quorrel::EngineConfig& c) { return quorrel::preferencias_de(c); });
  };
  o.on_lost = [] { std::fprintf(stderr, "mando perdido: el mando virtual se desenchufa\n"); };
  o.on_found = [] { std::fprintf(stderr, "mando encontrado otra vez\n"); };
  o.on_error = [](const std::string& texto) {
    std::fprintf(stderr, "error en el bucle del mando: %s\n", texto.c_str());
  };
  auto punto = std::make_shared<quorrel::sesiones::PuntoGrabacion>();
  o.on_reporte = [punto](std::span<const std::uint8_t> datos, const PadState& s) {
    punto->reporte(datos, s);
  };
  if (entorno.grabar) {
    registrar_bus_simulado(entorno);
    punto->iniciar(motor, *entorno.grabar);
    // Runs after the chain has stopped: its last passes are in the recording.
    entorno.cierre.anadir("parar la grabación", [punto, &motor] {
      if (const auto e = punto->parar(motor)) {
        std::cout << "grabación: " << quorrel::texto_visible(e->carpeta) << ", " << e->lineas
                  << " líneas, " << e->bytes << " bytes" << std::endl;
      }
    });
  }
  Passthrough cadena(std::move(o));
  cadena.start();
  // The last step added runs first.
  entorno.cierre.anadir("guardar lo aprendido", [&] {
    // The loop thread has ended: nothing paints any more.
    motor.poner_pintar_luz({});
    guardar_aprendizaje(true);
    std::cout << "parado: " << quorrel::resumen_parada(cadena) << std::endl;
  });
  entorno.cierre.anadir("parar la cadena", [&cadena] { cadena.stop(); });
  CerrarAlSalir al_salir{entorno.cierre};
  motor.poner_pintar_luz([&cadena](int r, int g, int b) { cadena.reader().pedir_luz(r, g, b); });
  std::cout << "mando: " << cadena.reader().nombre() << std::endl;

  while (!entorno.senales.esperar(0, std::chrono::milliseconds(1000))) {
    quorrel::Json contadores = cadena.stats();
    contadores["acceso"] = p.acceso;
    const auto preferencias =
        motor.con_config([](const quorrel::EngineConfig& c) { return quorrel::preferencias_de(c); });
    std::cout << contadores.dump() << " ultimo: " << texto_estado(cadena.last_state()) << "; "
              << quorrel::texto_efectos(cadena.reader().efectos(), preferencias) << std::endl;
    // Without the panel nobody carries app actions out; they are shown so the queue stays empty.
    for (const auto& accion : motor.tomar_acciones_app()) {
      std::cout << "desde el mando: " << accion << " (sin panel)" << std::endl;
    }
    if (const std::size_t n = motor.tomar_acciones_descartadas(); n > 0) {
      std::cout << "desde el mando: " << n << " acciones más, descartadas (cola llena)"
                << std::endl;
    }
    guardar_aprendizaje(false);
  }
  return 0;
}

int modo_terminal(const Entorno& entorno) {
  try {
    quorrel::EngineConfig config = quorrel::ajustes::cargar(*entorno.p.archivos);
    quorrel::TablaMacros macros = quorrel::macros::cargar(*entorno.p.archivos);
    quorrel::TablaArmas armas = quorrel::armas::cargar(*entorno.p.archivos);
    // A stop asked while the files loaded: the controller was never taken.
    if (entorno.senales.pedidas() > 0) {
      std::cout << "parado: antes de encender la cadena" << std::endl;
      return 0;
    }
    quorrel::Engine motor(macros, config, armas);
    return ejecutar_cadena(motor, entorno);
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

// The close flow runs at process exit too, whatever way the process ends normally (a library
// that calls exit included).
quorrel::app::Cierre* g_cierre_al_salir = nullptr;

void cerrar_al_salir() {
  if (g_cierre_al_salir) g_cierre_al_salir->ejecutar();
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

quorrel::panel::OpcionesApi opciones_api(const Entorno& entorno,
                                         std::shared_ptr<quorrel::Ocultacion> ocultacion) {
  const quorrel::plataforma::Plataforma& p = entorno.p;
  registrar_bus_simulado(entorno);
  quorrel::panel::OpcionesApi o;
  o.grabar = entorno.grabar;
  o.plataforma = p;
  o.mensajes = std::make_shared<quorrel::SumideroColector>();
  quorrel::poner_sumidero(std::make_shared<SumideroPanel>(o.mensajes));
  o.ruta_exe = ruta_ejecutable(*p.archivos);
  o.ocultacion = std::move(ocultacion);
  return o;
}

// Whether a Sony controller is on the hiding backend's list.
bool mando_escondido(const quorrel::Ocultacion& ocultacion) {
  char marca[16];
  std::snprintf(marca, sizeof marca, "VID_%04X", quorrel::SONY_VID);
  try {
    for (const auto& ruta : ocultacion.dispositivos_ocultos()) {
      if (quorrel::mayusculas(ruta).find(marca) != std::string::npos) return true;
    }
  } catch (const std::exception&) {
    // the list cannot be read: nothing to say about it
  }
  return false;
}

// The panel's close steps: the chain off, the controller given back, what was learned saved (all
// in the bridge's close), then the last line, which says whether the controller is free again.
void anadir_cierre_panel(const Entorno& entorno, quorrel::panel::Api& api,
                         std::shared_ptr<quorrel::Ocultacion> ocultacion) {
  auto estaba = std::make_shared<bool>(false);
  entorno.cierre.anadir("escribir la última línea", [estaba, ocultacion] {
    std::string t = "parado: panel cerrado";
    if (mando_escondido(*ocultacion)) {
      t += "; el mando sigue escondido (desocultar, como administrador, lo devuelve)";
    } else if (*estaba) {
      t += "; mando devuelto";
    }
    std::cout << t << std::endl;
  });
  entorno.cierre.anadir("parar la cadena, devolver el mando y guardar lo aprendido",
                        [&api, estaba] {
                          try {
                            *estaba = api.estado().value("escondido", false);
                          } catch (const std::exception&) {
                          }
                          api.cerrar();
                        });
}

std::shared_ptr<quorrel::Ocultacion> ocultacion_de_la_ejecucion(const quorrel::plataforma::Plataforma& p,
                                                               bool simulado) {
  if (simulado) return std::make_shared<quorrel::OcultacionSimulada>();
  return std::shared_ptr<quorrel::Ocultacion>(quorrel::ocultacion_de_plataforma(p));
}

// The panel on the loopback server. `ventana`: the panel's window is an application window of the
// browser, and closing it ends the run as closing the panel's own window does.
int modo_web(const Eleccion& l, const Entorno& entorno, bool ventana = false) {
  const auto ocultacion = ocultacion_de_la_ejecucion(entorno.p, l.simulado);
  quorrel::panel::Api api(opciones_api(entorno, ocultacion));
  anadir_cierre_panel(entorno, api, ocultacion);
  quorrel::panel::Despachador despachador(api);
  std::optional<quorrel::panel::ServidorWeb> servidor;
  std::optional<std::thread> hilo;
  std::optional<quorrel::app::PanelEnNavegador> abierto;
  entorno.cierre.anadir("parar el servidor web", [&] {
    if (servidor) servidor->parar();
    if (hilo) hilo->join();
    hilo.reset();
    if (abierto && abierto->ventana) abierto->ventana->cerrar();
    if (abierto) entorno.temporales.borrar(abierto->carpeta);
    abierto.reset();
  });
  CerrarAlSalir al_salir{entorno.cierre};
  // A stop asked while the files loaded: no server is opened.
  if (entorno.senales.pedidas() > 0) return 0;
  try {
    servidor.emplace(despachador,
                     quorrel::panel::ServidorWeb::Opciones{
                         l.puerto, l.pagina ? *l.pagina : quorrel::resource_path(*entorno.p.archivos, "webui"), {},
                         entorno.p.archivos, entorno.p.aleatorio, entorno.p.conexiones});
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  // The socket listens already: a browser that connects now waits in the queue.
  std::cout << "panel: " << servidor->direccion() << std::endl;
  entorno.p.sistema->publicar_direccion(servidor->direccion());
  if (ventana || !l.sin_navegador) {
#ifndef _WIN32
    // Browsers mostly refuse to start for root, and the launcher does not always say so. (On
    // Windows they start for an administrator as for anyone.)
    if (entorno.p.sistema->es_administrador()) {
      std::cerr << "quorrel se ejecuta como root y los navegadores no suelen abrirse como root: si no "
                   "se abre, ejecuta quorrel con tu usuario o abre a mano la dirección de arriba\n";
    }
#endif
    try {
      abierto = quorrel::app::abrir_panel_en_navegador(entorno.p, servidor->direccion(), ventana);
      if (!abierto->aviso.empty()) std::cerr << abierto->aviso << '\n';
    } catch (const std::exception& e) {
      std::cerr << "no se pudo abrir el navegador (" << quorrel::texto_visible(e.what())
                << "); abre a mano la dirección de arriba\n";
    }
  }
  hilo.emplace([&] { servidor->servir(); });
  if (abierto && abierto->ventana) {
    // The window's browser is this run's alone: when it ends, the panel has been closed.
    while (!entorno.senales.esperar(0, std::chrono::milliseconds(250))) {
      if (!abierto->ventana->abierta()) break;
    }
  } else {
    entorno.senales.esperar(0, std::chrono::milliseconds(-1));
  }
  return 0;
}

int modo_ventana(const Eleccion& l, const Entorno& entorno) {
  // Without a window host of its own (Windows), the panel's window is the browser's.
  if (entorno.p.navegadores) return modo_web(l, entorno, true);
  const auto ocultacion = ocultacion_de_la_ejecucion(entorno.p, l.simulado);
  quorrel::panel::Api api(opciones_api(entorno, ocultacion));
  anadir_cierre_panel(entorno, api, ocultacion);
  quorrel::panel::Despachador despachador(api);
  CerrarAlSalir al_salir{entorno.cierre};
  // A stop asked while the files loaded: no window is opened.
  if (entorno.senales.pedidas() > 0) return 0;
  quorrel::panel::OpcionesVentana o;
  o.pagina = l.pagina ? *l.pagina : quorrel::resource_path(*entorno.p.archivos, "webui");
  o.archivos = entorno.p.archivos;
  o.sistema = entorno.p.sistema;
  o.al_cerrar = [&entorno] { entorno.cierre.ejecutar(); };
  o.pedido_cierre = [&entorno] { return entorno.senales.pedidas() > 0; };
  return quorrel::panel::ejecutar_ventana(despachador, std::move(o));
}

// Everything after the command line: the stop requests first, so that a stop asked at any moment
// from here on is seen; then the leftovers of killed runs, the data folder and its lock, and the
// mode.
int arrancar(const quorrel::plataforma::Plataforma& p, const Eleccion& eleccion) {
  std::unique_ptr<quorrel::plataforma::Senales> senales;
  try {
    senales = p.atender_senales();
  } catch (const std::exception& e) {
    std::cerr << "error: " << quorrel::texto_visible(e.what()) << '\n';
    return 1;
  }
  quorrel::plataforma::CarpetasTemporales& temporales = *p.temporales;
  quorrel::app::borrar_restos(temporales);
  quorrel::plataforma::CerrojoDatos& cerrojo = *p.cerrojo_datos;
  std::optional<quorrel::app::CopiaDeDatos> copia;
  quorrel::app::Cierre cierre(*senales, std::cout);
  // Before the close goes, the exit hook forgets it.
  struct Enganche {
    explicit Enganche(quorrel::app::Cierre& c) { g_cierre_al_salir = &c; }
    ~Enganche() { g_cierre_al_salir = nullptr; }
  } enganche(cierre);
  cierre.anadir("borrar la copia temporal", [&copia] {
    if (copia) copia->borrar();
  });
  cierre.anadir("soltar la carpeta de datos", [&cerrojo] { cerrojo.soltar(); });
  CerrarAlSalir al_salir{cierre};

  try {
    if (eleccion.datos) {
      if (auto error = quorrel::app::usar_carpeta_datos(*p.archivos, *eleccion.datos); !error.empty()) {
        std::cerr << "quorrel: --datos: " << quorrel::texto_visible(error) << '\n';
        return 2;
      }
    } else if (eleccion.simulado) {
      // A demonstration must not change the player's settings or teach the learner from the
      // script: it works on a copy.
      copia.emplace(*p.archivos, temporales);
      std::cout << copia->aviso_inicio() << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "error: " << quorrel::texto_visible(e.what()) << '\n';
    return 1;
  }

  // One chain per user: a second would fight the first for the controller and its hiding. A
  // demonstration (--simulado) has its own simulated devices and data copy, so it does not count.
  if (!eleccion.simulado) {
    const auto instancia = p.sistema->tomar_instancia();
    if (!instancia.error.empty()) {
      quorrel::aviso("no se pudo comprobar si ya hay otro quorrel en marcha (" + instancia.error + ")");
    } else if (!instancia.tomada) {
      std::cerr << "quorrel: ya está en marcha otro quorrel de este usuario"
                << (instancia.dueno ? " (pid " + std::to_string(*instancia.dueno) + ")" : std::string())
                << "; ciérralo antes de abrir este.\n";
      if (eleccion.web && instancia.direccion) std::cout << "panel: " << *instancia.direccion << std::endl;
      return 1;
    }
  }

  // One program per data folder: a second one would write over the first one's files.
  const std::filesystem::path raiz = quorrel::raiz_datos(*p.archivos);
  const auto intento = cerrojo.tomar(raiz);
  if (!intento.error.empty()) {
    quorrel::aviso("no se pudo reservar la carpeta de datos (" + intento.error +
                   "); otro quorrel podría usarla a la vez");
  } else if (!intento.tomado) {
    const std::string quien =
        intento.dueno ? "otro quorrel (pid " + std::to_string(*intento.dueno) + ")"
                      : std::string("otro quorrel");
    std::cerr << "quorrel: " << quien << " ya usa la carpeta de datos "
              << quorrel::texto_visible(raiz.string())
              << ". Ciérralo antes de abrir este, o usa --datos CARPETA para trabajar en otra.\n";
    return 1;
  }

  const Entorno entorno{p, *senales, cierre, temporales, eleccion.grabar};
  if (eleccion.web) return modo_web(eleccion, entorno);
  if (eleccion.terminal) return modo_terminal(entorno);
  return modo_ventana(eleccion, entorno);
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
  if (eleccion.simulado) plataforma = quorrel::app::simular(std::move(plataforma));

  std::atexit(&cerrar_al_salir);
  try {
    return arrancar(plataforma, eleccion);
  } catch (const std::exception& e) {
    std::cerr << "error: " << quorrel::texto_visible(e.what()) << '\n';
    return 1;
  }
}
