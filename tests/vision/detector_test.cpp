#include "vision/detector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "almacen/rutas.hpp"
#include "apoyo/carpeta_temporal.hpp"
#include "plataforma/simulado/pantalla_simulada.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel::vision {
namespace {

namespace fs = std::filesystem;
using plataforma::ColorBgr;
using plataforma::ImagenPantalla;
using plataforma::PantallaSimulada;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const Region FULL_HD = *region_de("Full HD");

// A fingerprint-sized pattern of blocks, different for each `semilla`, with its grey values
// mapped through brillo + contraste * (v - 128), none leaving 0..255.
Huella bloques(unsigned semilla, double brillo = 0.0, double contraste = 1.0) {
  Huella h(LARGO_HUELLA);
  for (std::size_t i = 0; i < h.size(); ++i) {
    const std::size_t x = i % 128, y = i / 128;
    unsigned v = semilla * 2654435761u ^ static_cast<unsigned>((x / 8) * 40503u + (y / 7) * 9973u);
    v = (v * 1103515245u + 12345u) >> 16;
    const double g = 128.0 + brillo + contraste * (static_cast<double>(v % 161) - 80.0);
    h[i] = static_cast<std::uint8_t>(std::lround(g));
  }
  return h;
}

// The same kind of pattern as a colour picture of `ancho` x `alto`, for the simulated screen.
ImagenPantalla cuadro(int ancho, int alto, unsigned semilla, double brillo = 0.0,
                      double contraste = 1.0) {
  ImagenPantalla img;
  img.ancho = ancho;
  img.alto = alto;
  img.bgrx.resize(img.paso() * static_cast<std::size_t>(alto));
  for (int y = 0; y < alto; ++y) {
    for (int x = 0; x < ancho; ++x) {
      unsigned v =
          semilla * 2654435761u ^ static_cast<unsigned>((x / 20) * 40503u + (y / 16) * 9973u);
      v = (v * 1103515245u + 12345u) >> 16;
      const double g = 128.0 + brillo + contraste * (static_cast<double>(v % 161) - 80.0);
      auto* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(std::lround(g * 0.9));
      p[1] = static_cast<std::uint8_t>(std::lround(g));
      p[2] = static_cast<std::uint8_t>(std::lround(g * 0.8));
    }
  }
  return img;
}

// ---- parecido -------------------------------------------------------------------------------

TEST(Parecido, CasosDeLaMedida) {
  const Huella x = bloques(1);
  Huella doble(x.size()), inversa(x.size());
  const Huella mitad = bloques(1, -64.0, 0.5);  // values up to 122, so 2v + 10 stays in a byte
  for (std::size_t i = 0; i < x.size(); ++i) {
    doble[i] = static_cast<std::uint8_t>(2 * mitad[i] + 10);
    inversa[i] = static_cast<std::uint8_t>(255 - x[i]);
  }
  const Huella negra(LARGO_HUELLA, 0), gris(LARGO_HUELLA, 200), corta(100, 7);
  struct Caso {
    const char* nombre;
    Huella a, b;
    double esperado;
  };
  const std::vector<Caso> casos = {
      {"consigo misma", x, x, 1.0},
      {"doblada y mas 10", mitad, doble, 1.0},
      {"inversa", x, inversa, 0.0},
      {"dos negras", negra, negra, 1.0},
      {"dos planas de otro gris", negra, gris, 1.0},
      {"plana contra textura", gris, x, 0.0},
      {"textura contra plana", x, gris, 0.0},
      {"largos 3584 y 100", x, Huella(x.begin(), x.begin() + 100), 0.0},
      {"largos 100 y 3584", corta, x, 0.0},
      {"vacias", Huella{}, Huella{}, 0.0},
      // da = (-1, 0, 1), db = (-1, 1, 0): covariance 1 over sqrt(2 * 2)
      {"a mano", Huella{1, 2, 3}, Huella{1, 3, 2}, 0.5},
  };
  for (const auto& c : casos) {
    EXPECT_NEAR(parecido(c.a, c.b), c.esperado, 1e-12) << c.nombre;
  }
  EXPECT_LT(parecido(x, bloques(2)), 0.5) << "two different patterns";
}

// ---- reducir --------------------------------------------------------------------------------

TEST(Reducir, GrisBt601RedondeadoYAlfaIgnorado) {
  struct Caso {
    std::uint8_t b, g, r;
    std::uint8_t gris;
  };
  // 0.299 * 10 + 0.587 * 200 + 0.114 * 30 = 123.81; 72.5 and 73.5 are exact halves (to even)
  const std::vector<Caso> casos = {
      {30, 200, 10, 124}, {0, 123, 1, 72}, {1, 124, 2, 74}, {255, 255, 255, 255}, {0, 0, 255, 76}};
  for (const auto& c : casos) {
    std::vector<std::uint8_t> bgra, bgr;
    for (int i = 0; i < 40 * 10; ++i) {
      bgra.insert(bgra.end(), {c.b, c.g, c.r, static_cast<std::uint8_t>(i * 37)});
      bgr.insert(bgr.end(), {c.b, c.g, c.r});
    }
    const Huella con_alfa = reducir({bgra.data(), 40, 10, 160, 4});
    const Huella sin_alfa = reducir({bgr.data(), 40, 10, 120, 3});
    ASSERT_EQ(con_alfa.size(), LARGO_HUELLA);
    EXPECT_EQ(con_alfa, Huella(LARGO_HUELLA, c.gris))
        << int(c.b) << "," << int(c.g) << "," << int(c.r);
    EXPECT_EQ(sin_alfa, con_alfa);
  }
}

TEST(Reducir, CualquierTamanoDaLaHuellaConLaPrimeraFilaArriba) {
  for (auto [ancho, alto] : {std::pair{327, 81}, {1, 1}, {2000, 3}, {128, 28}, {5, 400}}) {
    // top half white, bottom half black, one grey byte per pixel with padded rows
    const std::size_t paso = static_cast<std::size_t>(ancho) + 3;
    std::vector<std::uint8_t> g(paso * static_cast<std::size_t>(alto), 0);
    for (int y = 0; y < (alto + 1) / 2; ++y)
      std::fill_n(g.begin() + static_cast<long>(paso) * y, ancho, 255);
    const Huella h = reducir({g.data(), ancho, alto, paso, 1});
    ASSERT_EQ(h.size(), LARGO_HUELLA) << ancho << "x" << alto;
    EXPECT_EQ(h.front(), 255) << ancho << "x" << alto;
    if (alto > 1) {
      EXPECT_EQ(h.back(), 0) << ancho << "x" << alto;
    }
  }
}

TEST(Reducir, ImagenNoValida) {
  std::vector<std::uint8_t> d(64, 0);
  EXPECT_THROW(reducir({nullptr, 4, 4, 16, 4}), std::invalid_argument);
  EXPECT_THROW(reducir({d.data(), 0, 4, 16, 4}), std::invalid_argument);
  EXPECT_THROW(reducir({d.data(), 4, 4, 8, 2}), std::invalid_argument);
  EXPECT_THROW(reducir({d.data(), 4, 4, 8, 4}), std::invalid_argument)
      << "rows shorter than the width";
}

// ---- comparar -------------------------------------------------------------------------------

TEST(Comparar, EmpateUmbralYPuntuacion) {
  const Huella x = bloques(3);
  // Empate: the first in table order keeps the answer.
  EXPECT_EQ(Detector(nullptr, nullptr, "Full HD", 0.8, {{"B", x}, {"A", x}, {"C", x}}).comparar(x),
            (Reconocimiento{"B", 1.0}));

  // A fingerprint at correlation about 0.79 with x, from two orthogonal patterns.
  Huella a(LARGO_HUELLA), b(LARGO_HUELLA);
  const double c = 0.79, s = std::sqrt(1 - c * c);
  for (std::size_t i = 0; i < LARGO_HUELLA; ++i) {
    const double u = i % 2 ? 1.0 : -1.0, v = (i / 2) % 2 ? 1.0 : -1.0;
    a[i] = static_cast<std::uint8_t>(128 + 60 * u);
    b[i] = static_cast<std::uint8_t>(std::lround(128 + 60 * (c * u + s * v)));
  }
  const double p = parecido(a, b);
  ASSERT_NEAR(p, 0.79, 0.005);
  EXPECT_EQ(Detector(nullptr, nullptr, "Full HD", 0.8, {{"M4", b}}).comparar(a), (Reconocimiento{std::nullopt, p}));
  // The threshold itself counts; anything above it does not.
  EXPECT_EQ(Detector(nullptr, nullptr, "Full HD", p, {{"M4", b}}).comparar(a), (Reconocimiento{"M4", p}));
  EXPECT_EQ(Detector(nullptr, nullptr, "Full HD", std::nextafter(p, 1.0), {{"M4", b}}).comparar(a).nombre,
            std::nullopt);
  // The best one answers, wherever it stands in the table.
  EXPECT_EQ(Detector(nullptr, nullptr, "Full HD", 0.8, {{"M4", b}, {"AK", a}}).comparar(a),
            (Reconocimiento{"AK", 1.0}));
  // Nothing alike at all: no name and 0.0.
  EXPECT_EQ(Detector(nullptr, nullptr).comparar(a), (Reconocimiento{std::nullopt, 0.0}));
}

TEST(Detector, RegionPorResolucion) {
  Detector d(nullptr, nullptr);
  EXPECT_EQ(d.resolucion(), "Full HD");
  EXPECT_EQ(d.minimo(), 0.8);
  EXPECT_EQ(d.region(), (Region{1314, 922, 327, 81}));
  d.set_resolucion("2K");
  EXPECT_EQ(d.region(), (Region{1035, 870, 515, 110}));
  d.set_resolucion("4K");
  EXPECT_EQ(d.region(), (Region{685, 760, 680, 175}));
  d.set_resolucion("8K");
  EXPECT_EQ(d.region(), FULL_HD);
  EXPECT_EQ(d.resolucion(), "8K");
}

// ---- with the simulated screen and a data root of its own ------------------------------------

class ConPantalla : public ::testing::Test {
 protected:
  void SetUp() override { fijar_raices(carpeta.raiz); }
  void TearDown() override { restablecer_raices(); }
  fs::path plantillas() const { return carpeta.raiz / "profiles" / "plantillas"; }
  std::vector<std::string> archivos() const {
    std::vector<std::string> r;
    if (fs::exists(plantillas())) {
      for (const auto& e : fs::directory_iterator(plantillas()))
        r.push_back(e.path().filename().string());
    }
    return r;
  }
  void escribir(const std::string& archivo, const std::string& contenido) const {
    fs::create_directories(plantillas());
    std::ofstream(plantillas() / archivo, std::ios::binary) << contenido;
  }

