// desocultar: gives back every Sony controller that the hiding tool keeps hidden, for when a run
// of the app ended without restoring it (a crash, a killed process, a power cut). Run it as
// administrator. It only takes controllers off the hidden list; the global switch and any other
// hidden device are left as they are.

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

namespace {

constexpr std::string_view USO =
    "Uso: desocultar [--cli RUTA]\n"
    "Devuelve los mandos Sony que HidHide tiene escondidos. Hay que ejecutarlo como administrador.\n"
    "  --cli RUTA  usa el cliente de HidHide que hay en RUTA en vez de buscarlo donde se instala\n";

int desocultar(const quorrel::HidHide& cliente) {
  // Rights first: without them nothing can be given back, and the user learns it at once.
  if (!cliente.es_administrador()) throw quorrel::HidHideSinPermisos();
  char marca[16];
  std::snprintf(marca, sizeof marca, "VID_%04X", quorrel::SONY_VID);
  std::vector<std::string> mandos;
  for (const auto& ruta : cliente.dispositivos_ocultos()) {
    if (quorrel::mayusculas(ruta).find(marca) != std::string::npos) mandos.push_back(ruta);
  }
  if (mandos.empty()) {
    std::cout << "No hay ningun mando Sony escondido por HidHide." << std::endl;
    return 0;
  }
  std::size_t devueltos = 0;
  for (const auto& ruta : mandos) {
    try {
      cliente.mostrar_dispositivo(ruta);
      ++devueltos;
      std::cout << "Devuelto: " << ruta << std::endl;
    } catch (const std::exception& e) {
      std::cerr << "No se pudo devolver " << ruta << ": " << e.what() << std::endl;
    }
  }
  std::cout << "Mandos Sony devueltos: " << devueltos << " de " << mandos.size() << "."
            << std::endl;
  return devueltos == mandos.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  quorrel::poner_sumidero(std::make_shared<quorrel::app::SumideroConsola>(std::cout));
  quorrel::OpcionesHidHide opciones;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--cli" && i + 1 < argc) {
      opciones.rutas = {argv[++i]};
    } else if (arg == "--help" || arg == "-h") {
      std::cout << USO;
      return 0;
    } else {
      std::cerr << "desocultar: argumento no valido: " << arg << "\n" << USO;
      return 2;
    }
  }
  try {
    return desocultar(quorrel::HidHide(opciones));
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
