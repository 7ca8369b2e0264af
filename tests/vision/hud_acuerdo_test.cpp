// HUD recognition agrees on every system: the HUD pictures written on Linux (apoyo/muestras_png.hpp)
// read here to the very fingerprints a Linux build computed from them, and the recogniser, with
// the plain-scene pictures as its templates, gives Linux's answers and scores for each weapon over
// shade and snow, and stays silent for the weapon it has no template of.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "almacen/rutas.hpp"
#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/muestras_png.hpp"
#include "apoyo/patrones_huella.hpp"
#include "apoyo/plataforma_pruebas.hpp"
#include "apoyo/respuestas_hud.hpp"
#include "plataforma/simulado/pantalla_simulada.hpp"
#include "vision/detector.hpp"

namespace quorrel::vision {
namespace {

namespace fs = std::filesystem;

using prueba::archivo_hud;
using prueba::leer_muestra;

// The fingerprints' FNV-1a names, as a Linux build (libpng) computed them.
struct HuellaLinux {
  const char* archivo;
  std::uint64_t fnv;
};
constexpr HuellaLinux HUELLAS_LINUX[] = {
    {"hud_M4A1.png", 0x8883c2c84efdcb92ull},
    {"hud_M4A1_sombra.png", 0xc57d16b82c3a2e32ull},
    {"hud_M4A1_nieve.png", 0xe789d8cdf88c3ebfull},
    {"hud_AK-47.png", 0x646a048d38d4e008ull},
    {"hud_AK-47_sombra.png", 0x622d33c3eb0cf1a9ull},
    {"hud_AK-47_nieve.png", 0x8a8ad5fd76900e78ull},
    {"hud_MP5.png", 0x551d9c41b68035e0ull},
    {"hud_MP5_sombra.png", 0xc7bb3090b033487bull},
    {"hud_MP5_nieve.png", 0x90a871dab85008afull},
    {"hud_SCAR-H.png", 0xffb67ac415daa9e4ull},
    {"hud_SCAR-H_sombra.png", 0xa5e3afb36496d087ull},
    {"hud_SCAR-H_nieve.png", 0x5b58ad63af77155full},
    {"hud_P90.png", 0x73e6c4ff8467fc7bull},
};

TEST(AcuerdoHud, LasHuellasSonLasDeLinux) {
  for (const auto& h : HUELLAS_LINUX) {
    const std::string png = leer_muestra(h.archivo);
    ASSERT_FALSE(png.empty()) << h.archivo;
    EXPECT_EQ(prueba::fnv1a(huella_de_png(png, TipoImagen::plantilla)), h.fnv) << h.archivo;
  }
}


TEST(AcuerdoHud, ElReconocedorDaLasRespuestasDeLinux) {
  prueba::CarpetaTemporal carpeta("hud_acuerdo");
  fijar_raices(carpeta.raiz);
  const fs::path dir = carpeta_plantillas(pruebas::disco());
  for (const char* arma : prueba::ARMAS_HUD) {
    pruebas::disco().reemplazar(dir / (std::string(arma) + ".png"),
                                leer_muestra(archivo_hud(arma, prueba::ESCENAS_HUD[0])));
  }
  auto pantalla = std::make_shared<plataforma::PantallaSimulada>(1920, 1080);
  Detector d(pantalla, pruebas::archivos_reales());
  ASSERT_EQ(d.recargar(), std::size(prueba::ARMAS_HUD));
  restablecer_raices();

  // The picture shown where the game draws its HUD.
  auto mostrar = [&](const std::string& archivo) {
    pantalla->pegar(d.region().izquierda, d.region().arriba, prueba::imagen_de_muestra(archivo));
  };
  prueba::comprobar_respuestas_linux(d, mostrar);
}

}  // namespace
}  // namespace quorrel::vision