  prueba::CarpetaTemporal carpeta{"vision"};
  std::shared_ptr<PantallaSimulada> pantalla = std::make_shared<PantallaSimulada>(1920, 1080);
};

TEST_F(ConPantalla, SinPlantillasNoSeMiraLaPantalla) {
  Detector d(pantalla, pruebas::archivos_reales());
  EXPECT_EQ(d.detectar(), (Reconocimiento{std::nullopt, 0.0}));
  EXPECT_EQ(d.recargar(), 0u);
  EXPECT_EQ(d.detectar(), (Reconocimiento{std::nullopt, 0.0}));
  EXPECT_EQ(pantalla->capturas(), 0);
}

TEST_F(ConPantalla, GuardaRecargaYReconoceConOtroBrilloYContraste) {
  pantalla->pegar(FULL_HD.izquierda, FULL_HD.arriba, cuadro(FULL_HD.ancho, FULL_HD.alto, 7));
  Detector d(pantalla, pruebas::archivos_reales(), "resolucion que no existe");  // reads the "Full HD" rectangle
  const fs::path ruta = guardar_plantilla(*pantalla, pruebas::disco(), "M4", d.region());
  EXPECT_EQ(ruta, plantillas() / "M4.png");
  EXPECT_EQ(pantalla->ultima_region(), FULL_HD);
  pantalla->pegar(FULL_HD.izquierda, FULL_HD.arriba, cuadro(FULL_HD.ancho, FULL_HD.alto, 8));
  guardar_plantilla(*pantalla, pruebas::disco(), "AK", FULL_HD);

  // The file is the full-size rectangle in colour (PNG, 8-bit RGB), not the fingerprint.
  std::ifstream in(ruta, std::ios::binary);
  std::vector<unsigned char> png{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ((png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19]), FULL_HD.ancho);
  EXPECT_EQ((png[20] << 24 | png[21] << 16 | png[22] << 8 | png[23]), FULL_HD.alto);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 2) << "colour type RGB";

