// Recognition on the Windows screen, under wine on a virtual X server (apoyo/con_escritorio.sh):
// the HUD pictures written on Linux are shown in a window of ours on the "Full HD" display
// rectangle, saved as templates through the GDI screen and WIC, and recognised again over shade
// and snow with the answers and scores a Linux build gives for the same pictures.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "almacen/rutas.hpp"
#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/muestras_png.hpp"
#include "apoyo/plataforma_pruebas.hpp"
#include "apoyo/respuestas_hud.hpp"
#include "apoyo/ventana_gdi.hpp"
#include "plataforma/windows/plataforma_windows.hpp"
#include "vision/detector.hpp"

namespace quorrel::vision {
namespace {

using prueba::archivo_hud;

TEST(HudEnGdi, GuardaLoQueSeVeYReconoceComoEnLinux) {
  prueba::CarpetaTemporal carpeta("hud_gdi");
  fijar_raices(carpeta.raiz);
  auto pantalla = plataforma::pantalla_gdi();
  prueba::VentanaGdi ventana;
  Detector d(pantalla, pruebas::archivos_reales());
  auto mostrar = [&](const std::string& archivo) {
    ventana.mostrar(d.region().izquierda, d.region().arriba, prueba::imagen_de_muestra(archivo));
    ASSERT_TRUE(ventana.esperar_a_verla(*pantalla)) << archivo;
  };

  for (const char* arma : prueba::ARMAS_HUD) {
    const std::string archivo = archivo_hud(arma, prueba::ESCENAS_HUD[0]);
    mostrar(archivo);
    const auto ruta = guardar_plantilla(*pantalla, pruebas::disco(), arma, d.region());
    // What was saved reads to the fingerprint of the picture as Linux wrote it.
    EXPECT_EQ(leer_huella(pruebas::disco(), ruta),
              huella_de_png(prueba::leer_muestra(archivo), TipoImagen::plantilla))
        << arma;
  }
  ASSERT_EQ(d.recargar(), std::size(prueba::ARMAS_HUD));
  restablecer_raices();

  prueba::comprobar_respuestas_linux(d, mostrar);
}

}  // namespace
}  // namespace quorrel::vision
