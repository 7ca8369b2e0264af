// The hiding backend each platform builds: where the hiding tool's driver exists, its client;
// on Linux, moving the controller's device nodes.

#include "ocultacion/ocultacion.hpp"

#if defined(__linux__)
#include "ocultacion/ocultacion_nodos.hpp"
#else
#include "ocultacion/cliente_hidhide.hpp"
#endif

namespace quorrel {

std::unique_ptr<Ocultacion> ocultacion_de_plataforma() {
#if defined(__linux__)
  return std::make_unique<OcultacionNodos>();
#else
  return std::make_unique<HidHide>();
#endif
}

}  // namespace quorrel