  EXPECT_EQ(d.recargar(), 2u);
  EXPECT_EQ(d.nombres(), (std::vector<std::string>{"AK", "M4"}));
  // What was saved and what is captured again are the same picture.
  EXPECT_EQ(leer_huella(pruebas::disco(), plantillas() / "AK.png"), capturar(*pantalla, FULL_HD));
  EXPECT_NEAR(d.detectar().puntuacion, 1.0, 1e-9);
  EXPECT_EQ(d.detectar().nombre, "AK");

  // The HUD over a darker, flatter background and over a lighter, harsher one.
  for (auto [brillo, contraste] : {std::pair{-50.0, 0.5}, {30.0, 1.2}}) {
    pantalla->pegar(FULL_HD.izquierda, FULL_HD.arriba,
                    cuadro(FULL_HD.ancho, FULL_HD.alto, 7, brillo, contraste));
    const auto r = d.detectar();
    EXPECT_EQ(r.nombre, "M4") << brillo;
    EXPECT_GT(r.puntuacion, 0.99) << brillo;
  }
  // A picture no template knows: silent, with its low score.
  pantalla->pegar(FULL_HD.izquierda, FULL_HD.arriba, cuadro(FULL_HD.ancho, FULL_HD.alto, 9));
  const auto r = d.detectar();
  EXPECT_EQ(r.nombre, std::nullopt);
  EXPECT_LT(r.puntuacion, 0.8);
}

