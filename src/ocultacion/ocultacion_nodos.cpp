#include "ocultacion/ocultacion_nodos.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quorrel {

namespace {
std::shared_ptr<plataforma::Nodos> exigir(std::shared_ptr<plataforma::Nodos> nodos) {
  if (!nodos) throw std::invalid_argument("la ocultación por nodos necesita sus nodos");
  return nodos;
}
}  // namespace

OcultacionNodos::OcultacionNodos(OpcionesNodos opciones)
    : _opciones(std::move(opciones)), _nodos(exigir(_opciones.nodos)) {}

std::unique_ptr<Ocultacion> OcultacionNodos::copia() const {
  return std::make_unique<OcultacionNodos>(*this);
}

bool OcultacionNodos::es_administrador() const {
  try {
    return _opciones.es_administrador ? _opciones.es_administrador() : _nodos->puede_mover();
  } catch (...) {
    return false;
  }
}

void OcultacionNodos::exigir_derechos() const {
  if (!es_administrador()) throw HidHideSinPermisos(SIN_PERMISOS_NODOS);
}

std::vector<Json> OcultacionNodos::dispositivos_de_juego() const {
  const auto ocultos = _nodos->ocultos();
  std::vector<Json> r;
  for (const auto& d : _nodos->dispositivos()) {
    if (d.es_virtual || !d.de_juego) continue;
    Json nodos = Json::array();
    for (const auto& n : d.nodos) nodos.push_back((_nodos->raiz_nodos() / n).string());
    r.push_back(Json{
        {"deviceInstancePath", d.identidad},
        {"present", true},
        {"friendlyName", d.nombre},
        {"sysfs", (_nodos->raiz_sysfs() / d.sysfs).string()},
        {"nodos", std::move(nodos)},
        {"oculto", std::find(ocultos.begin(), ocultos.end(), d.identidad) != ocultos.end()},
    });
  }
  return r;
}

bool OcultacionNodos::ocultacion_activa() const { return !_nodos->ocultos().empty(); }

std::vector<std::string> OcultacionNodos::dispositivos_ocultos() const { return _nodos->ocultos(); }

std::vector<std::string> OcultacionNodos::aplicaciones_autorizadas() const { return {}; }

void OcultacionNodos::autorizar_app(const std::string&) const { exigir_derechos(); }

void OcultacionNodos::desautorizar_app(const std::string&) const { exigir_derechos(); }

void OcultacionNodos::ocultar_dispositivo(const std::string& ruta_instancia) const {
  exigir_derechos();
  _nodos->ocultar(ruta_instancia);
}

void OcultacionNodos::mostrar_dispositivo(const std::string& ruta_instancia) const {
  exigir_derechos();
  _nodos->mostrar(ruta_instancia);
}

void OcultacionNodos::activar_ocultacion(bool) const { exigir_derechos(); }

void OcultacionNodos::renovar(const std::string& ruta_instancia) const {
  exigir_derechos();
  const auto ocultos = _nodos->ocultos();
  if (std::find(ocultos.begin(), ocultos.end(), ruta_instancia) == ocultos.end()) return;
  _nodos->ocultar(ruta_instancia, false);
}

}  // namespace quorrel
