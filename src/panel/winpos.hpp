#pragma once
// The screen check: keeps the window on a visible screen. Left to place the window itself, a
// window manager can put it wholly outside every screen on some multi-monitor arrangements; the
// program then runs, and the engine can start, while nothing is visible.

#include <optional>
#include <span>

#include "plataforma/pantalla.hpp"

namespace quorrel::panel {

// A window or a screen: its top-left corner and size, in screen pixels.
using Rect = plataforma::Rectangulo;

struct Posicion {
  int x = 0;
  int y = 0;
  bool operator==(const Posicion&) const = default;
};

// Where to move `ventana` so that it shows, or nothing when it may stay: when its centre (halves
// rounded down) lies on some screen (left and top edges inside, right and bottom edges outside),
// or when there are no screens to go by. Otherwise it goes centred onto the first screen (taken
// as the primary), at that screen's top-left corner when larger than it.
std::optional<Posicion> posicion_en_pantalla(const Rect& ventana, std::span<const Rect> pantallas);

}  // namespace quorrel::panel
