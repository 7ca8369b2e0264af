#include "comun/escapar.hpp"

namespace quorrel {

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
