#include "almacen/almacen.hpp"

#include "comun/comun.hpp"
#include "plataforma/archivos.hpp"

namespace quorrel {
// the store reaches files through its seam
std::string cargar(const std::string& ruta) {
  return plataforma::leer(ruta) + nombre_json(nullptr);
}
}  // namespace quorrel
