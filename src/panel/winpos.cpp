#include "panel/winpos.hpp"

#include <algorithm>

namespace quorrel::panel {

namespace {

// Halves rounded down, negative values included.
int mitad(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

std::optional<Posicion> posicion_en_pantalla(const Rect& ventana, std::span<const Rect> pantallas) {
  if (pantallas.empty()) return std::nullopt;
  const long cx = static_cast<long>(ventana.izquierda) + mitad(ventana.ancho);
  const long cy = static_cast<long>(ventana.arriba) + mitad(ventana.alto);
  for (const Rect& s : pantallas) {
    if (s.izquierda <= cx && cx < static_cast<long>(s.izquierda) + s.ancho && s.arriba <= cy &&
        cy < static_cast<long>(s.arriba) + s.alto) {
      return std::nullopt;
    }
  }
  const Rect& p = pantallas.front();
  return Posicion{p.izquierda + std::max(0, mitad(p.ancho - ventana.ancho)),
                  p.arriba + std::max(0, mitad(p.alto - ventana.alto))};
}

}  // namespace quorrel::panel
