#pragma once
// The recogniser's answers checked against a Linux build's, whatever shows the pictures: a
// simulated screen or a window on a real one.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "apoyo/muestras_png.hpp"
#include "vision/detector.hpp"

namespace quorrel::prueba {

// With the plain-scene pictures as the templates of `d`: each weapon shown through `mostrar`
// (called with a sample's file name) over shade and over snow reads as that weapon with Linux's
// score, and the weapon with no template as nothing, with Linux's best score.
template <class Mostrar>
void comprobar_respuestas_linux(vision::Detector& d, Mostrar&& mostrar) {
  for (const auto& r : RESPUESTAS_LINUX) {
    for (int i : {1, 2}) {
      mostrar(archivo_hud(r.arma, ESCENAS_HUD[i]));
      const vision::Reconocimiento visto = d.detectar();
      EXPECT_EQ(visto.nombre, std::optional<std::string>(r.arma)) << ESCENAS_HUD[i].sufijo;
      EXPECT_NEAR(visto.puntuacion, i == 1 ? r.sombra : r.nieve, 1e-12) << r.arma << ESCENAS_HUD[i].sufijo;
    }
  }
  mostrar(archivo_hud(ARMA_SIN_PLANTILLA, ESCENAS_HUD[0]));
  const vision::Reconocimiento visto = d.detectar();
  EXPECT_EQ(visto.nombre, std::nullopt);
  EXPECT_NEAR(visto.puntuacion, PUNTUACION_P90_LINUX, 1e-12);
}

}  // namespace quorrel::prueba
