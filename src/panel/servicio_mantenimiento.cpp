#include "panel/servicio_mantenimiento.hpp"

#include <stdexcept>
#include <exception>
#include <utility>

#include "panel/filas.hpp"
#include "plataforma/procesos.hpp"

namespace quorrel::panel {

ServicioMantenimiento::ServicioMantenimiento(Textos& textos, std::function<Novedades()> buscar,
                                             std::function<void(const std::string&)> abrir_url)
    : _textos(textos), _buscar(std::move(buscar)), _abrir_url(std::move(abrir_url)) {}

void ServicioMantenimiento::filas(Filas& f) {
  f.orden("abrir_descarga", &ServicioMantenimiento::abrir_descarga);
}

void ServicioMantenimiento::comprobar_novedades() {
  auto aviso = _aviso;
  auto buscar = _buscar;
  _hilo.lanzar("novedades", [aviso, buscar] {
    Novedades r = buscar ? buscar() : Novedades{};
    auto nuevo = std::make_shared<const Novedades>(std::move(r));
    Cerrojo g(aviso->m);
    aviso->novedades = std::move(nuevo);
  });
}

bool ServicioMantenimiento::esperar(std::chrono::duration<double> limite) {
  return _hilo.esperar(limite);
}

Json ServicioMantenimiento::novedades() const { return _aviso->leer()->a_json(); }

bool ServicioMantenimiento::abrir_descarga() {
  const std::string url = _aviso->leer()->url;
  if (url.rfind("https://", 0) != 0) {
    _textos.poner_error("la dirección de descarga no es válida");
    return false;
  }
  try {
    if (!_abrir_url) throw std::runtime_error("no hay con qué abrirlo");
    _abrir_url(url);
  } catch (const std::exception& e) {
    _textos.poner_error(std::string("no se pudo abrir el navegador: ") + e.what());
    return false;
  }
  return true;
}

}  // namespace quorrel::panel
