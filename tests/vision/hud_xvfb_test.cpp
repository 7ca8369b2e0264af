// Recognition on real pixels: a HUD-like picture with the weapon's name, shown on a virtual X
// server in the "Full HD" display rectangle, saved as templates through the real screen, and
// recognised again over a background of other brightness and contrast.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "almacen/rutas.hpp"
#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/ventana_x.hpp"
#include "apoyo/xvfb.hpp"
#include "apoyo/hud_dibujado.hpp"
#include "vision/detector.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel::vision {
namespace {

class HudEnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string motivo;
    servidor = prueba::Xvfb::arrancar(motivo);
    if (!servidor) GTEST_SKIP() << "Xvfb cannot be started here: " << motivo;
    ventana = std::make_unique<prueba::VentanaX>(servidor->display());
    pantalla = plataforma::abrir_pantalla_x11(servidor->display());
    fijar_raices(carpeta.raiz);
  }
  void TearDown() override { restablecer_raices(); }
  // Shows the HUD with `arma` over the scene in the "Full HD" display rectangle.
  void mostrar(const std::string& arma, double brillo, double contraste) {
    const auto hud = prueba::dibujar_hud(arma, brillo, contraste);
    const Region r = *region_de("Full HD");
    ventana->mostrar(r.izquierda - prueba::MARGEN_HUD, r.arriba - prueba::MARGEN_HUD, hud);
  }

  prueba::CarpetaTemporal carpeta{"hud_xvfb"};
  std::unique_ptr<prueba::Xvfb> servidor;
  std::unique_ptr<prueba::VentanaX> ventana;
  std::shared_ptr<plataforma::Pantalla> pantalla;
};

TEST_F(HudEnXvfb, ReconoceElArmaSobreOtroFondoYNoLaConfunde) {
  const std::vector<std::string> armas = {"M4A1", "AK-47", "MP5", "SCAR-H"};
  Detector d(pantalla, plataforma::archivos_posix());
  for (const auto& arma : armas) {
    mostrar(arma, 0.0, 1.0);
    guardar_plantilla(*pantalla, pruebas::disco(), arma, d.region());
  }
  ASSERT_EQ(d.recargar(), armas.size());

  // A darker, flatter scene (shade) and a lighter, harsher one (snow, an explosion).
  for (auto [brillo, contraste] : {std::pair{-55.0, 0.6}, {45.0, 1.4}}) {
    for (const auto& arma : armas) {
      mostrar(arma, brillo, contraste);
      const auto r = d.detectar();
      EXPECT_EQ(r.nombre, arma) << brillo;
      EXPECT_GT(r.puntuacion, 0.9) << arma << " " << brillo;
      // Every other weapon's template stays well below the threshold.
      const Huella vista = capturar(*pantalla, d.region());
      for (const auto& p : *d.plantillas()) {
        if (p.nombre != arma) {
          EXPECT_LT(parecido(vista, p.huella), 0.8) << arma << " vs " << p.nombre;
        }
      }
    }
  }

  // A weapon with no template: nothing is answered.
  mostrar("P90", 0.0, 1.0);
  const auto r = d.detectar();
  EXPECT_EQ(r.nombre, std::nullopt);
  EXPECT_LT(r.puntuacion, 0.8);
}

}  // namespace
}  // namespace quorrel::vision
