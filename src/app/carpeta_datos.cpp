#include "app/carpeta_datos.hpp"

#include <stdlib.h>

#include <system_error>
#include <vector>

#include "almacen/rutas.hpp"
#include "comun/diagnostico.hpp"
#include "plataforma/archivos.hpp"
#include "comun/texto.hpp"

namespace quorrel::app {

namespace fs = std::filesystem;

std::string usar_carpeta_datos(plataforma::Archivos& archivos, std::string_view dir) {
  if (dir.empty()) return "hace falta una carpeta";
  std::error_code ec;
  fs::path ruta = fs::absolute(fs::path(dir), ec);
  if (ec) return "no se puede usar " + std::string(dir) + " (" + ec.message() + ")";
  const auto estado = fs::status(ruta, ec);
  if (fs::exists(estado) && !fs::is_directory(estado)) {
    return ruta.string() + " no es una carpeta";
  }
  fijar_raiz_datos(archivos, ruta.lexically_normal());
  return {};
}

CopiaDeDatos::CopiaDeDatos(plataforma::Archivos& archivos) : _original(raiz_datos(archivos)) {
  std::string plantilla = (fs::temp_directory_path() / "quorrel-simulado-XXXXXX").string();
  std::vector<char> nombre(plantilla.begin(), plantilla.end());
  nombre.push_back('\0');
  if (::mkdtemp(nombre.data()) == nullptr) {
    throw fs::filesystem_error("no se pudo crear una carpeta temporal", fs::path(plantilla),
                               std::error_code(errno, std::generic_category()));
  }
  _copia = nombre.data();
  const fs::path origen = _original / "profiles";
  std::error_code ec;
  if (fs::is_directory(origen, ec)) {
    fs::copy(origen, _copia / "profiles", fs::copy_options::recursive, ec);
    // A file that cannot be read is left out of the copy; the run then starts without it, as it
    // would with the original missing.
    if (ec) {
      aviso("no se pudo copiar todo " + origen.string() + " (" + ec.message() +
            "); la demostracion sigue con lo copiado");
    }
  }
  fijar_raiz_datos(archivos, _copia);
}

CopiaDeDatos::~CopiaDeDatos() {
  std::error_code ec;
  fs::remove_all(_copia, ec);
}

std::string CopiaDeDatos::aviso_inicio() const {
  return "simulado: se trabaja sobre una copia de " + texto_visible((_original / "profiles").string()) +
         " en " + texto_visible(_copia.string()) +
         "; al terminar se borra y los archivos del jugador quedan como estaban (--datos CARPETA "
         "para guardar en CARPETA)";
}

}  // namespace quorrel::app
