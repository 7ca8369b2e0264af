// The X11 screen against real servers: one with shared memory, one without (the plain request
// path), and one that dies under the program's feet.

#include "plataforma/linux/plataforma_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "apoyo/ventana_x.hpp"
#include "apoyo/xvfb.hpp"

namespace quorrel::plataforma {
namespace {

using ::testing::HasSubstr;

// A picture in which every row and column differs, so a flipped or shifted copy shows.
ImagenPantalla dibujo(int ancho, int alto) {
  ImagenPantalla img;
  img.ancho = ancho;
  img.alto = alto;
  img.bgrx.resize(img.paso() * static_cast<std::size_t>(alto));
  for (int y = 0; y < alto; ++y) {
    for (int x = 0; x < ancho; ++x) {
      auto* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 3);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 7);
    }
  }
  return img;
}

// The copy at (dx, dy) inside the drawing, blue, green and red compared (the fourth byte has no
// meaning).
void comparar(const ImagenPantalla& copia, const ImagenPantalla& dibujado, int dx, int dy) {
  int distintos = 0;
  for (int y = 0; y < copia.alto; ++y) {
    for (int x = 0; x < copia.ancho; ++x) {
      const auto* a = copia.pixel(x, y);
      const auto* b = dibujado.pixel(x + dx, y + dy);
      if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) {
        if (++distintos <= 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(a[0]) << "," << int(a[1]) << ","
                        << int(a[2]) << " instead of " << int(b[0]) << "," << int(b[1]) << ","
                        << int(b[2]);
        }
      }
    }
  }
  EXPECT_EQ(distintos, 0);
}

struct Servidor {
  std::unique_ptr<prueba::Xvfb> x;
  std::string motivo;
};

class PantallaX11 : public ::testing::TestWithParam<bool> {
 protected:
  static Servidor& servidor(bool con_shm) {
    static Servidor con = [] {
      Servidor s;
      s.x = prueba::Xvfb::arrancar(s.motivo);
      return s;
    }();
    static Servidor sin = [] {
      Servidor s;
      s.x = prueba::Xvfb::arrancar(s.motivo, {"-extension", "MIT-SHM"});
      return s;
    }();
    return con_shm ? con : sin;
  }
  void SetUp() override {
    auto& s = servidor(GetParam());
    if (!s.x) GTEST_SKIP() << "Xvfb cannot be started here: " << s.motivo;
    display = s.x->display();
  }
  std::string display;
};

TEST_P(PantallaX11, LaCopiaDaLosPixelesDibujadosConLaPrimeraFilaArriba) {
  const ImagenPantalla dibujado = dibujo(327, 81);
  prueba::VentanaX ventana(display);
  ventana.mostrar(1314, 922, dibujado);

  auto pantalla = abrir_pantalla_x11(display);
  EXPECT_EQ(pantalla->tamano(), (TamanoPantalla{1920, 1080}));
  ImagenPantalla copia;
  pantalla->copiar({1314, 922, 327, 81}, copia);
  ASSERT_EQ(copia.ancho, 327);
  ASSERT_EQ(copia.alto, 81);
  ASSERT_EQ(copia.bgrx.size(), 327u * 81u * 4u);
  comparar(copia, dibujado, 0, 0);

  // Another spot of the same size reuses the buffer as it is.
  const auto* buffer = copia.bgrx.data();
  ventana.mostrar(0, 0, dibujado);
  pantalla->copiar({0, 0, 327, 81}, copia);
  EXPECT_EQ(copia.bgrx.data(), buffer);
  comparar(copia, dibujado, 0, 0);

  // A smaller rectangle inside the picture, to the last row and column of the screen.
  ventana.mostrar(1920 - 327, 1080 - 81, dibujado);
  pantalla->copiar({1920 - 317, 1080 - 76, 317, 76}, copia);
  ASSERT_EQ(copia.ancho, 317);
  comparar(copia, dibujado, 10, 5);
}

TEST_P(PantallaX11, RectanguloFueraDeLaPantalla) {
  auto pantalla = abrir_pantalla_x11(display);
  ImagenPantalla copia;
  for (Rectangulo r : {Rectangulo{1700, 1000, 327, 81}, Rectangulo{-1, 0, 10, 10},
                       Rectangulo{0, 0, 10, 0}, Rectangulo{0, 1080, 10, 1}}) {
    try {
      pantalla->copiar(r, copia);
      ADD_FAILURE() << "no error for " << r.izquierda << "," << r.arriba;
    } catch (const SinPantalla& e) {
      EXPECT_THAT(e.what(),
                  ::testing::StartsWith("no se pudo capturar la pantalla: el rectángulo ("));
    }
  }
  // Still usable afterwards.
  pantalla->copiar({0, 0, 4, 4}, copia);
  EXPECT_EQ(copia.ancho, 4);
}

INSTANTIATE_TEST_SUITE_P(Servidores, PantallaX11, ::testing::Values(true, false),
                         [](const auto& i) {
                           return i.param ? "ConMemoriaCompartida" : "SinMemoriaCompartida";
                         });

TEST(PantallaX11SinServidor, NoHayPantallaQueAbrir) {
  auto pantalla = abrir_pantalla_x11("nohay");
  try {
    pantalla->tamano();
    ADD_FAILURE() << "no error";
  } catch (const SinPantalla& e) {
    EXPECT_STREQ(e.what(),
                 "no se pudo capturar la pantalla: no se pudo abrir la pantalla X «nohay»");
    EXPECT_EQ(e.detalle(), "no se pudo abrir la pantalla X «nohay»");
  }
  ImagenPantalla copia;
  EXPECT_THROW(pantalla->copiar({0, 0, 4, 4}, copia), SinPantalla);
}

// Xlib's own answer to a lost server is to end the program; here the look fails and the
// program goes on.
TEST(PantallaX11SinServidor, ElServidorMuereYElProgramaSigue) {
  std::string motivo;
  auto x = prueba::Xvfb::arrancar(motivo, {}, 640, 480);
  if (!x) GTEST_SKIP() << "Xvfb cannot be started here: " << motivo;
  auto pantalla = abrir_pantalla_x11(x->display());
  ImagenPantalla copia;
  pantalla->copiar({0, 0, 64, 64}, copia);
  x->matar();
  // (Only the look on the dead connection is checked: the next one opens the display name
  // afresh, and a server of another test may have taken that number by then.)
  try {
    pantalla->copiar({0, 0, 64, 64}, copia);
    ADD_FAILURE() << "no error";
  } catch (const SinPantalla& e) {
    EXPECT_THAT(e.what(), HasSubstr("no se pudo capturar la pantalla: se perdió la conexión"));
  }
}

}  // namespace
}  // namespace quorrel::plataforma
