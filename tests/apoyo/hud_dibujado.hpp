#pragma once
// A HUD-like picture for recognition tests and benchmarks: a scene (gradients and speckle, as
// sky, snow or walls behind a game's display), and over it, as a game draws it, the weapon's
// name in white with a dark shadow, the ammunition count and a frame. The picture covers the
// "Full HD" display rectangle with a margin all round.
//
// `brillo` and `contraste` change the scene only (v -> 128 + brillo + contraste * (v - 128)):
// the display keeps its own colours whatever it is drawn over.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "plataforma/pantalla.hpp"

namespace quorrel::prueba {

inline constexpr int MARGEN_HUD = 40;

inline plataforma::ImagenPantalla dibujar_hud(const std::string& arma, double brillo,
                                              double contraste) {
  const int ancho = 327 + 2 * MARGEN_HUD, alto = 81 + 2 * MARGEN_HUD;
  cv::Mat bgr(alto, ancho, CV_8UC3);
  unsigned ruido = 12345;
  for (int y = 0; y < alto; ++y) {
    for (int x = 0; x < ancho; ++x) {
      ruido = ruido * 1103515245u + 12345u;
      const double v = 110.0 + 35.0 * std::sin(x / 37.0) + 25.0 * std::cos(y / 23.0 + x / 91.0) +
                       static_cast<double>((ruido >> 16) % 31) - 15.0;
      auto canal = [&](double tinte) {
        return static_cast<std::uint8_t>(
            std::clamp(128.0 + brillo + contraste * (v * tinte - 128.0), 0.0, 255.0));
      };
      bgr.at<cv::Vec3b>(y, x) = {canal(1.05), canal(1.0), canal(0.9)};
    }
  }
  const cv::Point texto(MARGEN_HUD + 14, MARGEN_HUD + 52);
  cv::putText(bgr, arma, texto + cv::Point(2, 2), cv::FONT_HERSHEY_DUPLEX, 1.5, {20, 20, 20}, 4,
              cv::LINE_AA);
  cv::putText(bgr, arma, texto, cv::FONT_HERSHEY_DUPLEX, 1.5, {235, 240, 240}, 3, cv::LINE_AA);
  cv::putText(bgr, "30 / 120", {MARGEN_HUD + 222, MARGEN_HUD + 70}, cv::FONT_HERSHEY_SIMPLEX, 0.6,
              {200, 230, 230}, 1, cv::LINE_AA);
  cv::rectangle(bgr, {MARGEN_HUD + 4, MARGEN_HUD + 4}, {MARGEN_HUD + 322, MARGEN_HUD + 76},
                {210, 210, 210}, 1);

  plataforma::ImagenPantalla img;
  img.ancho = ancho;
  img.alto = alto;
  img.bgrx.resize(img.paso() * static_cast<std::size_t>(alto));
  for (int y = 0; y < alto; ++y) {
    for (int x = 0; x < ancho; ++x) {
      const auto& p = bgr.at<cv::Vec3b>(y, x);
      auto* q = img.pixel(x, y);
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
    }
  }
  return img;
}

}  // namespace quorrel::prueba
