// PNG files through this system's picture library (libpng on Linux, WIC on Windows): the samples
// written on Linux read to their very pixels in every kind of PNG, a grabbed picture comes back
// from its file unchanged, a damaged file is refused with the same message everywhere and costs
// no other template, and an accented template name survives the round trip.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "almacen/rutas.hpp"
#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/muestras_png.hpp"
#include "apoyo/plataforma_pruebas.hpp"
#include "comun/diagnostico.hpp"
#include "comun/rutas_utf8.hpp"
#include "plataforma/simulado/pantalla_simulada.hpp"
#include "vision/detector.hpp"
#include "vision/imagenes.hpp"

namespace quorrel::vision {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using prueba::leer_muestra;

std::string leer(const fs::path& ruta) {
  std::ifstream in(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> recortar(const std::vector<std::uint8_t>& bgr, int ancho, const Region& r) {
  std::vector<std::uint8_t> s;
  for (int y = r.arriba; y < r.arriba + r.alto; ++y) {
    const auto* fila = bgr.data() + (static_cast<std::size_t>(y) * ancho + r.izquierda) * 3;
    s.insert(s.end(), fila, fila + static_cast<std::size_t>(r.ancho) * 3);
  }
  return s;
}

TEST(ArchivosPng, LasMuestrasDeLinuxDanSusPixelesExactos) {
  const Region hud{5, 3, 40, 17};
  for (const auto& m : prueba::MUESTRAS_PNG) {
    SCOPED_TRACE(m.archivo);
    const std::string bytes = leer_muestra(m.archivo);
    ASSERT_FALSE(bytes.empty());
    const auto esperado = prueba::dibujo_muestra(prueba::muestra_gris(m.clase));
    const auto todo = interno::leer_png(bytes, TipoImagen::plantilla, std::nullopt);
    ASSERT_EQ(todo.ancho, prueba::ANCHO_MUESTRA);
    ASSERT_EQ(todo.alto, prueba::ALTO_MUESTRA);
    EXPECT_TRUE(todo.bgr == esperado);
    const auto corte = interno::leer_png(bytes, TipoImagen::captura, hud);
    EXPECT_TRUE(corte.bgr == recortar(esperado, prueba::ANCHO_MUESTRA, hud));
    EXPECT_EQ(huella_de_png(bytes, TipoImagen::plantilla),
              reducir({esperado.data(), prueba::ANCHO_MUESTRA, prueba::ALTO_MUESTRA,
                       static_cast<std::size_t>(prueba::ANCHO_MUESTRA) * 3, 3}));
  }
}

TEST(ArchivosPng, UnaCapturaVuelveDeSuArchivoSinCambios) {
  // Sizes around the encoder's bands of rows, and one pixel.
  for (auto [ancho, alto] : {std::pair{327, 81}, {1, 1}, {3, 64}, {5, 129}}) {
    SCOPED_TRACE(std::to_string(ancho) + " x " + std::to_string(alto));
    plataforma::ImagenPantalla img;
    img.ancho = ancho;
    img.alto = alto;
    img.bgrx.resize(img.paso() * static_cast<std::size_t>(alto));
    std::vector<std::uint8_t> bgr;
    for (int y = 0; y < alto; ++y) {
      for (int x = 0; x < ancho; ++x) {
        auto* p = img.pixel(x, y);
        p[0] = static_cast<std::uint8_t>(x * 5 + y);
        p[1] = static_cast<std::uint8_t>(x ^ (y * 3));
        p[2] = static_cast<std::uint8_t>(200 - x - 2 * y);
        p[3] = 0x77;  // unused: must not reach the file
        bgr.insert(bgr.end(), p, p + 3);
      }
    }
    const std::string png = interno::codificar_png(img);
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(medir_png(png), (MedidasImagen{ancho, alto}));
    EXPECT_EQ(png[24], 8) << "8 bits per channel";
    EXPECT_EQ(png[25], 2) << "colour type RGB, no alpha";
    EXPECT_TRUE(interno::leer_png(png, TipoImagen::captura, std::nullopt).bgr == bgr);
  }
}

TEST(ArchivosPng, UnaImagenDanadaSeDiceYLasDemasPlantillasCargan) {
  const std::string valida = leer_muestra("rgb.png");
  std::string alterada = valida;
  alterada[alterada.size() - 20] ^= 0x55;
  const std::vector<std::pair<const char*, std::string>> rotas = {
      {"sin datos", valida.substr(0, 33)},
      {"datos cortados", valida.substr(0, valida.size() - 30)},
      {"datos alterados", alterada},
  };
  for (const auto& [nombre, bytes] : rotas) {
    SCOPED_TRACE(nombre);
    try {
      huella_de_png(bytes, TipoImagen::plantilla);
      ADD_FAILURE() << "aceptada";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "la imagen PNG está dañada o incompleta");
    }
  }

  prueba::CarpetaTemporal carpeta("png_rotas");
  fijar_raices(carpeta.raiz);
  const fs::path dir = carpeta_plantillas(pruebas::disco());
  pruebas::disco().reemplazar(dir / "buena.png", valida);
  pruebas::disco().reemplazar(dir / "cortada.png", rotas[1].second);
  auto colector = std::make_shared<SumideroColector>();
  auto previo = poner_sumidero(colector);
  const TablaPlantillas tabla = cargar_plantillas(pruebas::disco());
  poner_sumidero(previo);
  restablecer_raices();
  ASSERT_EQ(tabla.size(), 1u);
  EXPECT_EQ(tabla[0].nombre, "buena");
  const auto mensajes = colector->tomar();
  ASSERT_EQ(mensajes.size(), 1u);
  EXPECT_EQ(mensajes[0].texto,
            "no se pudo leer la plantilla cortada.png (la imagen PNG está dañada o incompleta)");
  EXPECT_EQ(leer(dir / "cortada.png"), rotas[1].second) << "the file is left as it was";
}

// A file name as UTF-8 text, however the system spells its paths.
std::string nombre_utf8(const fs::path& ruta) {
  const std::u8string u = ruta.filename().u8string();
  return {reinterpret_cast<const char*>(u.data()), u.size()};
}

TEST(ArchivosPng, ElNombreConAcentosVaYVuelve) {
  prueba::CarpetaTemporal carpeta("png_nandu");
  fijar_raices(carpeta.raiz);
  plataforma::PantallaSimulada pantalla(1920, 1080);
  const Region r = *region_de("Full HD");
  pantalla.rellenar({r.izquierda, r.arriba, 100, r.alto}, {10, 200, 30});
  pantalla.rellenar({r.izquierda + 100, r.arriba + 20, 150, 30}, {250, 250, 250});
  const fs::path ruta = guardar_plantilla(pantalla, pruebas::disco(), "Ñandú", r);
  const TablaPlantillas tabla = cargar_plantillas(pruebas::disco());
  const fs::path dir = carpeta_plantillas(pruebas::disco());
  restablecer_raices();
  std::vector<std::string> en_disco;
  for (const auto& e : fs::directory_iterator(dir)) en_disco.push_back(nombre_utf8(e.path()));
  EXPECT_EQ(en_disco, std::vector<std::string>{"Ñandú.png"});
  EXPECT_EQ(nombre_utf8(ruta), "Ñandú.png");
  ASSERT_EQ(tabla.size(), 1u);
  EXPECT_EQ(tabla[0], (Plantilla{"Ñandú", capturar(pantalla, r)}));
}

}  // namespace
}  // namespace quorrel::vision
