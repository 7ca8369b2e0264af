#include "panel/winpos.hpp"

#include <algorithm>

namespace quorrel::panel {

namespace {

// Halves rounded down, negative values included.
int mitad(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

std::optional<Posicion> posicion_en_pantalla(const Rect& ventana, std::span<const Rect> pantallas) {
  if (pantallas.empty()) return std::nullopt;
  const long cx = static_cast<long>(ventana.x) + mitad(ventana.ancho);
  const long cy = static_cast<long>(ventana.y) + mitad(ventana.alto);
  for (const Rect& s : pantallas) {
    if (s.x <= cx && cx < static_cast<long>(s.x) + s.ancho && s.y <= cy &&
        cy < static_cast<long>(s.y) + s.alto) {
      return std::nullopt;
    }
  }
  const Rect& p = pantallas.front();
  return Posicion{p.x + std::max(0, mitad(p.ancho - ventana.ancho)),
                  p.y + std::max(0, mitad(p.alto - ventana.alto))};
}

}  // namespace quorrel::panel
