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
  for (char c : nombre) {
    const auto u = static_cast<unsigned char>(c);
    if (c == comilla || c == '\\') {
      s += '\\';
      s += c;
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c == '\t') {
      s += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char HEX[] = "0123456789abcdef";
      s += "\\x";
      s += HEX[u >> 4];
      s += HEX[u & 0x0F];
    } else {
      s += c;
    }
  }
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

}  // namespace quorrel
