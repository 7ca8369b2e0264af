// The recognition worker looks while bridge calls reload the templates and change the
// resolution: every answer must come from one whole table (run under ThreadSanitizer in CI).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "almacen/rutas.hpp"
#include "apoyo/carpeta_temporal.hpp"
#include "plataforma/simulado/pantalla_simulada.hpp"
#include "vision/detector.hpp"
#include "apoyo/plataforma_pruebas.hpp"

// Debian's OpenCV image codecs bring GDAL along, whose start-up takes its own mutexes in an
// order ThreadSanitizer dislikes; that library is not ours and is not built for the sanitizer.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }

namespace quorrel::vision {
namespace {

TEST(DetectorHilos, UnaRecargaSePublicaEntera) {
  prueba::CarpetaTemporal carpeta("detector_hilos");
  fijar_raices(carpeta.raiz);
  auto pantalla = std::make_shared<plataforma::PantallaSimulada>(1920, 1080);
  const Region r = *region_de("Full HD");
  for (int y = 0; y < r.alto; ++y) {
    for (int x = 0; x < r.ancho; ++x) {
      const auto v = static_cast<std::uint8_t>((x / 9 * 53 + y / 7 * 31) % 200);
      pantalla->pintar_pixel(r.izquierda + x, r.arriba + y, {v, v, v});
    }
  }
  const Huella vista = capturar(*pantalla, r);
  Huella otra = vista;
  std::reverse(otra.begin(), otra.end());
  const double p_otra = parecido(vista, otra);
  ASSERT_LT(p_otra, 0.8);
  guardar_plantilla(*pantalla, pruebas::disco(), "tres", r);  // what recargar finds on disk

  // Each table has its own answer for what the screen shows.
  const TablaPlantillas uno = {{"x", otra}, {"uno", vista}};
  const TablaPlantillas dos = {{"dos", otra}};
  auto valida = [&](const Reconocimiento& res) {
    return res == Reconocimiento{"uno", 1.0} || res == Reconocimiento{std::nullopt, p_otra} ||
           res == Reconocimiento{"tres", 1.0};
  };

  Detector d(pantalla, pruebas::archivos_reales(), "Full HD", 0.8, uno);
  std::atomic<bool> fin{false};
  std::thread puente([&] {
    for (int i = 0; !fin.load(); ++i) {
      switch (i % 4) {
        case 0:
          d.set_plantillas(dos);
          break;
        case 1:
          d.recargar();
          break;
        case 2:
          d.set_plantillas(uno);
          break;
        default:
          break;
      }
      d.set_resolucion(i % 2 ? "Full HD" : "no existe");  // both read the same rectangle
      (void)d.nombres();
    }
  });
  int malas = 0;
  for (int i = 0; i < 300; ++i) {
    const auto a = d.detectar();
    const auto b = d.comparar(vista);
    if (!valida(a) || !valida(b)) ++malas;
  }
  fin = true;
  puente.join();
  EXPECT_EQ(malas, 0);
  restablecer_raices();
}

}  // namespace
}  // namespace quorrel::vision
