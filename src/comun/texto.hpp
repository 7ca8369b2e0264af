#pragma once
// Text helpers shared by the loaders, the warnings and the command-line clients.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel {

// Blank as the C locale has it: space, tab, newline, carriage return, form feed, vertical tab.
constexpr bool es_blanco(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// `s` without leading and trailing blanks.
std::string_view recortar(std::string_view s);

// ASCII letters in upper case; every other byte as it is.
std::string mayusculas(std::string_view s);

// The first `n` code points of UTF-8 text, never cutting a character in two.
std::string primeros_caracteres(std::string_view texto, std::size_t n);

// A finite real from a text such as " 0.5", "+2", "1e-3" (blanks around it allowed, one sign at
// most). Texts for infinity or not-a-number are refused: they cannot be written back as JSON.
std::optional<double> real_de_texto(std::string_view s);

// A name quoted as the warnings show lists of names: 'nombre' (double quotes when the name holds a
// single quote and no double quote), with control characters escaped.
std::string entre_comillas(std::string_view nombre);
// Names as a bracketed list: ['a', 'b'].
std::string lista_entre_comillas(const std::vector<std::string>& nombres);

}  // namespace quorrel
