#pragma once
// What the recognition room does with pictures beyond its public header: encoding a grabbed
// rectangle as a PNG file's bytes.

#include <string>

#include "plataforma/pantalla.hpp"

namespace quorrel::vision::interno {

// The rectangle in colour (blue, green, red; the unused byte dropped) as PNG file bytes.
std::string codificar_png(const plataforma::ImagenPantalla& imagen);

}  // namespace quorrel::vision::interno
