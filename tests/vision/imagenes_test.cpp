// Picture files: every kind of PNG gives the fingerprint of its pixels, a rectangle is cut before
// reduction, and hostile or damaged files are refused from their header, with a message a player
// can act on and without the picture they claim ever being decoded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "almacen/rutas.hpp"
#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/plataforma_pruebas.hpp"
#include "comun/diagnostico.hpp"
#include "plataforma/archivos.hpp"
#include "vision/detector.hpp"

namespace quorrel::vision {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A test picture: blue, green, red per pixel, with shapes so that a wrong row, column or channel
// changes the fingerprint.
struct Dibujo {
  int ancho, alto;
  std::vector<std::uint8_t> bgr;
};

Dibujo dibujo(int ancho, int alto, bool gris) {
  Dibujo d{ancho, alto, std::vector<std::uint8_t>(static_cast<std::size_t>(ancho) * alto * 3)};
  for (int y = 0; y < alto; ++y) {
    for (int x = 0; x < ancho; ++x) {
      auto* p = &d.bgr[(static_cast<std::size_t>(y) * ancho + x) * 3];
      const auto v = static_cast<std::uint8_t>((x * 7 + y * 13 + (x / 9 % 2) * 90) % 256);
      p[0] = v;
      p[1] = gris ? v : static_cast<std::uint8_t>(255 - v);
      p[2] = gris ? v : static_cast<std::uint8_t>((x * 3) % 256);
    }
  }
  return d;
}

Huella esperada(const Dibujo& d, const Region& r) {
  return reducir({d.bgr.data() + (static_cast<std::size_t>(r.arriba) * d.ancho + r.izquierda) * 3,
                  r.ancho, r.alto, static_cast<std::size_t>(d.ancho) * 3, 3});
}

enum class Clase { rgb, rgba, rgb16, gris, gris_alfa, paleta };

// The picture written by libpng in the asked kind. A palette picture keeps to the colours of its
// first 256 pixels' grey, so it is drawn grey.
std::string escribir(const Dibujo& d, Clase clase, bool entrelazada) {
  std::string salida;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng no pudo escribir la prueba";
    return {};
  }
  png_set_write_fn(
      png, &salida,
      [](png_structp p, png_bytep b, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(b), n);
      },
      [](png_structp) {});
  const int tipos[] = {PNG_COLOR_TYPE_RGB,  PNG_COLOR_TYPE_RGB_ALPHA,  PNG_COLOR_TYPE_RGB,
                       PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_PALETTE};
  const int bits = clase == Clase::rgb16 ? 16 : 8;
  png_set_IHDR(png, info, d.ancho, d.alto, bits, tipos[static_cast<int>(clase)],
               entrelazada ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> paleta(256);
  std::vector<png_byte> transparencia(256, 128);
  if (clase == Clase::paleta) {
    for (int i = 0; i < 256; ++i) {
      paleta[i] = {static_cast<png_byte>(i), static_cast<png_byte>(i), static_cast<png_byte>(i)};
    }
    png_set_PLTE(png, info, paleta.data(), 256);
    png_set_tRNS(png, info, transparencia.data(), 256, nullptr);
  }
  png_write_info(png, info);
  const int passes = entrelazada ? png_set_interlace_handling(png) : 1;
  std::vector<std::uint8_t> fila;
  for (int pasada = 0; pasada < passes; ++pasada) {
    for (int y = 0; y < d.alto; ++y) {
      fila.clear();
      for (int x = 0; x < d.ancho; ++x) {
        const auto* p = &d.bgr[(static_cast<std::size_t>(y) * d.ancho + x) * 3];
        switch (clase) {
          case Clase::rgb:
            fila.insert(fila.end(), {p[2], p[1], p[0]});
            break;
          case Clase::rgba:
            fila.insert(fila.end(), {p[2], p[1], p[0], static_cast<std::uint8_t>(x)});
            break;
          case Clase::rgb16:  // the low bytes differ from the high ones: only the high ones count
            fila.insert(fila.end(), {p[2], 0x5a, p[1], 0xa5, p[0], 0xff});
            break;
          case Clase::gris:
          case Clase::paleta:
            fila.push_back(p[0]);
            break;
          case Clase::gris_alfa:
            fila.insert(fila.end(), {p[0], static_cast<std::uint8_t>(y)});
            break;
        }
      }
      png_write_row(png, fila.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return salida;
}

TEST(Imagenes, CadaClaseDePngDaLaHuellaDeSusPixeles) {
  struct Caso {
    Clase clase;
    bool gris;
    const char* nombre;
  };
  const Caso casos[] = {{Clase::rgb, false, "rgb"},     {Clase::rgba, false, "rgba"},
                        {Clase::rgb16, false, "rgb16"}, {Clase::gris, true, "gris"},
                        {Clase::gris_alfa, true, "gris+alfa"}, {Clase::paleta, true, "paleta"}};
  for (const auto& c : casos) {
    const Dibujo d = dibujo(327, 81, c.gris);
    const Region entera{0, 0, d.ancho, d.alto};
    const Region hud{40, 9, 200, 50};
    for (bool entrelazada : {false, true}) {
      SCOPED_TRACE(std::string(c.nombre) + (entrelazada ? ", entrelazada" : ""));
      const std::string png = escribir(d, c.clase, entrelazada);
      EXPECT_EQ(medir_png(png), (MedidasImagen{327, 81}));
      EXPECT_EQ(huella_de_png(png, TipoImagen::plantilla), esperada(d, entera));
      EXPECT_EQ(huella_de_png(png, TipoImagen::captura, hud), esperada(d, hud));
    }
  }
}

// A 1-bit grey picture of `lado` x `lado`, all black: a few hundred kilobytes that ask a decoder
// for lado² pixels.
std::string negra(std::uint32_t lado) {
  auto chunk = [](std::string& s, const char* tipo, const std::string& datos) {
    const auto be = [&](std::uint32_t v) {
      for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    be(static_cast<std::uint32_t>(datos.size()));
    const std::string cuerpo = tipo + datos;
    s += cuerpo;
    be(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(cuerpo.data()), static_cast<uInt>(cuerpo.size()))));
  };
  std::string ihdr;
  for (std::uint32_t v : {lado, lado}) {
    for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<char>(v >> (8 * i)));
  }
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);
  z_stream z{};
  deflateInit(&z, 9);
  const std::string fila(1 + (lado + 7) / 8, '\0');
  std::string idat;
  std::vector<unsigned char> buf(1 << 16);
  for (std::uint32_t y = 0; y < lado; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(fila.data()));
    z.avail_in = static_cast<uInt>(fila.size());
    const int modo = y + 1 == lado ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, modo);
      idat.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string s("\x89PNG\r\n\x1a\n", 8);
  chunk(s, "IHDR", ihdr);
  chunk(s, "IDAT", idat);
  chunk(s, "IEND", "");
  return s;
}

