// The Windows build's picture calls until it has an image library of its own: every call that
// would decode, encode or resize a picture says plainly that it cannot, never a made-up result.

#include <stdexcept>

#include "vision/detector.hpp"
#include "vision/imagenes.hpp"

namespace quorrel::vision {

namespace {

[[noreturn]] void sin_imagenes() {
  throw std::runtime_error(
      "la versión para Windows todavía no trata imágenes: el reconocimiento del HUD no está disponible");
}

}  // namespace

VistaImagen VistaImagen::de(const plataforma::ImagenPantalla& imagen) {
  return {imagen.bgrx.data(), imagen.ancho, imagen.alto, imagen.paso(), 4};
}

Huella reducir(const VistaImagen&) { sin_imagenes(); }

MedidasImagen medir_png(std::string_view) { sin_imagenes(); }

void comprobar_medidas(const MedidasImagen&, TipoImagen) { sin_imagenes(); }

Huella huella_de_png(std::string_view, TipoImagen, const std::optional<Region>&) { sin_imagenes(); }

Huella leer_huella(plataforma::Archivos&, const std::filesystem::path&, const std::optional<Region>&, TipoImagen) {
  sin_imagenes();
}

namespace interno {

std::string codificar_png(const plataforma::ImagenPantalla&) { sin_imagenes(); }

}  // namespace interno

}  // namespace quorrel::vision
