#pragma once
// Paths from and to UTF-8 text, the one way to cross between them. A path built from a
// std::string reads it in the system's narrow encoding, which on Windows is the local code page
// rather than UTF-8 ("Ñandú.png" would become "ÃandÃº.png"); through char8_t it is always UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace quorrel {

inline std::filesystem::path ruta_utf8(std::string_view texto) {
  return std::filesystem::path(std::u8string(texto.begin(), texto.end()));
}

inline std::string texto_ruta(const std::filesystem::path& ruta) {
  const std::u8string s = ruta.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace quorrel
