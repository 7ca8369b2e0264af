// desocultar: gives back every controller that a run of the app left hidden (a crash, a killed
// process, a power cut without a reboot). Run it as administrator (root).
//
// On Linux, where the system service runs, it asks the service to give everything back (the
// service refuses while the program that hid the controller is still running: it gives it back
// itself the moment that program ends). Without the service it puts back, as root, every device
// node on the record of moved nodes. With --cli it asks the hiding tool's client instead, and only
// takes Sony controllers off its hidden list; the global switch and any other hidden device are
// left as they are.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/composicion.hpp"
#include "app/consola.hpp"
#include "app/linea_comandos.hpp"
#include "comun/texto.hpp"
#include "mando/familias.hpp"
#include "ocultacion/cliente_hidhide.hpp"
#include "ocultacion/ocultacion_nodos.hpp"
#ifndef _WIN32
#include "plataforma/linux/cliente_servicio_linux.hpp"
#include "plataforma/linux/nodos_ocultos_linux.hpp"
#endif

namespace {

const quorrel::app::Programa PROGRAMA{
    "desocultar",
    "devuelve los mandos que la app dejo escondidos, para cuando una sesion termino sin "
    "devolverlos (un cierre forzado, un corte de luz); hay que ejecutarlo como administrador (root)",
    [] { return std::string("no guarda datos; el registro de lo escondido esta en /run/quorrel/ocultos.json"); },
};

// What one backend is asked and how the answers are told.
struct Modo {
  std::unique_ptr<quorrel::Ocultacion> backend;
  bool solo_sony = false;  // the client's list may hold devices the user hid himself
  std::string sin_permisos;
  std::string nada;
  std::string cuenta;
};

int desocultar(const Modo& modo) {
  // Rights first: without them nothing can be given back, and the user learns it at once.
  if (!modo.backend->es_administrador()) throw quorrel::HidHideSinPermisos(modo.sin_permisos);
  char marca[16];
  std::snprintf(marca, sizeof marca, "VID_%04X", quorrel::SONY_VID);
  std::vector<std::string> mandos;
  for (const auto& ruta : modo.backend->dispositivos_ocultos()) {
    if (!modo.solo_sony || quorrel::mayusculas(ruta).find(marca) != std::string::npos) {
      mandos.push_back(ruta);
    }
  }
  if (mandos.empty()) {
    std::cout << modo.nada << std::endl;
    return 0;
  }
  std::size_t devueltos = 0;
  for (const auto& ruta : mandos) {
    try {
      modo.backend->mostrar_dispositivo(ruta);
      ++devueltos;
      std::cout << "Devuelto: " << ruta << std::endl;
    } catch (const std::exception& e) {
      std::cerr << "No se pudo devolver " << ruta << ": " << e.what() << std::endl;
    }
  }
  std::cout << modo.cuenta << devueltos << " de " << mandos.size() << "." << std::endl;
  return devueltos == mandos.size() ? 0 : 1;
}

#ifndef _WIN32
// Through the system service: everything on its record back, or its refusal.
int desocultar_por_servicio(const std::string& socket) {
  const auto devueltos = quorrel::plataforma::NodosServicio(socket).devolver_todo();
  if (devueltos.empty()) {
    std::cout << "No hay ningun mando escondido." << std::endl;
    return 0;
  }
  for (const auto& r : devueltos) std::cout << "Devuelto: " << r << std::endl;
  std::cout << "Mandos devueltos: " << devueltos.size() << " de " << devueltos.size() << "." << std::endl;
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  quorrel::poner_sumidero(std::make_shared<quorrel::app::SumideroConsola>(std::cout));
  std::optional<std::string> cli;
  std::optional<std::string> raiz;
  std::optional<std::string> servicio;
  const quorrel::app::Opcion filas[] = {
      {"--cli", "RUTA",
       "usa el cliente de HidHide que hay en RUTA en vez de devolver los nodos de /dev que la app "
       "aparto",
       [&](std::string_view v) {
         if (raiz) return std::string("--cli y --raiz no van juntos");
         cli = std::string(v);
         return std::string();
       }},
      {"--raiz", "CARPETA", "busca dev, sys, run y proc dentro de CARPETA en vez de /dev, /sys, /run y /proc",
       [&](std::string_view v) {
         if (cli) return std::string("--cli y --raiz no van juntos");
         raiz = std::string(v);
         return std::string();
       }},
      {"--servicio", "RUTA",
       "pide al servicio del sistema que escucha en RUTA que lo devuelva todo (por omisión, el "
       "del sistema cuando responde; si no responde, se devuelve directamente como root)",
       [&](std::string_view v) {
         if (cli || raiz) return std::string("--servicio no va con --cli ni con --raiz");
         servicio = std::string(v);
         return std::string();
       }},
  };
  switch (quorrel::app::leer_opciones(PROGRAMA, filas, argc, argv, std::cout, std::cerr)) {
    case quorrel::app::Resultado::terminar: return 0;
    case quorrel::app::Resultado::uso_erroneo: return 2;
    case quorrel::app::Resultado::seguir: break;
  }
#ifndef _WIN32
  if (!cli && !raiz) {
    const char* elegido = std::getenv("QUORREL_SERVICIO");
    const std::string socket = servicio ? *servicio
                               : elegido && *elegido ? std::string(elegido)
                                                     : std::string(quorrel::plataforma::SOCKET_SERVICIO);
    if (servicio || (socket != "no" && quorrel::plataforma::servicio_disponible(socket))) {
      try {
        return desocultar_por_servicio(socket);
      } catch (const std::exception& e) {
        std::cerr << quorrel::texto_visible(e.what()) << std::endl;
        return 1;
      }
    }
  }
#endif
  // Without the service: this process moves the nodes back itself (root only).
  auto plataforma = quorrel::app::componer_plataforma(false);
#ifndef _WIN32
  if (plataforma.acceso == "servicio") plataforma.nodos = std::make_shared<quorrel::plataforma::NodosOcultos>();
#endif
  Modo modo;
  // Where controllers are not hidden by device nodes (Windows), HidHide is the only way.
  if (cli || !plataforma.nodos) {
    quorrel::OpcionesHidHide opciones;
    if (cli) opciones.rutas = {*cli};
    opciones.procesos = plataforma.procesos;
    opciones.es_administrador = [s = plataforma.sistema] { return s->es_administrador(); };
    modo = {std::make_unique<quorrel::HidHide>(opciones), true, quorrel::HidHideSinPermisos().what(),
            "No hay ningun mando Sony escondido por HidHide.", "Mandos Sony devueltos: "};
  } else {
    quorrel::OpcionesNodos opciones;
    opciones.nodos = plataforma.nodos;
#ifndef _WIN32
    if (raiz) {
      opciones.nodos = std::make_shared<quorrel::plataforma::NodosOcultos>(quorrel::plataforma::RaicesNodos{
          std::filesystem::path(*raiz) / "dev", std::filesystem::path(*raiz) / "sys",
          std::filesystem::path(*raiz) / "run", std::filesystem::path(*raiz) / "proc"});
    }
#endif
    modo = {std::make_unique<quorrel::OcultacionNodos>(opciones), false,
            quorrel::SIN_PERMISOS_NODOS, "No hay ningun mando escondido.", "Mandos devueltos: "};
  }
  try {
    return desocultar(modo);
  } catch (const std::exception& e) {
    std::cerr << quorrel::texto_visible(e.what()) << std::endl;
    return 1;
  }
}
