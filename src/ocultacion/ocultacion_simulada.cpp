#include "ocultacion/ocultacion_simulada.hpp"

#include <algorithm>
#include <stdexcept>

namespace quorrel {

Json OcultacionSimulada::dispositivo(const std::string& ruta, bool presente,
                                     const std::string& nombre) {
  return Json{{"friendlyName", nombre}, {"deviceInstancePath", ruta}, {"present", presente}};
}

OcultacionSimulada::OcultacionSimulada() : _estado(std::make_shared<Estado>()) {
  _estado->dispositivos.push_back(dispositivo(RUTA_EDGE));
}

OcultacionSimulada::OcultacionSimulada(std::shared_ptr<Estado> estado)
    : _estado(std::move(estado)) {}

void OcultacionSimulada::fallar(const std::string& operacion, std::string texto) const {
  std::lock_guard g(_estado->m);
  if (texto.empty()) {
    _estado->fallos.erase(operacion);
  } else {
    _estado->fallos[operacion] = std::move(texto);
  }
}

void OcultacionSimulada::comprobar(const std::string& operacion, const std::string& ruta,
                                   bool cambia) const {
  if (auto f = _estado->fallos.find(operacion); f != _estado->fallos.end()) {
    throw std::runtime_error(f->second);
  }
  if (!cambia) return;
  if (!_estado->administrador) throw HidHideSinPermisos();
  _estado->llamadas.push_back(ruta.empty() ? operacion : operacion + " " + ruta);
}

std::unique_ptr<Ocultacion> OcultacionSimulada::copia() const {
  return std::make_unique<OcultacionSimulada>(_estado);
}

bool OcultacionSimulada::es_administrador() const {
  std::lock_guard g(_estado->m);
  return _estado->administrador;
}

std::vector<Json> OcultacionSimulada::dispositivos_de_juego() const {
  std::lock_guard g(_estado->m);
  comprobar("dispositivos_de_juego", "", false);
  return _estado->dispositivos;
}

bool OcultacionSimulada::ocultacion_activa() const {
  std::lock_guard g(_estado->m);
  comprobar("ocultacion_activa", "", false);
  return _estado->activa;
}

std::vector<std::string> OcultacionSimulada::dispositivos_ocultos() const {
  std::lock_guard g(_estado->m);
  comprobar("dispositivos_ocultos", "", false);
  return _estado->ocultos;
}

std::vector<std::string> OcultacionSimulada::aplicaciones_autorizadas() const {
  std::lock_guard g(_estado->m);
  comprobar("aplicaciones_autorizadas", "", false);
  return _estado->aplicaciones;
}

namespace {

void poner(std::vector<std::string>& lista, const std::string& v) {
  if (std::find(lista.begin(), lista.end(), v) == lista.end()) lista.push_back(v);
}
void quitar(std::vector<std::string>& lista, const std::string& v) {
  lista.erase(std::remove(lista.begin(), lista.end(), v), lista.end());
}

}  // namespace

void OcultacionSimulada::autorizar_app(const std::string& ruta_exe) const {
  std::lock_guard g(_estado->m);
  comprobar("autorizar_app", ruta_exe, true);
  poner(_estado->aplicaciones, ruta_exe);
}

void OcultacionSimulada::desautorizar_app(const std::string& ruta_exe) const {
  std::lock_guard g(_estado->m);
  comprobar("desautorizar_app", ruta_exe, true);
  quitar(_estado->aplicaciones, ruta_exe);
}

void OcultacionSimulada::ocultar_dispositivo(const std::string& ruta_instancia) const {
  std::lock_guard g(_estado->m);
  comprobar("ocultar_dispositivo", ruta_instancia, true);
  poner(_estado->ocultos, ruta_instancia);
}

void OcultacionSimulada::mostrar_dispositivo(const std::string& ruta_instancia) const {
  std::lock_guard g(_estado->m);
  comprobar("mostrar_dispositivo", ruta_instancia, true);
  quitar(_estado->ocultos, ruta_instancia);
}

void OcultacionSimulada::activar_ocultacion(bool activar) const {
  std::lock_guard g(_estado->m);
  comprobar(activar ? "activar_ocultacion" : "desactivar_ocultacion", "", true);
  _estado->activa = activar;
}

}  // namespace quorrel
