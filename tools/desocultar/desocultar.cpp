// desocultar: gives back every controller that a run of the app left hidden (a crash, a killed
// process, a power cut without a reboot). Run it as administrator (root).
//
// On Linux it puts back every device node on the record of moved nodes. With --cli it asks the
// hiding tool's client instead, and only takes Sony controllers off its hidden list; the global
// switch and any other hidden device are left as they are.

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/consola.hpp"
#include "comun/texto.hpp"
#include "mando/familias.hpp"
#include "ocultacion/cliente_hidhide.hpp"
#include "ocultacion/ocultacion_nodos.hpp"

namespace {

constexpr std::string_view USO =
    "Uso: desocultar [--cli RUTA | --raiz CARPETA]\n"
    "Devuelve los mandos que la app dejo escondidos. Hay que ejecutarlo como administrador (root).\n"
    "  --cli RUTA      usa el cliente de HidHide que hay en RUTA en vez de devolver los nodos de\n"
    "                  /dev que la app aparto\n"
    "  --raiz CARPETA  busca dev, sys y run dentro de CARPETA en vez de /dev, /sys y /run\n";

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

}  // namespace

int main(int argc, char** argv) {
  quorrel::poner_sumidero(std::make_shared<quorrel::app::SumideroConsola>(std::cout));
  std::optional<std::string> cli;
  std::optional<std::string> raiz;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--cli" && i + 1 < argc && !raiz) {
      cli = argv[++i];
    } else if (arg == "--raiz" && i + 1 < argc && !cli) {
      raiz = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::cout << USO;
      return 0;
    } else {
      std::cerr << "desocultar: argumento no valido: " << arg << "\n" << USO;
      return 2;
    }
  }
  Modo modo;
  if (cli) {
    quorrel::OpcionesHidHide opciones;
    opciones.rutas = {*cli};
    modo = {std::make_unique<quorrel::HidHide>(opciones), true, quorrel::HidHideSinPermisos().what(),
            "No hay ningun mando Sony escondido por HidHide.", "Mandos Sony devueltos: "};
  } else {
    quorrel::OpcionesNodos opciones;
    if (raiz) {
      opciones.raices = {std::filesystem::path(*raiz) / "dev", std::filesystem::path(*raiz) / "sys",
                         std::filesystem::path(*raiz) / "run"};
    }
    modo = {std::make_unique<quorrel::OcultacionNodos>(opciones), false,
            quorrel::SIN_PERMISOS_NODOS, "No hay ningun mando escondido.", "Mandos devueltos: "};
  }
  try {
    return desocultar(modo);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
