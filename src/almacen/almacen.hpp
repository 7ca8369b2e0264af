#pragma once
// The one store of user files (settings, macros, weapons, profiles): JSON objects read leniently
// and replaced atomically, with nothing the user wrote lost on the way.
//
// Reading never fails: a missing file is reported as missing, a broken one (unreadable, malformed,
// nested too deep, or not an object) gets one warning line and stays on disk. Each thin file over
// the store (almacen/ajustes, almacen/armas, almacen/perfiles, almacen/macros) says what its
// warnings add and what it builds from the object.
//
// Saving replaces the file atomically. Before it does, a copy of the file on disk is set aside
// beside it, under the first free name with the suffix below, when replacing it would lose
// something the user wrote:
//   ".roto"      the file cannot be read as the program reads it (a hand edit gone wrong);
//   ".editado"   it changed on disk since the program last read or wrote it (an edit made while
//                the program runs);
//   ".original"  loading it left out or replaced entries or values (see `recordar_descartes`).
// Each copy is announced by a warning naming it. A copy that cannot be made stops the save.
//
// The store remembers, per file and for the whole process, what it last read or wrote there.
// Reading a file also removes the temporary files that interrupted saves of it left beside it.
// Every call reaches the files through the `archivos` it is given.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "comun/json.hpp"
#include "plataforma/archivos.hpp"

namespace quorrel::almacen {

// The words a user file's warnings end with, after "no se pudo leer {ruta} ({error}); " and
// after "{ruta} no tiene la forma esperada; ".
struct Consecuencias {
  std::string sin_leer;
  std::string sin_forma;
  // Warnings show the file's full path instead of the path as given.
  bool ruta_completa = false;
};

enum class Estado {
  falta,   // no file there; nothing said
  leido,   // `objeto` holds the file's top-level object
  fallido  // unreadable, malformed or not an object; the warning was given
};

struct Documento {
  Estado estado = Estado::falta;
  Json objeto = Json::object();
};

// Reads the user file at `ruta`.
Documento leer(plataforma::Archivos& archivos, const std::filesystem::path& ruta, const Consecuencias& consecuencias);

// As `leer`, but a missing user file is first seeded from the factory copy `fabrica` (when it is
// there): its bytes are left at `ruta` and read from there. If they cannot be left there,
// "no se pudo dejar {ruta} ({error}); se leen los de fabrica" is said and the factory copy is read
// directly for this run; when that fails too, "la copia de fabrica tampoco se pudo leer ({error})".
// A factory copy read directly that is not an object gets `fabrica_sin_forma` said, or the shape
// warning when that is empty. Without a factory copy the result is `falta`.
Documento leer_sembrando(plataforma::Archivos& archivos, const std::filesystem::path& ruta,
                         const std::optional<std::filesystem::path>& fabrica,
                         const Consecuencias& consecuencias, const std::string& fabrica_sin_forma = {});

// Loading the file at `ruta` left out or replaced entries or values: its next save sets the
// current file aside first (".original").
void recordar_descartes(plataforma::Archivos& archivos, const std::filesystem::path& ruta);

// Replaces the file at `ruta` with `contenido`, setting the file there aside first when due (see
// above). Errors of the file system reach the caller (std::system_error); the file on disk is then
// as it was.
void guardar(plataforma::Archivos& archivos, const std::filesystem::path& ruta,
            std::string_view contenido);

// The path as the warnings of a file show it.
std::string ruta_en_avisos(plataforma::Archivos& archivos, const std::filesystem::path& ruta,
                           const Consecuencias& consecuencias);

}  // namespace quorrel::almacen
