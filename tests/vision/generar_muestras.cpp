// Writes the pictures of tests/fixtures/png (apoyo/muestras_png.hpp says what they are) with
// libpng, as a Linux build writes them:
//   generar_muestras <folder>
// and prints each HUD picture's fingerprint name, for the tables of hud_acuerdo_test.cpp.

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apoyo/hud_dibujado.hpp"
#include "apoyo/muestras_png.hpp"
#include "apoyo/patrones_huella.hpp"
#include "vision/detector.hpp"
#include "vision/imagenes.hpp"

namespace {

using namespace quorrel;
using prueba::ClasePng;

std::string escribir(const std::vector<std::uint8_t>& bgr, ClasePng clase, bool entrelazada) {
  const int ancho = prueba::ANCHO_MUESTRA, alto = prueba::ALTO_MUESTRA;
  std::string salida;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    std::fprintf(stderr, "libpng no pudo escribir la muestra\n");
    std::exit(1);
  }
  png_set_write_fn(
      png, &salida,
      [](png_structp p, png_bytep b, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(b), n);
      },
      [](png_structp) {});
  const int tipos[] = {PNG_COLOR_TYPE_RGB,  PNG_COLOR_TYPE_RGB_ALPHA,  PNG_COLOR_TYPE_RGB,
                       PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_PALETTE};
  png_set_IHDR(png, info, ancho, alto, clase == ClasePng::rgb16 ? 16 : 8,
               tipos[static_cast<int>(clase)], entrelazada ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> paleta(256);
  std::vector<png_byte> transparencia(256);
  if (clase == ClasePng::paleta) {
    for (int i = 0; i < 256; ++i) {
      paleta[i] = {static_cast<png_byte>(i), static_cast<png_byte>(i), static_cast<png_byte>(i)};
      transparencia[i] = static_cast<png_byte>(255 - i);
    }
    png_set_PLTE(png, info, paleta.data(), 256);
    png_set_tRNS(png, info, transparencia.data(), 256, nullptr);
  }
  png_write_info(png, info);
  const int pasadas = entrelazada ? png_set_interlace_handling(png) : 1;
  std::vector<std::uint8_t> fila;
  for (int pasada = 0; pasada < pasadas; ++pasada) {
    for (int y = 0; y < alto; ++y) {
      fila.clear();
      for (int x = 0; x < ancho; ++x) {
        const auto* p = &bgr[(static_cast<std::size_t>(y) * ancho + x) * 3];
        // Alpha and the 16-bit low bytes vary, so that blending or a wrong byte shows.
        const auto a = static_cast<std::uint8_t>(x * 4 + y);
        switch (clase) {
          case ClasePng::rgb: fila.insert(fila.end(), {p[2], p[1], p[0]}); break;
          case ClasePng::rgba: fila.insert(fila.end(), {p[2], p[1], p[0], a}); break;
          case ClasePng::rgb16:
            fila.insert(fila.end(), {p[2], 0xff, p[1], a, p[0], static_cast<std::uint8_t>(~a)});
            break;
          case ClasePng::gris:
          case ClasePng::paleta: fila.push_back(p[0]); break;
          case ClasePng::gris_alfa: fila.insert(fila.end(), {p[0], a}); break;
        }
      }
      png_write_row(png, fila.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return salida;
}

void guardar(const std::filesystem::path& ruta, const std::string& bytes) {
  std::ofstream(ruta, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: generar_muestras <carpeta>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const auto& m : prueba::MUESTRAS_PNG) {
    guardar(dir / m.archivo, escribir(prueba::dibujo_muestra(prueba::muestra_gris(m.clase)), m.clase,
                                      m.entrelazada));
  }
  const vision::Region r = *vision::region_de("Full HD");
  auto hud = [&](const std::string& arma, const prueba::EscenaHud& e) {
    const auto todo = prueba::dibujar_hud(arma, e.brillo, e.contraste);
    plataforma::ImagenPantalla corte;
    corte.ancho = r.ancho;
    corte.alto = r.alto;
    corte.bgrx.resize(corte.paso() * static_cast<std::size_t>(r.alto));
    for (int y = 0; y < r.alto; ++y) {
      std::copy_n(todo.pixel(prueba::MARGEN_HUD, prueba::MARGEN_HUD + y), corte.paso(), corte.pixel(0, y));
    }
    const std::string png = vision::interno::codificar_png(corte);
    const std::string nombre = "hud_" + arma + e.sufijo + ".png";
    guardar(dir / nombre, png);
    std::printf("%s 0x%016llxull\n", nombre.c_str(),
                static_cast<unsigned long long>(
                    prueba::fnv1a(vision::huella_de_png(png, vision::TipoImagen::plantilla))));
  };
  for (const char* arma : prueba::ARMAS_HUD) {
    for (const auto& e : prueba::ESCENAS_HUD) hud(arma, e);
  }
  hud(prueba::ARMA_SIN_PLANTILLA, prueba::ESCENAS_HUD[0]);
  return 0;
}
