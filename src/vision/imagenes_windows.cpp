// The Windows build's picture-file calls until it has an image library of its own: every call
// that would decode or encode a PNG file says plainly that it cannot, never a made-up result.
// The fingerprint of pixels in memory (imagenes.cpp) is the same code as on Linux.

#include <stdexcept>

#include "vision/detector.hpp"
#include "vision/imagenes.hpp"

namespace quorrel::vision {

namespace {

[[noreturn]] void sin_imagenes() {
  throw std::runtime_error(
      "la versión para Windows todavía no lee ni escribe imágenes PNG: las plantillas del HUD no "
      "están disponibles");
}

}  // namespace

MedidasImagen medir_png(std::string_view) { sin_imagenes(); }

void comprobar_medidas(const MedidasImagen&, TipoImagen) { sin_imagenes(); }

Huella huella_de_png(std::string_view, TipoImagen, const std::optional<Region>&) { sin_imagenes(); }

namespace interno {

std::string codificar_png(const plataforma::ImagenPantalla&) { sin_imagenes(); }

}  // namespace interno

}  // namespace quorrel::vision
