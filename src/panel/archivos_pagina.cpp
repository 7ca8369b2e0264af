#include "panel/archivos_pagina.hpp"

#include <array>
#include <system_error>
#include <utility>

namespace quorrel::panel {

namespace fs = std::filesystem;

namespace {

// Whether `dentro` lies strictly inside the folder `raiz` (both canonical).
bool bajo(const fs::path& dentro, const fs::path& raiz) {
  auto d = dentro.begin();
  for (auto r = raiz.begin(); r != raiz.end(); ++r, ++d) {
    if (d == dentro.end() || *d != *r) return false;
  }
  return d != dentro.end();
}

}  // namespace

CarpetaPagina::CarpetaPagina(const fs::path& carpeta) {
  std::error_code ec;
  _raiz = fs::canonical(carpeta, ec);
  if (ec || !fs::is_directory(_raiz, ec)) _raiz.clear();
}

std::optional<fs::path> CarpetaPagina::resolver(std::string_view ruta) const {
  if (_raiz.empty() || ruta.empty() || ruta.front() != '/') return std::nullopt;
  if (ruta.find('\0') != std::string_view::npos || ruta.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string rel(ruta.substr(1));
  if (rel.empty() || rel.back() == '/') rel += "index.html";
  const fs::path pedido(rel);
  if (pedido.is_absolute() || pedido.has_root_name()) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(_raiz / pedido, ec);
  if (ec) return std::nullopt;
  if (fs::is_directory(real, ec)) real = fs::canonical(real / "index.html", ec);
  if (ec || !bajo(real, _raiz) || !fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

const char* tipo_de(const fs::path& archivo) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 12> TIPOS = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const std::string ext = archivo.extension().string();
  for (const auto& [e, t] : TIPOS) {
    if (ext == e) return t;
  }
  return "application/octet-stream";
}

}  // namespace quorrel::panel
