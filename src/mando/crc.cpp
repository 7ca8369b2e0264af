#include "mando/crc.hpp"

#include <array>

namespace quorrel {

namespace {

constexpr std::array<std::uint32_t, 256> TABLA = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

std::uint32_t paso(std::uint32_t crc, std::uint8_t byte) {
  return TABLA[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

}  // namespace

std::uint32_t crc32_sony(std::uint8_t semilla, std::span<const std::uint8_t> datos) {
  std::uint32_t crc = paso(0xFFFFFFFFu, semilla);
  for (std::uint8_t b : datos) crc = paso(crc, b);
  return ~crc;
}

bool crc_valido(std::uint8_t semilla, std::span<const std::uint8_t> reporte) {
  if (reporte.size() < 4) return false;
  const std::size_t n = reporte.size() - 4;
  const std::uint32_t leido = static_cast<std::uint32_t>(reporte[n]) |
                              static_cast<std::uint32_t>(reporte[n + 1]) << 8 |
                              static_cast<std::uint32_t>(reporte[n + 2]) << 16 |
                              static_cast<std::uint32_t>(reporte[n + 3]) << 24;
  return crc32_sony(semilla, reporte.first(n)) == leido;
}

void poner_crc(std::uint8_t semilla, std::span<std::uint8_t> reporte) {
  if (reporte.size() < 4) return;
  const std::size_t n = reporte.size() - 4;
  const std::uint32_t crc = crc32_sony(semilla, reporte.first(n));
  for (std::size_t i = 0; i < 4; ++i) reporte[n + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

}  // namespace quorrel
