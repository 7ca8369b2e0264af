// The fingerprint's grey conversion and bicubic resize, and reading a picture file through the
// file seam.
//
// The resize gives, byte for byte, what OpenCV 4's `resize` with INTER_CUBIC gives for an 8-bit
// grey picture (the templates saved by earlier versions were reduced that way, and the program
// on every system must give the same bytes):
//   - a destination position d maps to the source position f = (d + 0.5) * s - 0.5, computed in
//     double with s = 1 / (destination / source) and then rounded to float; its whole part is
//     the second of the four taps, its fraction t gives the weights;
//   - the weights are Keys' cubic with a = -0.75, in float, the fourth being 1 minus the other
//     three, each then scaled by 2048 and rounded to a 16-bit integer;
//   - taps outside the picture repeat its edge;
//   - rows first, in integers (source byte x weight, summed); then the four row sums of each
//     column in float: s0 b0 + (s1 b1 + (s2 b2 + s3 b3)), each b the weight / 2048^2, rounded
//     to the nearest whole value (halves to even) and clamped to 0..255.
// The float steps are single roundings in that order; the file is built without contraction
// into fused multiply-adds, which would round differently.

#include "vision/imagenes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "plataforma/archivos.hpp"
#include "vision/detector.hpp"

namespace quorrel::vision {

namespace {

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

// The four taps of each destination position along one axis: the first source index (it may lie
// before the picture or, with the others, past it) and the four weights in 1/2048.
struct Vecinos {
  std::vector<int> primero;
  std::vector<std::array<std::int16_t, 4>> pesos;
};

Vecinos vecinos(int origen, int destino) {
  Vecinos t;
  t.primero.resize(static_cast<std::size_t>(destino));
  t.pesos.resize(static_cast<std::size_t>(destino));
  const double escala = 1.0 / (static_cast<double>(destino) / origen);
  constexpr float A = -0.75f;
  for (int d = 0; d < destino; ++d) {
    float f = static_cast<float>((d + 0.5) * escala - 0.5);
    const int entero = static_cast<int>(std::floor(f));
    f -= static_cast<float>(entero);
    float c[4];
    c[0] = ((A * (f + 1) - 5 * A) * (f + 1) + 8 * A) * (f + 1) - 4 * A;
    c[1] = ((A + 2) * f - (A + 3)) * f * f + 1;
    c[2] = ((A + 2) * (1 - f) - (A + 3)) * (1 - f) * (1 - f) + 1;
    c[3] = 1.f - c[0] - c[1] - c[2];
    const auto i = static_cast<std::size_t>(d);
    t.primero[i] = entero - 1;
    for (std::size_t k = 0; k < 4; ++k) {
      const long v = std::lrint(c[k] * 2048.f);
      t.pesos[i][k] = static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L));
    }
  }
  return t;
}

// To the nearest whole value, halves to even, as the processor rounds in its default mode:
// adding and taking away 1.5 x 2^23 leaves no fraction bits. Exact for |v| < 2^22 (the sums here
// stay within a few hundred); unlike nearbyint it needs no library call, so the loop vectorises.
inline float redondear(float v) {
  constexpr float MAGIA = 12582912.f;
  return (v + MAGIA) - MAGIA;
}

// The picture `v` resized to TAM. Only the source rows that some tap reaches are turned grey
// and summed along the row, each once, however many destination rows share it.
Huella redimensionar(const VistaImagen& v) {
  constexpr int AD = TAM.ancho, HD = TAM.alto;
  constexpr auto ADZ = static_cast<std::size_t>(AD);
  const auto ancho = static_cast<std::size_t>(v.ancho);
  std::vector<std::uint8_t> gris_fila(v.canales == 1 ? 0 : ancho);
  auto fila_gris = [&](int y) -> const std::uint8_t* {
    const std::uint8_t* p = v.datos + static_cast<std::size_t>(y) * v.paso;
    if (v.canales == 1) return p;
    if (v.canales == 3) {
      fila_a_gris<3>(p, gris_fila.data(), v.ancho);
    } else {
      fila_a_gris<4>(p, gris_fila.data(), v.ancho);
    }
    return gris_fila.data();
  };

  Huella salida(ADZ * HD);
  if (v.ancho == AD && v.alto == HD) {
    for (int y = 0; y < HD; ++y) {
      std::copy_n(fila_gris(y), AD, salida.begin() + static_cast<std::ptrdiff_t>(y) * AD);
    }
    return salida;
  }
  const Vecinos tx = vecinos(v.ancho, AD), ty = vecinos(v.alto, HD);
  // Each column's source indices, edge repeated, and weights, worked out once for every row.
  std::array<std::array<int, 4>, ADZ> indices{};
  std::array<std::array<int, 4>, ADZ> pesos{};
  for (std::size_t x = 0; x < ADZ; ++x) {
    for (std::size_t j = 0; j < 4; ++j) {
      indices[x][j] = std::clamp(tx.primero[x] + static_cast<int>(j), 0, v.ancho - 1);
      pesos[x][j] = tx.pesos[x][j];
    }
  }
  // The row sums of every source row reached, in the order first reached.
  std::vector<int> hueco(static_cast<std::size_t>(v.alto), -1);
  std::vector<std::array<int, ADZ>> sumas;
  sumas.reserve(std::min<std::size_t>(static_cast<std::size_t>(v.alto), 4 * HD));
  auto sumas_de = [&](int sy) -> const std::array<int, ADZ>& {
    int& h = hueco[static_cast<std::size_t>(sy)];
    if (h < 0) {
      h = static_cast<int>(sumas.size());
      auto& d = sumas.emplace_back();
      const std::uint8_t* fila = fila_gris(sy);
      for (std::size_t x = 0; x < ADZ; ++x) {
        const auto& c = indices[x];
        const auto& p = pesos[x];
        d[x] = fila[c[0]] * p[0] + fila[c[1]] * p[1] + fila[c[2]] * p[2] + fila[c[3]] * p[3];
      }
    }
    return sumas[static_cast<std::size_t>(h)];
  };

  constexpr float UNIDAD = 1.f / (2048 * 2048);
  for (std::size_t y = 0; y < static_cast<std::size_t>(HD); ++y) {
    const int primera = ty.primero[y];
    const auto& s0 = sumas_de(std::clamp(primera, 0, v.alto - 1));
    const auto& s1 = sumas_de(std::clamp(primera + 1, 0, v.alto - 1));
    const auto& s2 = sumas_de(std::clamp(primera + 2, 0, v.alto - 1));
    const auto& s3 = sumas_de(std::clamp(primera + 3, 0, v.alto - 1));
    const float b0 = static_cast<float>(ty.pesos[y][0]) * UNIDAD;
    const float b1 = static_cast<float>(ty.pesos[y][1]) * UNIDAD;
    const float b2 = static_cast<float>(ty.pesos[y][2]) * UNIDAD;
    const float b3 = static_cast<float>(ty.pesos[y][3]) * UNIDAD;
    std::uint8_t* q = salida.data() + y * ADZ;
    for (std::size_t x = 0; x < ADZ; ++x) {
      const float r = static_cast<float>(s0[x]) * b0 +
                      (static_cast<float>(s1[x]) * b1 +
                       (static_cast<float>(s2[x]) * b2 + static_cast<float>(s3[x]) * b3));
      q[x] = static_cast<std::uint8_t>(std::clamp(redondear(r), 0.f, 255.f));
    }
  }
  return salida;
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
  return redimensionar(v);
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
