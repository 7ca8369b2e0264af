#pragma once
// What the recognition room does with pictures beyond its public header: a PNG file's rectangle
// as pixels, and a grabbed rectangle as a PNG file's bytes. The header checks and the
// fingerprint are the same code everywhere (archivo_png.cpp, imagenes.cpp); decoding and
// encoding are each system's own picture library's (png.cpp: libpng; imagenes_windows.cpp: the
// Windows Imaging Component).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/pantalla.hpp"
#include "vision/detector.hpp"

namespace quorrel::vision::interno {

// A decoded rectangle: 3-byte pixels (blue, green, red), rows from the top, `ancho * 3` bytes per
// row with no padding.
struct PixelesBgr {
  int ancho = 0;
  int alto = 0;
  std::vector<std::uint8_t> bgr;
};

// The one message for a file whose header reads well but whose picture cannot be decoded.
inline constexpr const char* PNG_DANADA = "la imagen PNG está dañada o incompleta";

// The rectangle `recorte` (the whole picture when absent) of a PNG file's picture, after the
// same checks as `huella_de_png`, which is built on it. Any kind of PNG gives 8-bit blue, green,
// red: a palette looked up, grey spread over the three channels, 16-bit channels cut to their
// high byte, transparency dropped (not blended), colour profiles and gamma ignored.
PixelesBgr leer_png(std::string_view bytes, TipoImagen tipo, const std::optional<Region>& recorte);

// Each system's decoder, called by `leer_png` once the header is checked: the rectangle `r`
// (inside the picture) of a picture whose header says `medidas`. Throws std::runtime_error with
// PNG_DANADA when the picture cannot be decoded; the library's own texts never reach the message
// or the standard streams.
std::vector<std::uint8_t> decodificar_rectangulo(std::string_view bytes, TipoImagen tipo,
                                                 const MedidasImagen& medidas, const Region& r);

// The rectangle in colour (blue, green, red; the unused byte dropped) as the bytes of an 8-bit
// RGB PNG file.
std::string codificar_png(const plataforma::ImagenPantalla& imagen);

}  // namespace quorrel::vision::interno
