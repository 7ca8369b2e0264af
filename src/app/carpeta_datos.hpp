#pragma once
// Which folder holds the user's files for this run: the one beside the executable (the default),
// the one named by --datos, or, for a demonstration, a private copy that is thrown away.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/archivos.hpp"
#include "plataforma/carpetas_temporales.hpp"

namespace quorrel::app {

// The names of the temporary folders a run makes: the demonstration's copy of the data, and the
// folder of the page that sends the browser to the panel.
inline constexpr std::string_view PREFIJO_COPIA = "quorrel-simulado-";
inline constexpr std::string_view PREFIJO_PANEL = "quorrel-panel-";

// Removes what killed runs left in the temporary folder: folders of this user with those names
// whose owner process is gone. Returns how many were removed.
int borrar_restos(plataforma::CarpetasTemporales& temporales);

// For --datos DIR: makes DIR the data root (the files go to DIR/profiles). The folder is created
// when the first file is written. Returns the error text, empty when accepted.
std::string usar_carpeta_datos(plataforma::Archivos& archivos, std::string_view dir);

// A private copy of the data root's `profiles` folder in a new temporary folder, which becomes
// the data root while this object lives and is removed with it (or before, by `borrar`). Whatever
// the run writes stays in the copy: the player's own files are read once and never written.
class CopiaDeDatos {
 public:
  // Throws std::filesystem::filesystem_error when no temporary folder can be made.
  CopiaDeDatos(plataforma::Archivos& archivos, plataforma::CarpetasTemporales& temporales);
  ~CopiaDeDatos();
  // Removes the copy now; later calls do nothing.
  void borrar();
  CopiaDeDatos(const CopiaDeDatos&) = delete;
  CopiaDeDatos& operator=(const CopiaDeDatos&) = delete;

  const std::filesystem::path& original() const { return _original; }
  const std::filesystem::path& copia() const { return _copia; }
  // One line for the start of the run saying where the files are and that nothing goes back.
  std::string aviso_inicio() const;

 private:
  plataforma::CarpetasTemporales& _temporales;
  std::filesystem::path _original;
  std::filesystem::path _copia;
  bool _borrada = false;
};

}  // namespace quorrel::app
