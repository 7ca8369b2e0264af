#include "ajustes/modelos_yolo.hpp"

#include <algorithm>

namespace quorrel {

namespace {

template <std::size_t N>
std::optional<ZonaModelo> buscar(const std::array<ModeloConocido, N>& tabla, std::string_view ruta) {
  for (const auto& m : tabla) {
    if (m.ruta == ruta) return m.zona;
  }
  return std::nullopt;
}

}  // namespace

std::string ruta_modelo_normalizada(std::string_view ruta) {
  std::string s(ruta);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::optional<ZonaModelo> zona_del_modelo(std::string_view ruta) {
  return buscar(MODELOS_CON_ZONA, ruta_modelo_normalizada(ruta));
}

std::optional<ZonaModelo> zona_del_modelo_motor(std::string_view ruta) {
  auto normal = ruta_modelo_normalizada(ruta);
  if (auto zona = buscar(MODELOS_CON_ZONA, normal)) return zona;
  return buscar(MODELOS_YOLO, normal);
}

}  // namespace quorrel
