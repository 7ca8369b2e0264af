#pragma once
// What every controller parser's target checks of a state it accepted: each field in its range
// and every number finite.

#include <cmath>

#include "apoyo_fuzz.hpp"
#include "mando/pad_state.hpp"

namespace quorrel::fuzz {

inline void exigir_estado_valido(const PadState& s) {
  for (double eje : {s.lx, s.ly, s.rx, s.ry}) QUORREL_EXIGIR(std::fabs(eje) <= 128.0 / 127.0);
  for (double g : {s.l2, s.r2}) QUORREL_EXIGIR(g >= 0.0 && g <= 1.0);
  const Movimiento& m = s.movimiento;
  for (float v : {m.giro_x, m.giro_y, m.giro_z, m.acel_x, m.acel_y, m.acel_z}) QUORREL_EXIGIR(std::isfinite(v));
  for (const ContactoTactil& c : s.tactil) {
    QUORREL_EXIGIR(c.id <= 127);
    QUORREL_EXIGIR(c.x >= 0.0f && c.x <= 1.0f && c.y >= 0.0f && c.y <= 1.0f);
    if (!c.activo) QUORREL_EXIGIR(c.x == 0.0f && c.y == 0.0f);
  }
  QUORREL_EXIGIR(s.bateria.nivel >= -1 && s.bateria.nivel <= 100);
  QUORREL_EXIGIR(s.bateria.nivel >= 0 || !s.bateria.cargando);
}

}  // namespace quorrel::fuzz
