// The template checker, run as built, on a screenshot and templates saved from a simulated screen.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "almacen/rutas.hpp"
#include "apoyo/carpeta_temporal.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/linux/procesos_posix.hpp"
#include "plataforma/simulado/pantalla_simulada.hpp"
#include "vision/detector.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel::vision {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Stripes of a width of their own per weapon over the rectangle.
void pintar_arma(plataforma::PantallaSimulada& p, const Region& r, int ancho_raya) {
  for (int x = 0; x < r.ancho; ++x) {
    const auto v = static_cast<std::uint8_t>((x / ancho_raya) % 2 ? 220 : 30);
    p.rellenar({r.izquierda + x, r.arriba, 1, r.alto}, {v, v, v});
  }
}

TEST(QuorrelPlantilla, ComparaLaCapturaConLasPlantillas) {
  prueba::CarpetaTemporal carpeta("quorrel_plantilla");
  fijar_raices(carpeta.raiz);
  auto pantalla = std::make_shared<plataforma::PantallaSimulada>(1920, 1080);
  const Region hud = *region_de("Full HD");
  pintar_arma(*pantalla, hud, 9);
  const fs::path m4 = guardar_plantilla(*pantalla, pruebas::disco(), "M4", hud);
  pintar_arma(*pantalla, hud, 23);
  const fs::path ak = guardar_plantilla(*pantalla, pruebas::disco(), "AK", hud);
  pintar_arma(*pantalla, hud, 9);
  const fs::path captura = carpeta.raiz / "captura.png";
  fs::rename(guardar_plantilla(*pantalla, pruebas::disco(), "captura", {0, 0, 1920, 1080}), captura);
  restablecer_raices();
  // Only a header, stating 32768 x 32768 pixels: refused from it, whichever role the file plays.
  const fs::path enorme = carpeta.raiz / "enorme.png";
  escribir_atomico(enorme, std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x80\0\0\0\x80\0"
                                       "\x08\x02\0\0\0\0\0\0\0",
                                       33));

  const std::string programa = QUORREL_BIN_DIR "/quorrel-plantilla";
  struct Caso {
    std::vector<std::string> args;
    int codigo;
    std::string salida;
  };
  const std::vector<Caso> casos = {
      {{captura.string(), ak.string(), m4.string()}, 0, "Reconoce: M4 (1.000)"},
      {{"--entera", ak.string(), m4.string()}, 1, "No reconoce ningun arma (mejor parecido"},
      {{"--entera", "--minimo", "0.5", m4.string(), ak.string(), m4.string()},
       0,
       "Reconoce: M4 (1.000)"},
      {{"--resolucion", "4K", captura.string(), m4.string()},
       1,
       "rectangulo (685, 760, 680 x 175)"},
      {{ak.string(), m4.string()}, 2, "si ya es el recorte del HUD, usa --entera"},
      {{captura.string(), (carpeta.raiz / "no_existe.png").string()},
       2,
       "No such file or directory"},
      {{"--region", "1,2,3", captura.string()}, 2, "--region: pide cuatro numeros"},
      {{enorme.string(), m4.string()}, 2, "la captura mide 32768 x 32768 píxeles"},
      {{captura.string(), enorme.string()},
       2,
       "la imagen mide 32768 x 32768 píxeles y una plantilla no puede pasar"},
  };
  for (const auto& c : casos) {
    std::vector<std::string> argv = {programa};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = plataforma::ejecutar(argv, std::chrono::seconds(30));
    EXPECT_EQ(r.codigo, c.codigo) << r.salida << r.errores;
    EXPECT_THAT(r.salida + r.errores, HasSubstr(c.salida)) << c.args.front();
  }
}

}  // namespace
}  // namespace quorrel::vision
