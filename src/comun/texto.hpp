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

// Text that came from outside (a file, a line of input, a device) shown inside a message: valid
// UTF-8 stays as it is, anything that would garble a terminal or a log line is escaped, so that a
// message is always one line of valid UTF-8 whatever bytes it quotes.
// Escapes line breaks and tabs as \n, \r and \t, other control characters (C0, DEL and C1) and
// every byte that is not part of valid UTF-8 as \xNN. Backslashes are left alone, so a text that
// was escaped already passes unchanged.
std::string texto_visible(std::string_view texto);

// Whether `texto` is all valid UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool utf8_valido(std::string_view texto);

// The same, appended to `out`; `tambien` lists extra ASCII characters to escape with a backslash
// (a quote that delimits the text, or the backslash itself).
void anadir_visible(std::string& out, std::string_view texto, std::string_view tambien = {});

// A name quoted as the warnings show lists of names: 'nombre' (double quotes when the name holds a
// single quote and no double quote), escaped as texto_visible escapes, and its quote and
// backslashes escaped with a backslash.
std::string entre_comillas(std::string_view nombre);
// Names as a bracketed list: ['a', 'b'].
std::string lista_entre_comillas(const std::vector<std::string>& nombres);

}  // namespace quorrel
