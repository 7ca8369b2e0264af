#pragma once
// The file seam: what the stores of user data and the locations need of the file system. The
// rooms above reach files only through this interface, given to them by the composition root.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::plataforma {

enum class TipoEntrada {
  ninguna,      // nothing there (a link that leads nowhere included)
  archivo,      // a regular file
  carpeta,      // a folder
  otra,         // a device, a socket...
  desconocida,  // it cannot be looked at (no rights on a folder on the way)
};

class Archivos {
 public:
  virtual ~Archivos() = default;

  // What is at `ruta`, links followed.
  virtual TipoEntrada tipo(const std::filesystem::path& ruta) = 0;

  // The whole content of a file. Throws std::system_error with the system's code (a folder gives
  // "Is a directory").
  virtual std::string leer(const std::filesystem::path& ruta) = 0;

  // Replaces `destino` atomically: writes a temporary file in the same folder, flushes it to disk
  // and renames it over `destino`, creating the folder when missing. Throws std::system_error,
  // leaving any previous file untouched and no temporary file behind. A link stays a link: the
  // file it leads to is the one replaced (atomically there). A file replaced keeps its mode and
  // owner; a new one gets the mode the user's umask gives.
  virtual void reemplazar(const std::filesystem::path& destino, std::string_view contenido) = 0;

  // Copies the file at `ruta` to the first free name among `ruta` + `sufijo`, then + `sufijo` +
  // ".2", ".3"... and returns that name; the copy is never more readable than the file. Throws
  // std::system_error.
  virtual std::filesystem::path apartar(const std::filesystem::path& ruta,
                                        std::string_view sufijo) = 0;

  // Gives the file at `desde` the name `hasta`, replacing a file there. Throws std::system_error.
  virtual void renombrar(const std::filesystem::path& desde, const std::filesystem::path& hasta) = 0;

  // The entries of a folder, sorted by name; empty when it cannot be listed.
  virtual std::vector<std::filesystem::path> listar(const std::filesystem::path& carpeta) = 0;

  // Creates the folder with any missing ancestors. Throws std::filesystem::filesystem_error.
  virtual void crear_carpetas(const std::filesystem::path& carpeta) = 0;

  // Whether the process may create and replace files in `carpeta` (in its `profiles` subfolder
  // when that exists, since that is where the user files go).
  virtual bool escribible(const std::filesystem::path& carpeta) = 0;

  // Removes the temporary files that interrupted replacements of `ruta` left beside it, those of
  // processes no longer running. Returns how many went.
  virtual std::size_t limpiar_temporales(const std::filesystem::path& ruta) = 0;

  // `ruta` made absolute against the current folder; `ruta` itself when that is unknown.
  virtual std::filesystem::path absoluta(const std::filesystem::path& ruta) = 0;

  // The running executable's file; absent when the system does not tell.
  virtual std::optional<std::filesystem::path> ejecutable() = 0;

  // The user's own data folder for this program, for when the executable's folder cannot hold
  // user data.
  virtual std::filesystem::path carpeta_datos_usuario() = 0;
};

// A whole file; absent when it does not exist or cannot be read.
std::optional<std::string> leer_archivo(Archivos& archivos, const std::filesystem::path& ruta);

}  // namespace quorrel::plataforma
