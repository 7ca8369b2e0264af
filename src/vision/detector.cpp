#include "vision/detector.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorrel::vision {

std::optional<Region> region_de(std::string_view clave) {
  for (const auto& r : REGIONES) {
    if (r.clave == clave) return r.region;
  }
  return std::nullopt;
}

Huella capturar(plataforma::Pantalla& pantalla, const Region& region) {
  // One buffer per thread, reused while the rectangle keeps its size: the recognition worker
  // looks at the same spot twice a second for as long as the engine runs.
  thread_local plataforma::ImagenPantalla copia;
  pantalla.copiar(region, copia);
  return reducir(VistaImagen::de(copia));
}

double parecido(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t n = a.size();
  if (n == 0 || b.size() != n) return 0.0;
  // The sums in whole numbers, exact and in one pass. With da = a - mean(a), db = b - mean(b):
  // sum(da * db) = (n * sum(ab) - sum(a) * sum(b)) / n, and likewise for the variance sums, so
  // the common factor 1 / n cancels out of the correlation. For a fingerprint's 3584 bytes every
  // product below stays under 2^53 and is exact in double as well.
  std::uint64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  // In blocks whose sums fit 32 bits (65536 * 255 * 255 < 2^32), which the compiler vectorises.
  for (std::size_t desde = 0; desde < n; desde += 65536) {
    const std::size_t hasta = std::min(n, desde + 65536);
    std::uint32_t ba = 0, bb = 0, baa = 0, bbb = 0, bab = 0;
    for (std::size_t i = desde; i < hasta; ++i) {
      const std::uint32_t x = a[i], y = b[i];
      ba += x;
      bb += y;
      baa += x * x;
      bbb += y * y;
      bab += x * y;
    }
    sa += ba;
    sb += bb;
    saa += baa;
    sbb += bbb;
    sab += bab;
  }
  const double nn = static_cast<double>(n);
  const double cov =
      nn * static_cast<double>(sab) - static_cast<double>(sa) * static_cast<double>(sb);
  const double var_a =
      nn * static_cast<double>(saa) - static_cast<double>(sa) * static_cast<double>(sa);
  const double var_b =
      nn * static_cast<double>(sbb) - static_cast<double>(sb) * static_cast<double>(sb);
  // A flat image has no shape: two flat ones are alike whatever their grey, a flat one and a
  // textured one are not. (Exactly 0 for a flat image, since the sums are exact.)
  if (var_a <= 0.0 || var_b <= 0.0) return var_a <= 0.0 && var_b <= 0.0 ? 1.0 : 0.0;
  // Clipped at both ends: an inverted image counts as nothing alike, and rounding must not lift
  // an image against itself past 1.
  return std::clamp(cov / std::sqrt(var_a * var_b), 0.0, 1.0);
}

Detector::Detector(std::shared_ptr<plataforma::Pantalla> pantalla,
                   std::shared_ptr<plataforma::Archivos> archivos, std::string resolucion,
                   double minimo, TablaPlantillas plantillas)
    : _pantalla(std::move(pantalla)),
      _archivos(std::move(archivos)),
      _resolucion(std::move(resolucion)),
      _plantillas(std::make_shared<const TablaPlantillas>(std::move(plantillas))),
      _minimo(minimo) {}

std::string Detector::resolucion() const {
  Cerrojo lock(_m);
  return _resolucion;
}

void Detector::set_resolucion(std::string resolucion) {
  Cerrojo lock(_m);
  _resolucion = std::move(resolucion);
}

std::shared_ptr<const TablaPlantillas> Detector::plantillas() const {
  Cerrojo lock(_m);
  return _plantillas;
}

std::vector<std::string> Detector::nombres() const {
  const auto tabla = plantillas();
  std::vector<std::string> r;
  r.reserve(tabla->size());
  for (const auto& p : *tabla) r.push_back(p.nombre);
  std::sort(r.begin(), r.end());
  return r;
}

void Detector::set_plantillas(TablaPlantillas plantillas) {
  auto nueva = std::make_shared<const TablaPlantillas>(std::move(plantillas));
  Cerrojo lock(_m);
  _plantillas = std::move(nueva);
}

Region Detector::region() const {
  const auto clave = resolucion();
  return region_de(clave).value_or(*region_de(RESOLUCION_POR_DEFECTO));
}

std::size_t Detector::recargar() {
  // Read off the lock, published whole: a look in progress keeps the table it started with.
  auto nueva = std::make_shared<const TablaPlantillas>(cargar_plantillas(*_archivos));
  const std::size_t n = nueva->size();
  Cerrojo lock(_m);
  _plantillas = std::move(nueva);
  return n;
}

Reconocimiento Detector::comparar_con(const TablaPlantillas& tabla, double minimo,
                                      std::span<const std::uint8_t> huella) {
  const Plantilla* mejor = nullptr;
  double puntuacion = 0.0;
  for (const auto& p : tabla) {
    const double s = parecido(huella, p.huella);
    // Strictly greater: on a tie the template that comes first in the table keeps the answer.
    if (s > puntuacion) {
      puntuacion = s;
      mejor = &p;
    }
  }
  if (mejor == nullptr || puntuacion < minimo) return {std::nullopt, puntuacion};
  return {mejor->nombre, puntuacion};
}

Reconocimiento Detector::comparar(std::span<const std::uint8_t> huella) const {
  return comparar_con(*plantillas(), _minimo, huella);
}

Reconocimiento Detector::detectar() const {
  const auto tabla = plantillas();
  if (tabla->empty()) return {std::nullopt, 0.0};
  return comparar_con(*tabla, _minimo, capturar(*_pantalla, region()));
}

}  // namespace quorrel::vision
