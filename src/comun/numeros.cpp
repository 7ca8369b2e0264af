#include "comun/numeros.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quorrel {

double redondear_par(double x) { return std::nearbyint(x); }

double redondear(double x, int decimales) {
  if (!std::isfinite(x)) return x;
  char buf[512];
  // %.*f formats the exact binary value, so a tie here is a real tie and goes to even.
  std::snprintf(buf, sizeof buf, "%.*f", decimales, x);
  return std::strtod(buf, nullptr);
}

namespace {

constexpr double INT_MIN_REAL = static_cast<double>(std::numeric_limits<int>::min());
constexpr double INT_MAX_REAL = static_cast<double>(std::numeric_limits<int>::max());

double aplicar(double x, Redondeo regla) {
  return regla == Redondeo::al_par ? redondear_par(x) : std::trunc(x);
}

}  // namespace

std::optional<int> a_entero(double x, Redondeo regla) {
  const double r = aplicar(x, regla);
  if (!std::isfinite(r) || r < INT_MIN_REAL || r > INT_MAX_REAL) return std::nullopt;
  return static_cast<int>(r);
}

std::optional<int> a_entero_sujeto(double x, Redondeo regla) {
  if (!std::isfinite(x)) return std::nullopt;
  return static_cast<int>(std::clamp(aplicar(x, regla), INT_MIN_REAL, INT_MAX_REAL));
}

std::string texto_corto(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

}  // namespace quorrel
