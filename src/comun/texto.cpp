#include "comun/texto.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quorrel {

std::string_view recortar(std::string_view s) {
  while (!s.empty() && es_blanco(s.front())) s.remove_prefix(1);
  while (!s.empty() && es_blanco(s.back())) s.remove_suffix(1);
  return s;
}

std::string mayusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

std::string primeros_caracteres(std::string_view texto, std::size_t n) {
  std::size_t contados = 0;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) {  // a lead byte starts a code point
      if (contados == n) return std::string(texto.substr(0, i));
      ++contados;
    }
  }
  return std::string(texto);
}

std::optional<double> real_de_texto(std::string_view s) {
  s = recortar(s);
  const bool con_mas = !s.empty() && s.front() == '+';
  if (con_mas) s.remove_prefix(1);
  if (s.empty() || (con_mas && s.front() == '-')) return std::nullopt;
  double x = 0.0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), x, std::chars_format::general);
  if (ec != std::errc() || fin != s.data() + s.size() || !std::isfinite(x)) return std::nullopt;
  return x;
}

std::string entre_comillas(std::string_view nombre) {
  const bool simple =
      nombre.find('\'') == std::string_view::npos || nombre.find('"') != std::string_view::npos;
  const char comilla = simple ? '\'' : '"';
  std::string s(1, comilla);
  const char especiales[] = {comilla, '\\'};
  anadir_visible(s, nombre, std::string_view(especiales, 2));
  s += comilla;
  return s;
}

std::string lista_entre_comillas(const std::vector<std::string>& nombres) {
  std::string s = "[";
  for (std::size_t i = 0; i < nombres.size(); ++i) {
    if (i) s += ", ";
    s += entre_comillas(nombres[i]);
  }
  return s + "]";
}

// ---- Outside text inside messages ----


namespace {

void hex(std::string& out, unsigned char b) {
  static constexpr char DIGITOS[] = "0123456789abcdef";
  out += "\\x";
  out += DIGITOS[b >> 4];
  out += DIGITOS[b & 0x0F];
}

// Length of the valid UTF-8 sequence starting at `i` (1 to 4), or 0 when the byte there does not
// start one: overlong forms, surrogates and code points above U+10FFFF count as invalid.
std::size_t largo_utf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  unsigned char min = 0x80, max = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) min = 0xA0;
    if (b0 == 0xED) max = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) min = 0x90;
    if (b0 == 0xF4) max = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char lo = k == 1 ? min : 0x80;
    const unsigned char hi = k == 1 ? max : 0xBF;
    if (b < lo || b > hi) return 0;
  }
  return n;
}

}  // namespace

bool utf8_valido(std::string_view texto) {
  for (std::size_t i = 0; i < texto.size();) {
    if (static_cast<unsigned char>(texto[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = largo_utf8(texto, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void anadir_visible(std::string& out, std::string_view texto, std::string_view tambien) {
  out.reserve(out.size() + texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const auto c = static_cast<unsigned char>(texto[i]);
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        hex(out, c);
      } else {
        if (tambien.find(static_cast<char>(c)) != std::string_view::npos) out += '\\';
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const std::size_t n = largo_utf8(texto, i);
    if (n == 0) {
      hex(out, c);
      ++i;
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(texto[i + 1]) < 0xA0) {
      // C1 control characters: as invisible and as disruptive as the C0 ones.
      hex(out, c);
      hex(out, static_cast<unsigned char>(texto[i + 1]));
      i += 2;
    } else {
      out.append(texto.substr(i, n));
      i += n;
    }
  }
}

std::string texto_visible(std::string_view texto) {
  std::string out;
  anadir_visible(out, texto);
  return out;
}

}  // namespace quorrel
