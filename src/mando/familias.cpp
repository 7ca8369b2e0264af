#include "mando/familias.hpp"

namespace quorrel {

namespace {

constexpr FamiliaMando FAMILIAS[] = {
    {Disposicion::dualsense, analizar_dualsense, reporte_luz_dualsense},
    {Disposicion::dualshock4, analizar_dualshock4, reporte_luz_dualsense},
};

}  // namespace

const ProductoSony* producto_sony(std::uint16_t product_id) {
  for (const ProductoSony& p : PRODUCTOS) {
    if (p.product_id == product_id) return &p;
  }
  return nullptr;
}

const FamiliaMando& familia(Disposicion disposicion) {
  for (const FamiliaMando& f : FAMILIAS) {
    if (f.disposicion == disposicion) return f;
  }
  return FAMILIAS[0];
}

Disposicion disposicion_de(std::uint16_t product_id) {
  const ProductoSony* p = producto_sony(product_id);
  return p ? p->disposicion : Disposicion::dualsense;
}

int prioridad_de(std::uint16_t product_id) {
  const ProductoSony* p = producto_sony(product_id);
  return p ? p->prioridad : PRIORIDAD_OTROS;
}

}  // namespace quorrel