long pico_residente_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(Imagenes, LoHostilSeRechazaPorLaCabeceraSinDecodificarlo) {
  const std::string enorme = negra(32768);
  ASSERT_LT(enorme.size(), 4u << 20);
  // A BMP header of 58 bytes stating 30000 x 30000 pixels of 24 bits (2.7 GB).
  std::string bmp("BM", 2);
  bmp.resize(58, '\0');
  bmp[10] = 54;
  bmp[14] = 40;
  std::memcpy(&bmp[18], "\x30\x75\x00\x00\x30\x75\x00\x00\x01\x00\x18\x00", 12);
  const std::string valida = escribir(dibujo(20, 10, false), Clase::rgb, false);
  std::string ihdr_cero = valida.substr(0, 33);
  std::memset(&ihdr_cero[16], 0, 4);
  std::string ihdr_gigante = valida;
  std::memcpy(&ihdr_gigante[16], "\x80\x00\x00\x00", 4);
  std::string idat_roto = valida;
  idat_roto[idat_roto.size() - 20] ^= 0x55;
  const std::string ancha = escribir(dibujo(4000, 300, false), Clase::rgb, false);

  struct Caso {
    const char* nombre;
    std::string bytes;
    TipoImagen tipo;
    std::string mensaje;
  };
  const std::vector<Caso> casos = {
      {"32768 x 32768", enorme, TipoImagen::plantilla,
       "la imagen mide 32768 x 32768 píxeles y una plantilla no puede pasar de 952000 píxeles"},
      {"32768 x 32768 como captura", enorme, TipoImagen::captura,
       "la captura mide 32768 x 32768 píxeles y no puede pasar de 33177600 píxeles"},
      {"4000 x 300", ancha, TipoImagen::plantilla, "recórtala al rectángulo del HUD"},
      {"cabecera BMP", bmp, TipoImagen::plantilla, "es una imagen BMP, no PNG: guárdala como PNG"},
      {"JPEG", "\xff\xd8\xff\xe0 resto", TipoImagen::captura, "es una imagen JPEG, no PNG"},
      {"texto", "esto no es una imagen", TipoImagen::plantilla, "no es una imagen"},
      {"vacío", "", TipoImagen::plantilla, "el archivo está vacío"},
      {"sólo la firma", valida.substr(0, 8), TipoImagen::plantilla, "no se puede leer su cabecera"},
      {"cabecera cortada", valida.substr(0, 30), TipoImagen::plantilla, "no se puede leer su cabecera"},
      {"ancho 0", ihdr_cero, TipoImagen::plantilla, "dice medir 0 x 10 píxeles"},
      {"ancho 2^31", ihdr_gigante, TipoImagen::captura, "dice medir 2147483648 x 10 píxeles"},
      {"sin datos", valida.substr(0, 33), TipoImagen::plantilla,
       "la imagen PNG está dañada o incompleta"},
      {"datos cortados", valida.substr(0, valida.size() - 30), TipoImagen::plantilla,
       "la imagen PNG está dañada o incompleta"},
      {"datos alterados", idat_roto, TipoImagen::plantilla, "la imagen PNG está dañada o incompleta"},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    try {
      huella_de_png(c.bytes, c.tipo);
      ADD_FAILURE() << "aceptada";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.mensaje));
      EXPECT_THAT(e.what(), testing::Not(HasSubstr("CV_")));
    }
  }
  // A rectangle outside the picture is told from the header, before anything is decoded.
  try {
    huella_de_png(valida.substr(0, 33), TipoImagen::captura, Region{15, 0, 10, 10});
    ADD_FAILURE() << "aceptada";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "el rectángulo (15, 0, 10 x 10) se sale de la imagen de 20 x 10");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libpng no escribe por su cuenta";
  EXPECT_LT(pico_residente_kib(), 200 * 1024);
  // The screenshot's limit is its own: a picture refused as a template is a fine screenshot.
  EXPECT_EQ(huella_de_png(ancha, TipoImagen::captura).size(), LARGO_HUELLA);
}

