#include "comun/numeros.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorrel {

double redondear_par(double x) { return std::nearbyint(x); }

double redondear(double x, int decimales) {
  if (!std::isfinite(x)) return x;
  char buf[512];
  // %.*f formats the exact binary value, so a tie here is a real tie and goes to even.
  std::snprintf(buf, sizeof buf, "%.*f", decimales, x);
  return std::strtod(buf, nullptr);
}

std::string texto_corto(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

}  // namespace quorrel
