// The fingerprint against OpenCV's own bicubic resize, which earlier versions used and whose
// bytes the templates already saved carry: every byte the same, for pictures of any size and for
// the HUD pictures, and so the recogniser's answers the same.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "apoyo/hud_dibujado.hpp"
#include "apoyo/patrones_huella.hpp"
#include "vision/detector.hpp"

namespace quorrel::vision {
namespace {

Huella de_opencv(const std::vector<std::uint8_t>& grises, int ancho, int alto) {
  cv::setNumThreads(0);
  const cv::Mat m(alto, ancho, CV_8UC1, const_cast<std::uint8_t*>(grises.data()));
  cv::Mat chica;
  cv::resize(m, chica, cv::Size(TAM.ancho, TAM.alto), 0, 0, cv::INTER_CUBIC);
  return Huella(chica.datastart, chica.dataend);
}

// The first differing byte, for a message that says where.
std::string diferencia(const Huella& a, const Huella& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      return "(" + std::to_string(i % 128) + ", " + std::to_string(i / 128) + "): " +
             std::to_string(a[i]) + " frente a " + std::to_string(b[i]);
    }
  }
  return "largo " + std::to_string(a.size()) + " frente a " + std::to_string(b.size());
}

TEST(ReduccionFrenteAOpenCv, MismosBytesEnCualquierTamano) {
  std::mt19937 azar(20261221);
  for (int i = 0; i < 300; ++i) {
    const int ancho = 1 + static_cast<int>(azar() % 900), alto = 1 + static_cast<int>(azar() % 260);
    const auto patron = static_cast<prueba::Patron>(i % 3);
    const auto g = prueba::dibujar_patron(patron, ancho, alto);
    const Huella nuestra = reducir({g.data(), ancho, alto, static_cast<std::size_t>(ancho), 1});
    const Huella suya = de_opencv(g, ancho, alto);
    ASSERT_EQ(nuestra, suya) << ancho << " x " << alto << " patrón " << i % 3 << " "
                             << diferencia(nuestra, suya);
  }
}

// The HUD pictures in colour: the grey as BT.601 with exact rounding, then OpenCV's resize,
// against the whole fingerprint; and the recogniser, given the templates reduced either way,
// answers the same name with the same score for every picture (the weapon without a template
// included, whatever it is taken for).
TEST(ReduccionFrenteAOpenCv, HudMismosBytesYMismasRespuestas) {
  const std::vector<std::string> armas = {"M4A1", "AK-47", "MP5", "SCAR-H", "P90"};
  const std::pair<double, double> fondos[] = {{0.0, 1.0}, {-55.0, 0.6}, {45.0, 1.4}};
  auto gris_exacto = [](const plataforma::ImagenPantalla& img) {
    std::vector<std::uint8_t> g(static_cast<std::size_t>(img.ancho) * img.alto);
    for (int y = 0; y < img.alto; ++y) {
      for (int x = 0; x < img.ancho; ++x) {
        const std::uint8_t* p = img.pixel(x, y);
        const int milesimas = 299 * p[2] + 587 * p[1] + 114 * p[0];
        int v = milesimas / 1000;
        const int resto = milesimas % 1000;
        if (resto > 500 || (resto == 500 && v % 2 == 1)) ++v;
        g[static_cast<std::size_t>(y) * img.ancho + x] = static_cast<std::uint8_t>(v);
      }
    }
    return g;
  };
  TablaPlantillas nuestras, suyas;
  for (std::size_t i = 0; i + 1 < armas.size(); ++i) {  // the last weapon has no template
    const auto hud = prueba::dibujar_hud(armas[i], 0.0, 1.0);
    nuestras.push_back({armas[i], reducir(VistaImagen::de(hud))});
    suyas.push_back({armas[i], de_opencv(gris_exacto(hud), hud.ancho, hud.alto)});
  }
  const Detector con_nuestras(nullptr, nullptr, "Full HD", 0.8, nuestras);
  const Detector con_suyas(nullptr, nullptr, "Full HD", 0.8, suyas);
  for (const auto& arma : armas) {
    for (auto [brillo, contraste] : fondos) {
      const auto hud = prueba::dibujar_hud(arma, brillo, contraste);
      const Huella nuestra = reducir(VistaImagen::de(hud));
      const Huella suya = de_opencv(gris_exacto(hud), hud.ancho, hud.alto);
      EXPECT_EQ(nuestra, suya) << arma << " " << brillo << " " << diferencia(nuestra, suya);
      const Reconocimiento a = con_nuestras.comparar(nuestra), b = con_suyas.comparar(suya);
      EXPECT_EQ(a, b) << arma << " " << brillo;
      if (arma != "P90") {
        EXPECT_EQ(a.nombre, arma) << brillo;
      }
    }
  }
}

}  // namespace
}  // namespace quorrel::vision