TEST(Imagenes, UnaPlantillaEnormeSeSaltaConSuAvisoYLasDemasCargan) {
  prueba::CarpetaTemporal carpeta("imagenes_plantillas");
  fijar_raices(carpeta.raiz);
  const auto dir = carpeta_plantillas(pruebas::disco());
  const Dibujo d = dibujo(327, 81, false);
  escribir_atomico(dir / "M4.png", escribir(d, Clase::rgb, false));
  escribir_atomico(dir / "enorme.png", negra(32768));
  auto colector = std::make_shared<SumideroColector>();
  auto previo = poner_sumidero(colector);
  const TablaPlantillas tabla = cargar_plantillas(pruebas::disco());
  poner_sumidero(previo);
  restablecer_raices();
  ASSERT_EQ(tabla.size(), 1u);
  EXPECT_EQ(tabla[0], (Plantilla{"M4", esperada(d, {0, 0, 327, 81})}));
  const auto mensajes = colector->tomar();
  ASSERT_EQ(mensajes.size(), 1u);
  EXPECT_THAT(mensajes[0].texto,
              HasSubstr("no se pudo leer la plantilla enorme.png (la imagen mide 32768 x 32768"));
  EXPECT_LT(pico_residente_kib(), 200 * 1024);
}

}  // namespace
}  // namespace quorrel::vision