TEST_F(ConPantalla, EmpateLoGanaElArchivoQueOrdenaPrimero) {
  pantalla->pegar(FULL_HD.izquierda, FULL_HD.arriba, cuadro(FULL_HD.ancho, FULL_HD.alto, 4));
  guardar_plantilla(*pantalla, pruebas::disco(), "b", FULL_HD);
  guardar_plantilla(*pantalla, pruebas::disco(), "A", FULL_HD);
  guardar_plantilla(*pantalla, pruebas::disco(), "c", FULL_HD);
  Detector d(pantalla, pruebas::archivos_reales());
  d.recargar();
  EXPECT_EQ(d.detectar().nombre, "A");
}

TEST_F(ConPantalla, NombreQueSaldriaDeLaCarpetaNoEscribeNada) {
  pantalla->pegar(FULL_HD.izquierda, FULL_HD.arriba, cuadro(FULL_HD.ancho, FULL_HD.alto, 4));
  const std::vector<std::string> nombres = {
      "", ".", "..", "a/b", "../M4", "/tmp/M4", "a\\b", "C:M4", "c:", std::string("M4\0x", 4)};
  for (const auto& nombre : nombres) {
    try {
      guardar_plantilla(*pantalla, pruebas::disco(), nombre, FULL_HD);
      ADD_FAILURE() << "accepted «" << nombre << "»";
    } catch (const ErrorPlantilla& e) {
      EXPECT_EQ(e.code(), std::errc::invalid_argument) << nombre;
      EXPECT_THAT(e.what(), HasSubstr("no vale como nombre de plantilla")) << nombre;
    }
  }
  EXPECT_EQ(pantalla->capturas(), 0) << "refused before grabbing";
  EXPECT_THAT(archivos(), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(carpeta.raiz / "M4.png"));
  EXPECT_FALSE(fs::exists(carpeta.raiz / "profiles" / "M4.png"));
  // Dots and a colon elsewhere are ordinary names.
  EXPECT_EQ(guardar_plantilla(*pantalla, pruebas::disco(), "M4.A1", FULL_HD).filename(), "M4.A1.png");
#ifndef _WIN32
  EXPECT_EQ(guardar_plantilla(*pantalla, pruebas::disco(), "AK:47", FULL_HD).filename(), "AK:47.png");
#else
  // What Windows file names cannot be is refused there, nothing written: a colon would have made
  // an alternate stream of a file "AK", a device name no file at all.
  const auto antes = pantalla->capturas();
  for (const std::string nombre : {"AK:47", "¿M4?", "con", "Nul.b", "COM3", "lpt9 "}) {
    try {
      guardar_plantilla(*pantalla, pruebas::disco(), nombre, FULL_HD);
      ADD_FAILURE() << "accepted «" << nombre << "»";
    } catch (const ErrorPlantilla& e) {
      EXPECT_EQ(e.code(), std::errc::invalid_argument) << nombre;
      EXPECT_THAT(e.what(), HasSubstr("no vale como nombre de plantilla")) << nombre;
    }
  }
  EXPECT_EQ(pantalla->capturas(), antes);
  EXPECT_FALSE(fs::exists(carpeta_plantillas(pruebas::disco()) / "AK"));
  EXPECT_EQ(guardar_plantilla(*pantalla, pruebas::disco(), "COM10", FULL_HD).filename(), "COM10.png");
#endif
}

