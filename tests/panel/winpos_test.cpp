// The screen check's arithmetic against made-up screen arrangements.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "panel/winpos.hpp"

namespace quorrel::panel {
namespace {

struct Caso {
  const char* nombre;
  Rect ventana;
  std::vector<Rect> pantallas;
  std::optional<Posicion> esperado;
};

TEST(Winpos, LaVentanaVuelveAUnaPantallaVisibleSoloCuandoHaceFalta) {
  const Rect hd{0, 0, 1920, 1080};
  const Rect derecha{1920, 0, 1280, 1024};
  const std::vector<Caso> casos = {
      {"centro en la primera", {100, 100, 1180, 720}, {hd}, std::nullopt},
      {"centro en la segunda", {2000, 100, 1180, 720}, {hd, derecha}, std::nullopt},
      {"por encima de todo", {370, -1634, 1180, 720}, {hd, derecha}, Posicion{370, 180}},
      {"mas grande que la pantalla", {-5000, 0, 2500, 1200}, {hd}, Posicion{0, 0}},
      {"centro justo en el borde derecho", {1920 - 590, 0, 1180, 720}, {hd}, Posicion{370, 180}},
      {"centro justo en el borde inferior", {0, 1080 - 360, 1180, 720}, {hd}, Posicion{370, 180}},
      {"centro en el borde izquierdo de la segunda", {1920 - 590, 0, 1180, 720}, {hd, derecha},
       std::nullopt},
      {"mitades redondeadas hacia abajo", {0, -2000, 1181, 721}, {{10, 10, 1920, 1080}},
       Posicion{379, 189}},
      {"la primera manda aunque no este en 0,0", {-3000, 0, 1180, 720}, {derecha, hd},
       Posicion{1970, 152}},
      {"sin pantallas no se mueve", {-3000, -3000, 1180, 720}, {}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(posicion_en_pantalla(c.ventana, c.pantallas), c.esperado);
  }
}

}  // namespace
}  // namespace quorrel::panel
