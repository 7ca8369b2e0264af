#pragma once
// Grey pictures drawn without any library, for checking the fingerprint's resize: speckle (every
// weight matters), hard black and white bars (the cubic's overshoot is clamped) and a wrapping
// ramp (a 255 -> 0 step inside smooth ground), at the display rectangles' sizes, at the
// fingerprint's own size and at sizes that enlarge or squash one axis.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorrel::prueba {

enum class Patron { motas, barras, rampa };

struct TamPatron {
  int ancho, alto;
};

inline constexpr TamPatron TAMS_PATRON[] = {{327, 81}, {515, 110}, {680, 175}, {128, 28}, {1, 1},
                                            {2, 3},    {64, 14},   {1000, 5},  {5, 300},  {129, 29}};

inline std::vector<std::uint8_t> dibujar_patron(Patron p, int ancho, int alto) {
  std::vector<std::uint8_t> g(static_cast<std::size_t>(ancho) * static_cast<std::size_t>(alto));
  std::uint32_t ruido = 2463534242u;
  for (int y = 0; y < alto; ++y) {
    for (int x = 0; x < ancho; ++x) {
      ruido = ruido * 1664525u + 1013904223u;
      std::uint32_t v = 0;
      switch (p) {
        case Patron::motas: v = ruido >> 24; break;
        case Patron::barras: v = ((x / 3 + y / 2) % 2) * 255u; break;
        case Patron::rampa: v = static_cast<std::uint32_t>(x * 7 + y * 13) % 256u; break;
      }
      g[static_cast<std::size_t>(y) * static_cast<std::size_t>(ancho) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(v);
    }
  }
  return g;
}

// FNV-1a over the bytes: a short, stable name for one fingerprint.
inline std::uint64_t fnv1a(const std::vector<std::uint8_t>& b) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t c : b) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace quorrel::prueba
