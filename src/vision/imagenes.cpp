// Images through OpenCV: the fingerprint's grey conversion and resize, reading picture files and
// writing PNG.

#include "vision/imagenes.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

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

std::string texto_errno(int e) { return std::generic_category().message(e); }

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

Huella leer_huella(const std::filesystem::path& ruta, const std::optional<Region>& recorte) {
  std::error_code ec;
  if (std::filesystem::is_directory(ruta, ec)) {
    throw std::runtime_error(std::make_error_code(std::errc::is_a_directory).message());
  }
  std::ifstream in(ruta, std::ios::binary);
  if (!in) throw std::runtime_error(texto_errno(errno));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error(texto_errno(errno));
  if (bytes.empty()) throw std::runtime_error("el archivo está vacío");
  sin_hilos_de_opencv();
  cv::Mat imagen;
  try {
    imagen = cv::imdecode(bytes, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception& e) {
    throw std::runtime_error("no es una imagen: " + e.err);
  }
  if (imagen.empty()) throw std::runtime_error("no es una imagen");
  if (recorte) {
    const auto& r = *recorte;
    if (r.ancho <= 0 || r.alto <= 0 || r.izquierda < 0 || r.arriba < 0 ||
        static_cast<long long>(r.izquierda) + r.ancho > imagen.cols ||
        static_cast<long long>(r.arriba) + r.alto > imagen.rows) {
      throw std::runtime_error("el rectángulo (" + std::to_string(r.izquierda) + ", " +
                               std::to_string(r.arriba) + ", " + std::to_string(r.ancho) + " x " +
                               std::to_string(r.alto) + ") se sale de la imagen de " +
                               std::to_string(imagen.cols) + " x " + std::to_string(imagen.rows));
    }
    imagen = imagen(cv::Rect(r.izquierda, r.arriba, r.ancho, r.alto));
  }
  return reducir({imagen.ptr<std::uint8_t>(0), imagen.cols, imagen.rows, imagen.step[0], 3});
}

namespace interno {

std::string codificar_png(const plataforma::ImagenPantalla& imagen) {
  sin_hilos_de_opencv();
  const cv::Mat bgrx(imagen.alto, imagen.ancho, CV_8UC4,
                     const_cast<std::uint8_t*>(imagen.bgrx.data()), imagen.paso());
  cv::Mat bgr;
  cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
  std::vector<std::uint8_t> png;
  if (!cv::imencode(".png", bgr, png))
    throw std::runtime_error("no se pudo codificar la imagen PNG");
  return std::string(png.begin(), png.end());
}

}  // namespace interno

}  // namespace quorrel::vision
