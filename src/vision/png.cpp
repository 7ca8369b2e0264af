// PNG through libpng, from and to bytes in memory: a rectangle decoded row by row without keeping
// the rest of the picture, and libpng's own complaints kept off the standard streams. (The header
// is checked before, in archivo_png.cpp.)
//
// libpng reports a fatal error by a long jump to the last setjmp. Everything between that setjmp
// and libpng's calls lives in `con_salto`'s callers' frames or in plain data, so the jump skips no
// destructor.

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "vision/detector.hpp"
#include "vision/imagenes.hpp"

namespace quorrel::vision {

namespace {

// libpng's state for one picture, freed however the decoding ends.
struct Lector {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string_view bytes;
  std::size_t pos = 0;

  ~Lector() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct Escritor {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string salida;
  bool sin_memoria = false;

  ~Escritor() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// A fatal error: back to `con_salto`, which answers false. The text is libpng's, not the player's.
[[noreturn]] void error_png(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings (a colour profile libpng finds odd, stray data after the picture) change nothing the
// comparison sees.
void aviso_png(png_structp, png_const_charp) {}

void leer_bytes(png_structp png, png_bytep destino, png_size_t n) {
  auto* l = static_cast<Lector*>(png_get_io_ptr(png));
  if (l->bytes.size() - l->pos < n) png_error(png, "cortada");
  std::memcpy(destino, l->bytes.data() + l->pos, n);
  l->pos += n;
}

void escribir_bytes(png_structp png, png_bytep datos, png_size_t n) {
  auto* e = static_cast<Escritor*>(png_get_io_ptr(png));
  try {
    e->salida.append(reinterpret_cast<const char*>(datos), n);
  } catch (const std::bad_alloc&) {
    e->sin_memoria = true;
    png_error(png, "sin memoria");
  }
}

void sin_vaciado(png_structp) {}

// Runs `cuerpo` (libpng calls on plain data only) and answers whether it ended without a fatal
// error of libpng.
template <class F>
bool con_salto(png_structp png, F&& cuerpo) {
  if (setjmp(png_jmpbuf(png))) return false;
  cuerpo();
  return true;
}

}  // namespace

namespace interno {

std::vector<std::uint8_t> decodificar_rectangulo(std::string_view bytes, TipoImagen tipo,
                                                 const MedidasImagen& m, const Region& r) {
  Lector l;
  l.bytes = bytes;
  l.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &error_png, &aviso_png);
  if (!l.png) throw std::bad_alloc();
  l.info = png_create_info_struct(l.png);
  if (!l.info) throw std::bad_alloc();
  png_set_read_fn(l.png, &l, &leer_bytes);
  // The header was checked before; libpng checks it again against the same bounds, and ancillary
  // chunks (a colour profile, text) may not make it allocate more than a few megabytes.
  const auto lado = static_cast<png_uint_32>(tipo == TipoImagen::plantilla ? LIMITE_PLANTILLA.lado
                                                                          : LIMITE_CAPTURA.lado);
  png_set_user_limits(l.png, lado, lado);
  png_set_chunk_malloc_max(l.png, 8u << 20);
  // Colour profiles, text and the rest of the ancillary chunks change nothing the comparison
  // sees (their colour is taken as stored): skipped unread, however many or large.
  png_set_keep_unknown_chunks(l.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  static constexpr png_byte SALTADOS[] = "iCCP\0sRGB\0gAMA\0cHRM\0sBIT\0tEXt\0zTXt\0iTXt\0"
                                         "tIME\0pHYs\0bKGD\0hIST\0sPLT\0eXIf\0oFFs\0pCAL\0sCAL";
  png_set_keep_unknown_chunks(l.png, PNG_HANDLE_CHUNK_NEVER, SALTADOS,
                              static_cast<int>(sizeof SALTADOS / 5));

  // The rectangle as 3-byte pixels (blue, green, red), as the fingerprint takes them.
  const std::size_t paso_salida = static_cast<std::size_t>(r.ancho) * 3;
  std::vector<std::uint8_t> salida;
  std::vector<std::uint8_t> imagen;  // the whole picture, only for an interlaced file
  std::vector<png_bytep> filas;
  salida.resize(paso_salida * static_cast<std::size_t>(r.alto));

  // Before the jump point: everything the decoding needs is sized, nothing is built after it.
  const bool ok = con_salto(l.png, [&] {
    png_read_info(l.png, l.info);
    const int color = png_get_color_type(l.png, l.info);
    const int bits = png_get_bit_depth(l.png, l.info);
    // Any kind of PNG to 8-bit blue, green, red: a palette expanded, grey spread over the three
    // channels, 16 bits cut to their high byte, transparency dropped.
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(l.png);
    if ((color & PNG_COLOR_MASK_COLOR) == 0 && bits < 8) png_set_expand_gray_1_2_4_to_8(l.png);
    if (bits == 16) png_set_strip_16(l.png);
    png_set_strip_alpha(l.png);
    if ((color & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(l.png);
    png_set_bgr(l.png);
    const int pasadas = png_set_interlace_handling(l.png);
    png_read_update_info(l.png, l.info);
    const std::size_t paso = png_get_rowbytes(l.png, l.info);
    if (paso != static_cast<std::size_t>(m.ancho) * 3) png_error(l.png, "formato");
    const std::size_t desde = static_cast<std::size_t>(r.izquierda) * 3;
    if (pasadas == 1) {
      // Row by row, keeping only the rectangle's rows; the rows below it are never decoded.
      imagen.resize(paso);
      for (int y = 0; y < r.arriba + r.alto; ++y) {
        png_read_row(l.png, imagen.data(), nullptr);
        if (y >= r.arriba) {
          std::memcpy(salida.data() + static_cast<std::size_t>(y - r.arriba) * paso_salida,
                      imagen.data() + desde, paso_salida);
        }
      }
    } else {
      imagen.resize(paso * static_cast<std::size_t>(m.alto));
      filas.resize(static_cast<std::size_t>(m.alto));
      for (std::size_t y = 0; y < filas.size(); ++y) filas[y] = imagen.data() + y * paso;
      png_read_image(l.png, filas.data());
      for (int y = 0; y < r.alto; ++y) {
        std::memcpy(salida.data() + static_cast<std::size_t>(y) * paso_salida,
                    filas[static_cast<std::size_t>(r.arriba + y)] + desde, paso_salida);
      }
    }
  });
  if (!ok) throw std::runtime_error(PNG_DANADA);
  return salida;
}

std::string codificar_png(const plataforma::ImagenPantalla& imagen) {
  if (imagen.ancho <= 0 || imagen.alto <= 0) {
    throw std::runtime_error("no se pudo codificar la imagen PNG: está vacía");
  }
  Escritor e;
  e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &error_png, &aviso_png);
  if (!e.png) throw std::bad_alloc();
  e.info = png_create_info_struct(e.png);
  if (!e.info) throw std::bad_alloc();
  std::vector<png_bytep> filas(static_cast<std::size_t>(imagen.alto));
  for (std::size_t y = 0; y < filas.size(); ++y) {
    filas[y] = const_cast<png_bytep>(imagen.bgrx.data()) + y * imagen.paso();
  }
  e.salida.reserve(static_cast<std::size_t>(imagen.ancho) * imagen.alto);
  const bool ok = con_salto(e.png, [&] {
    png_set_write_fn(e.png, &e, &escribir_bytes, &sin_vaciado);
    // Fast over small: a template is a few hundred kilobytes at most, saved while the game runs.
    png_set_compression_level(e.png, 1);
    png_set_IHDR(e.png, e.info, static_cast<png_uint_32>(imagen.ancho),
                 static_cast<png_uint_32>(imagen.alto), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(e.png, e.info);
    // The rows as grabbed: blue, green, red and an unused byte, dropped on the way.
    png_set_bgr(e.png);
    png_set_filler(e.png, 0, PNG_FILLER_AFTER);
    png_write_image(e.png, filas.data());
    png_write_end(e.png, nullptr);
  });
  if (!ok) {
    if (e.sin_memoria) throw std::bad_alloc();
    throw std::runtime_error("no se pudo codificar la imagen PNG");
  }
  return std::move(e.salida);
}

}  // namespace interno

}  // namespace quorrel::vision
