#pragma once
// The page's files, as both hosts serve them: only regular files that lie inside the page
// folder, whatever the request says ("..", an absolute path, a symbolic link leading out).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel::panel {

class CarpetaPagina {
 public:
  // `carpeta` need not exist: then every request is refused.
  explicit CarpetaPagina(const std::filesystem::path& carpeta);

  // The file for a request path ("/", "/app.js", "/css/a.css"; "/" and a folder mean its
  // index.html); absent when it is not a regular file inside the folder.
  std::optional<std::filesystem::path> resolver(std::string_view ruta) const;

  const std::filesystem::path& raiz() const { return _raiz; }

 private:
  std::filesystem::path _raiz;  // canonical; empty when the folder does not exist
};

// The media type of a page file, by its extension.
const char* tipo_de(const std::filesystem::path& archivo);

}  // namespace quorrel::panel
