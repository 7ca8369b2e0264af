#include "app/carpeta_datos.hpp"

#include <system_error>

#include "almacen/rutas.hpp"
#include "comun/diagnostico.hpp"
#include "plataforma/archivos.hpp"
#include "comun/rutas_utf8.hpp"
#include "comun/texto.hpp"

namespace quorrel::app {

namespace fs = std::filesystem;

std::string usar_carpeta_datos(plataforma::Archivos& archivos, std::string_view dir) {
  if (dir.empty()) return "hace falta una carpeta";
  std::error_code ec;
  fs::path ruta = fs::absolute(ruta_utf8(dir), ec);
  if (ec) return "no se puede usar " + std::string(dir) + " (" + ec.message() + ")";
  const auto estado = fs::status(ruta, ec);
  if (fs::exists(estado) && !fs::is_directory(estado)) {
    return ruta.string() + " no es una carpeta";
  }
  fijar_raiz_datos(archivos, ruta.lexically_normal());
  return {};
}

int borrar_restos(plataforma::CarpetasTemporales& temporales) {
  int n = 0;
  for (const auto prefijo : {PREFIJO_COPIA, PREFIJO_PANEL}) {
    for (const auto& carpeta : temporales.abandonadas(prefijo)) {
      if (!temporales.borrar(carpeta)) ++n;
    }
  }
  return n;
}

CopiaDeDatos::CopiaDeDatos(plataforma::Archivos& archivos, plataforma::CarpetasTemporales& temporales)
    : _temporales(temporales), _original(raiz_datos(archivos)), _copia(temporales.crear(PREFIJO_COPIA)) {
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

CopiaDeDatos::~CopiaDeDatos() { borrar(); }

void CopiaDeDatos::borrar() {
  if (_borrada) return;
  _borrada = true;
  if (const auto ec = _temporales.borrar(_copia)) {
    aviso("no se pudo borrar la copia " + texto_visible(_copia.string()) + " (" + ec.message() +
          ")");
  }
}

std::string CopiaDeDatos::aviso_inicio() const {
  return "simulado: se trabaja sobre una copia de " + texto_visible((_original / "profiles").string()) +
         " en " + texto_visible(_copia.string()) +
         "; al terminar se borra y los archivos del jugador quedan como estaban (--datos CARPETA "
         "para guardar en CARPETA)";
}

}  // namespace quorrel::app
