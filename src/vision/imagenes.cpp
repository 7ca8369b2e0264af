// The fingerprint's grey conversion and resize (through OpenCV's core and imgproc), and reading a
// picture file through the file seam.

#include "vision/imagenes.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "plataforma/archivos.hpp"
#include "vision/detector.hpp"

namespace quorrel::vision {

namespace {

// The images are small (a HUD rectangle, a 128 x 28 fingerprint): spreading one over OpenCV's
// worker threads costs more than it saves, and the cores belong to the game.
void sin_hilos_de_opencv() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] { cv::setNumThreads(0); });
}

// BT.601 luma rounded to the nearest whole value, exact halves to the even neighbour, in integers
// so that no weight is approximated. Without branches, so that the row loops vectorise.
inline std::uint8_t gris(std::uint32_t b, std::uint32_t g, std::uint32_t r) {
  const std::uint32_t s = 299 * r + 587 * g + 114 * b;
  const std::uint32_t q = s / 1000;
  const std::uint32_t resto = s - q * 1000;
  return static_cast<std::uint8_t>(q + ((resto > 500) | ((resto == 500) & q)));
}

// One row of `C`-byte pixels (blue, green, red first) to grey.
template <int C>
void fila_a_gris(const std::uint8_t* p, std::uint8_t* q, int ancho) {
  for (int x = 0; x < ancho; ++x) q[x] = gris(p[C * x], p[C * x + 1], p[C * x + 2]);
}

}  // namespace

VistaImagen VistaImagen::de(const plataforma::ImagenPantalla& imagen) {
  return {imagen.bgrx.data(), imagen.ancho, imagen.alto, imagen.paso(), 4};
}

Huella reducir(const VistaImagen& v) {
  if (v.datos == nullptr || v.ancho <= 0 || v.alto <= 0) {
    throw std::invalid_argument("reducir: la imagen está vacía");
  }
  if (v.canales != 1 && v.canales != 3 && v.canales != 4) {
    throw std::invalid_argument("reducir: " + std::to_string(v.canales) + " canales por píxel");
  }
  if (v.paso < static_cast<std::size_t>(v.ancho) * static_cast<std::size_t>(v.canales)) {
    throw std::invalid_argument("reducir: filas más cortas que la imagen");
  }
  sin_hilos_de_opencv();
  cv::Mat grises(v.alto, v.ancho, CV_8UC1);
  for (int y = 0; y < v.alto; ++y) {
    const std::uint8_t* p = v.datos + static_cast<std::size_t>(y) * v.paso;
    auto* q = grises.ptr<std::uint8_t>(y);
    if (v.canales == 1) {
      std::copy(p, p + v.ancho, q);
    } else if (v.canales == 3) {
      fila_a_gris<3>(p, q, v.ancho);
    } else {
      fila_a_gris<4>(p, q, v.ancho);
    }
  }
  cv::Mat chica;
  cv::resize(grises, chica, cv::Size(TAM.ancho, TAM.alto), 0, 0, cv::INTER_CUBIC);
  return Huella(chica.datastart, chica.dataend);
}

Huella leer_huella(plataforma::Archivos& archivos, const std::filesystem::path& ruta,
                   const std::optional<Region>& recorte, TipoImagen tipo) {
  // A pipe or a device would never end (or never begin); a folder has no bytes to read.
  switch (archivos.tipo(ruta)) {
    case plataforma::TipoEntrada::archivo:
      break;
    case plataforma::TipoEntrada::carpeta:
      throw std::runtime_error("es una carpeta, no un archivo");
    case plataforma::TipoEntrada::ninguna:
      throw std::runtime_error(std::make_error_code(std::errc::no_such_file_or_directory).message());
    default:
      throw std::runtime_error("no es un archivo normal");
  }
  std::string bytes;
  try {
    bytes = archivos.leer(ruta);
  } catch (const std::system_error& e) {
    // The system's own text ("No such file or directory"), without the call's name.
    throw std::runtime_error(e.code().message());
  }
  return huella_de_png(bytes, tipo, recorte);
}

}  // namespace quorrel::vision
