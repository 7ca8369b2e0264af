#include "mando/familias.hpp"

namespace quorrel {

namespace {

ReporteSalida salida_ds4(const EstadoEfectos& e, Transporte t, std::uint8_t, const DatosMando&) {
  return salida_dualshock4(e, t);
}

// The DualShock 4 needs no set-up report: it shows the first colour it is sent.
ReporteSalida sin_preparacion(Transporte, std::uint8_t) { return {}; }

constexpr FamiliaMando FAMILIAS[] = {
    {Disposicion::dualsense, "DualSense", SONY_VID, true, true,
     {.movimiento = true, .tactil = true, .bateria = true, .vibracion = true, .barra_luz = true,
      .luces_jugador = true},
     arranque_dualsense, leer_caracteristica_dualsense, analizar_dualsense, salida_dualsense,
     preparacion_dualsense, reporte_luz_dualsense},
    {Disposicion::dualshock4, "DualShock 4", SONY_VID, true, true,
     {.movimiento = true, .tactil = true, .bateria = true, .vibracion = true, .barra_luz = true,
      .luces_jugador = false},
     arranque_dualshock4, leer_caracteristica_dualshock4, analizar_dualshock4, salida_ds4,
     sin_preparacion, reporte_luz_dualsense},
};

}  // namespace

const ProductoSony* producto_sony(std::uint16_t product_id) {
  for (const ProductoSony& p : PRODUCTOS) {
    if (p.product_id == product_id) return &p;
  }
  return nullptr;
}

std::span<const FamiliaMando> familias() { return FAMILIAS; }

bool FamiliaMando::es_suyo(std::uint16_t vid, std::uint16_t pid) const {
  return vid == vendor_id && !es_mando_virtual(vid, pid) && disposicion_de(pid) == disposicion;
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