TEST_F(ConPantalla, FalloDeCaptura) {
  // The grab itself: SinPantalla with the Part's wording and the system's text.
  pantalla->fallar("BadMatch");
  try {
    capturar(*pantalla, FULL_HD);
    ADD_FAILURE() << "no error";
  } catch (const SinPantalla& e) {
    EXPECT_STREQ(e.what(), "no se pudo capturar la pantalla: BadMatch");
  }
  Detector d(pantalla, pruebas::archivos_reales(), "Full HD", 0.8, {{"M4", bloques(1)}});
  EXPECT_THROW(d.detectar(), SinPantalla);

  // Saving a template: a system error whose text is the failure's own, and nothing written.
  try {
    guardar_plantilla(*pantalla, pruebas::disco(), "M4", FULL_HD);
    ADD_FAILURE() << "no error";
  } catch (const ErrorPlantilla& e) {
    EXPECT_EQ(e.code(), std::errc::io_error);
    EXPECT_STREQ(e.what(), "BadMatch");
  }
  EXPECT_THAT(archivos(), ::testing::IsEmpty());

  // A rectangle leaving the screen, or an empty one.
  pantalla->fallar(std::nullopt);
  for (Region fuera : {Region{1900, 1000, 327, 81}, Region{-1, 0, 10, 10}, Region{0, 0, 0, 10},
                       Region{2000000000, 0, 2000000000, 10}}) {
    EXPECT_THROW(capturar(*pantalla, fuera), SinPantalla);
  }
  try {
    capturar(*pantalla, {1900, 1000, 327, 81});
  } catch (const SinPantalla& e) {
    EXPECT_THAT(e.what(), StartsWith("no se pudo capturar la pantalla: "));
    EXPECT_THAT(e.what(), HasSubstr("1920 x 1080"));
  }
}

TEST_F(ConPantalla, CargaPngEnCualquierLetraOrdenadoYSaltaLoIlegible) {
  pantalla->pegar(0, 0, cuadro(200, 60, 5));
  for (const char* n : {"b", "a", "C", "d"}) guardar_plantilla(*pantalla, pruebas::disco(), n, {0, 0, 200, 60});
  fs::rename(plantillas() / "b.png", plantillas() / "b.PNG");
  fs::rename(plantillas() / "C.png", plantillas() / "C.Png");
  escribir("roto.png", "esto no es una imagen");
  escribir("vacio.png", "");
  escribir("notas.txt", "no es .png");
  fs::create_directory(plantillas() / "carpeta.png");
  fs::copy_file(plantillas() / "d.png", plantillas() / "d.png.bak");

  ::testing::internal::CaptureStdout();
  const TablaPlantillas tabla = cargar_plantillas(pruebas::disco());
  const std::string salida = ::testing::internal::GetCapturedStdout();

  std::vector<std::string> nombres;
  for (const auto& p : tabla) nombres.push_back(p.nombre);
  EXPECT_EQ(nombres, (std::vector<std::string>{"a", "b", "C", "d"}));
  for (const auto& p : tabla) EXPECT_EQ(p.huella, tabla.front().huella);
  EXPECT_THAT(salida,
              HasSubstr("AVISO: no se pudo leer la plantilla roto.png (no es una imagen)\n"));
  EXPECT_THAT(salida, HasSubstr("AVISO: no se pudo leer la plantilla vacio.png ("));
  EXPECT_THAT(salida, HasSubstr("AVISO: no se pudo leer la plantilla carpeta.png ("));
  EXPECT_THAT(salida, ::testing::Not(HasSubstr("notas"))) << salida;
}

}  // namespace
}  // namespace quorrel::vision
