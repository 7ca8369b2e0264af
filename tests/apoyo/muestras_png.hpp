#pragma once
// The pictures of tests/fixtures/png, written on Linux by libpng (tests/vision/generar_muestras.cpp
// makes them again), and what each must read to on every system.
//
// The samples are one pattern in each kind of PNG, plain and interlaced: shapes and ramps so that
// a wrong row, column or channel, a wrong byte of a 16-bit channel or a blended alpha changes the
// pixels. The HUD pictures are the "Full HD" display rectangle cut from apoyo/hud_dibujado.hpp's
// scene: each weapon as its template is saved (plain scene) and over two other scenes (shade and
// snow), and one weapon that has no template.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "plataforma/pantalla.hpp"
#include "vision/detector.hpp"
#include "vision/imagenes.hpp"

namespace quorrel::prueba {

enum class ClasePng { rgb, rgba, rgb16, gris, gris_alfa, paleta };

struct MuestraPng {
  const char* archivo;
  ClasePng clase;
  bool entrelazada;
};

inline constexpr MuestraPng MUESTRAS_PNG[] = {
    {"rgb.png", ClasePng::rgb, false},
    {"rgb_entrelazada.png", ClasePng::rgb, true},
    {"rgba.png", ClasePng::rgba, false},
    {"rgba_entrelazada.png", ClasePng::rgba, true},
    {"rgb16.png", ClasePng::rgb16, false},
    {"rgb16_entrelazada.png", ClasePng::rgb16, true},
    {"gris.png", ClasePng::gris, false},
    {"gris_entrelazada.png", ClasePng::gris, true},
    {"gris_alfa.png", ClasePng::gris_alfa, false},
    {"gris_alfa_entrelazada.png", ClasePng::gris_alfa, true},
    {"paleta.png", ClasePng::paleta, false},
    {"paleta_entrelazada.png", ClasePng::paleta, true},
};

inline constexpr int ANCHO_MUESTRA = 67;
inline constexpr int ALTO_MUESTRA = 29;

inline bool muestra_gris(ClasePng c) {
  return c == ClasePng::gris || c == ClasePng::gris_alfa || c == ClasePng::paleta;
}

// The samples' pixels, blue, green, red (the grey kinds' three channels equal).
inline std::vector<std::uint8_t> dibujo_muestra(bool gris) {
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(ANCHO_MUESTRA) * ALTO_MUESTRA * 3);
  for (int y = 0; y < ALTO_MUESTRA; ++y) {
    for (int x = 0; x < ANCHO_MUESTRA; ++x) {
      auto* p = &bgr[(static_cast<std::size_t>(y) * ANCHO_MUESTRA + x) * 3];
      const auto v = static_cast<std::uint8_t>((x * 7 + y * 13 + (x / 9 % 2) * 90) % 256);
      p[0] = v;
      p[1] = gris ? v : static_cast<std::uint8_t>(255 - v);
      p[2] = gris ? v : static_cast<std::uint8_t>((x * 3 + y * 5) % 256);
    }
  }
  return bgr;
}

struct EscenaHud {
  const char* sufijo;
  double brillo;
  double contraste;
};
// The first is the scene the templates are saved over.
inline constexpr EscenaHud ESCENAS_HUD[] = {{"", 0.0, 1.0}, {"_sombra", -55.0, 0.6}, {"_nieve", 45.0, 1.4}};
inline constexpr const char* ARMAS_HUD[] = {"M4A1", "AK-47", "MP5", "SCAR-H"};
inline constexpr const char* ARMA_SIN_PLANTILLA = "P90";

// The recogniser's answers on a Linux build, with the plain-scene pictures as templates: each
// weapon's score over shade and over snow, and the best score for the weapon with no template.
struct RespuestaLinux {
  const char* arma;
  double sombra, nieve;
};
inline constexpr RespuestaLinux RESPUESTAS_LINUX[] = {
    {"M4A1", 0.93336578002123449, 0.91965483505372125},
    {"AK-47", 0.93356004362363232, 0.91871780869993891},
    {"MP5", 0.93203971348004522, 0.91969691042199064},
    {"SCAR-H", 0.93923455789380039, 0.92106670559391446},
};
inline constexpr double PUNTUACION_P90_LINUX = 0.66656880435250621;

inline std::string archivo_hud(const std::string& arma, const EscenaHud& escena) {
  return "hud_" + arma + escena.sufijo + ".png";
}

// A sample file's bytes.
inline std::string leer_muestra(const std::string& archivo) {
  std::ifstream in(std::filesystem::path(QUORREL_FIXTURES) / "png" / archivo, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A sample's picture decoded by this system's library, as the screen would hold it.
inline plataforma::ImagenPantalla imagen_de_muestra(const std::string& archivo) {
  const auto p = vision::interno::leer_png(leer_muestra(archivo), vision::TipoImagen::captura, std::nullopt);
  plataforma::ImagenPantalla img;
  img.ancho = p.ancho;
  img.alto = p.alto;
  img.bgrx.resize(img.paso() * static_cast<std::size_t>(p.alto));
  for (std::size_t i = 0; i < static_cast<std::size_t>(p.ancho) * static_cast<std::size_t>(p.alto); ++i) {
    std::copy_n(&p.bgr[i * 3], 3, &img.bgrx[i * 4]);
  }
  return img;
}

}  // namespace quorrel::prueba
