#pragma once
// Rounding and number text shared by the conversions and the records shown to the user.

#include <optional>
#include <string>

namespace quorrel {

// Nearest integer, exact halves to the even neighbour.
double redondear_par(double x);

// Rounded to `decimales` decimals on the exact binary value, exact halves to even.
double redondear(double x, int decimales);

// How a real becomes an integer: the settings round to the even neighbour on exact halves, the
// weapon file's burst count is truncated toward zero.
enum class Redondeo { al_par, hacia_cero };

// `x` as an int by `regla`; absent when it is not finite or falls outside the range of int.
std::optional<int> a_entero(double x, Redondeo regla);
// The same, held to the range of int instead; absent only when `x` is not finite.
std::optional<int> a_entero_sujeto(double x, Redondeo regla);

// Shortest text that reads back as exactly `x` (for example "0.1", "1e-07", "2").
std::string texto_corto(double x);

}  // namespace quorrel
