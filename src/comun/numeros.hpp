#pragma once
// Rounding and number text shared by the conversions and the records shown to the user.

#include <string>

namespace quorrel {

// Nearest integer, exact halves to the even neighbour.
double redondear_par(double x);

// Rounded to `decimales` decimals on the exact binary value, exact halves to even.
double redondear(double x, int decimales);

// Shortest text that reads back as exactly `x` (for example "0.1", "1e-07", "2").
std::string texto_corto(double x);

}  // namespace quorrel
