// The screen through GDI, under wine on a virtual X server of the test's own (run by
// apoyo/con_escritorio.sh): a window of ours shows a known pattern in the screen's bottom-right
// corner, and the copies read it back exactly, edges included; a rectangle that leaves the screen
// is refused with the screen's real size in the message.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "apoyo/ventana_gdi.hpp"
#include "plataforma/pantalla.hpp"
#include "plataforma/windows/plataforma_windows.hpp"

namespace quorrel::plataforma {
namespace {

using ::testing::HasSubstr;

constexpr TamanoPantalla TAM{QUORREL_ANCHO_ESCRITORIO, QUORREL_ALTO_ESCRITORIO};
constexpr int ANCHO = 96, ALTO = 40;

std::uint32_t patron(int x, int y) {  // 0x00RRGGBB
  return static_cast<std::uint32_t>((x * 37 + y * 11) & 255) |
         static_cast<std::uint32_t>(((x * 5) ^ (y * 17)) & 255) << 8 |
         static_cast<std::uint32_t>((x + y * 3) & 255) << 16;
}

plataforma::ImagenPantalla imagen_patron() {
  ImagenPantalla img;
  img.ancho = ANCHO;
  img.alto = ALTO;
  img.bgrx.resize(img.paso() * ALTO);
  for (int y = 0; y < ALTO; ++y) {
    for (int x = 0; x < ANCHO; ++x) {
      const std::uint32_t v = patron(x, y);
      auto* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v >> 16);
    }
  }
  return img;
}

// Pixels of `img` that differ from the pattern seen from the window's corner (dx, dy).
int distintos(const ImagenPantalla& img, int dx, int dy) {
  int n = 0;
  for (int y = 0; y < img.alto; ++y) {
    for (int x = 0; x < img.ancho; ++x) {
      const std::uint8_t* p = img.pixel(x, y);
      const std::uint32_t v = p[0] | p[1] << 8 | static_cast<std::uint32_t>(p[2]) << 16;
      if (v != patron(x + dx, y + dy)) ++n;
    }
  }
  return n;
}

class PantallaGdi : public ::testing::Test {
 protected:
  static constexpr int IZQUIERDA = TAM.ancho - ANCHO, ARRIBA = TAM.alto - ALTO;
  std::shared_ptr<Pantalla> pantalla = pantalla_gdi();
  prueba::VentanaGdi ventana;
};

TEST_F(PantallaGdi, CopiaExactaDelRinconHastaElBordeYReusaElBuffer) {
  EXPECT_EQ(pantalla->tamano(), TAM);
  ventana.mostrar(IZQUIERDA, ARRIBA, imagen_patron());
  ASSERT_TRUE(ventana.esperar_a_verla(*pantalla));
  ImagenPantalla img;
  pantalla->copiar({IZQUIERDA, ARRIBA, ANCHO, ALTO}, img);
  EXPECT_EQ(distintos(img, 0, 0), 0);
  EXPECT_EQ(img.ancho, ANCHO);
  EXPECT_EQ(img.alto, ALTO);
  EXPECT_EQ(img.bgrx.size(), static_cast<std::size_t>(ANCHO) * ALTO * 4);

  // A rectangle inside the window, off its corner: the offset is the screen's, not the buffer's.
  const std::uint8_t* antes = nullptr;
  for (int vez = 0; vez < 2; ++vez) {
    pantalla->copiar({IZQUIERDA + 7, ARRIBA + 5, 30, 20}, img);
    EXPECT_EQ(distintos(img, 7, 5), 0);
    if (vez == 0) antes = img.bgrx.data();
  }
  EXPECT_EQ(img.bgrx.data(), antes) << "same size: the buffer is reused";
  // One pixel, the screen's very last.
  pantalla->copiar({TAM.ancho - 1, TAM.alto - 1, 1, 1}, img);
  EXPECT_EQ(distintos(img, ANCHO - 1, ALTO - 1), 0);
}

TEST_F(PantallaGdi, LoQueSeSaleDeLaPantallaSeRechazaConSuTamano) {
  const std::string tam = std::to_string(TAM.ancho) + " x " + std::to_string(TAM.alto);
  const Rectangulo malos[] = {
      {TAM.ancho - 10, 0, 11, 5}, {0, TAM.alto - 4, 5, 5}, {-1, 0, 5, 5}, {0, 0, 0, 5},
      {10, 10, 0x7fffffff, 5}};
  for (const auto& r : malos) {
    SCOPED_TRACE(std::to_string(r.izquierda) + ", " + std::to_string(r.arriba));
    ImagenPantalla img;
    try {
      pantalla->copiar(r, img);
      ADD_FAILURE() << "aceptado";
    } catch (const SinPantalla& e) {
      EXPECT_THAT(e.what(), HasSubstr("no se pudo capturar la pantalla: el rectángulo ("));
      if (r.ancho > 0) {
        EXPECT_THAT(e.what(), HasSubstr("se sale de la pantalla de " + tam));
      }
    }
  }
}

}  // namespace
}  // namespace quorrel::plataforma
