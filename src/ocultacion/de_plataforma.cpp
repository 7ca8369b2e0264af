// The hiding backend the platform record offers: where it can move device nodes, that; else the
// hiding tool's client.

#include "ocultacion/cliente_hidhide.hpp"
#include "ocultacion/ocultacion.hpp"
#include "ocultacion/ocultacion_nodos.hpp"

namespace quorrel {

std::unique_ptr<Ocultacion> ocultacion_de_plataforma(const plataforma::Plataforma& plataforma) {
  if (plataforma.nodos) return std::make_unique<OcultacionNodos>(OpcionesNodos{plataforma.nodos, {}});
  OpcionesHidHide o;
  o.procesos = plataforma.procesos;
  if (auto sistema = plataforma.sistema) o.es_administrador = [sistema] { return sistema->es_administrador(); };
  return std::make_unique<HidHide>(std::move(o));
}

}  // namespace quorrel
