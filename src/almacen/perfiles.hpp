#pragma once
// Named profiles, profiles/perfiles.json: full sets of engine settings under a name, applied
// field by field onto the one shared EngineConfig.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/json.hpp"
#include "ajustes/engine_config.hpp"

#include "plataforma/archivos.hpp"

namespace quorrel::perfiles {

// A settings map: field name -> value in the settings-file form (a JSON object).
using DatosPerfil = Json;
// The profile table: an object of profile name -> settings map, in file order.
using TablaPerfiles = Json;

// Fields never stored in a profile.
inline constexpr std::array<std::string_view, 1> FUERA = {"perfil_activo"};

// Every field name in declared order, minus FUERA.
std::vector<std::string> campos_guardables();

// profiles/perfiles.json under the data root (its folder is created when missing).
std::filesystem::path ruta_archivo(plataforma::Archivos& archivos);
// The packed factory copy, absent when the program runs without a resource folder of its own.
std::optional<std::filesystem::path> ruta_fabrica(plataforma::Archivos& archivos);

// The table from the user file. A missing user file is first seeded from the factory copy (none:
// an empty table). Broken file or wrong shape: a warning and an empty table. Entries whose value
// is not an object are dropped without a word, and the file is set aside before the next save,
// which would lose them. Never fails.
TablaPerfiles cargar(plataforma::Archivos& archivos);
TablaPerfiles cargar(plataforma::Archivos& archivos, const std::filesystem::path& ruta,
                     const std::optional<std::filesystem::path>& fabrica);

// Writes the whole table through the store, replacing the file atomically (creating its folder)
// after setting aside a file that would lose something (almacen/almacen.hpp). Errors of the
// file system reach the caller (std::system_error).
void guardar(plataforma::Archivos& archivos, const TablaPerfiles& perfiles);
void guardar(plataforma::Archivos& archivos, const TablaPerfiles& perfiles, const std::filesystem::path& ruta);

// A snapshot of the record: every savable field in order, each value a deep copy, so that later
// edits of the record never alter the saved profile.
DatosPerfil desde_config(const EngineConfig& config);

// Writes `datos` onto the existing record (never a new one) and returns the keys it ignored, in
// the order met: names that are not savable fields (perfil_activo included) and values that
// cannot be applied. Retired keys are skipped silently. A profile naming a retired model is applied
// migrated; the stored profile itself is not changed.
//   boolean fields take the value's truth value ("false" is true, 0 and "" are false);
//   numeric fields take numbers, numeric texts and booleans (1 or 0), anything else is ignored;
//   other fields take a copy of the value when it fits the field, else it is ignored.
std::vector<std::string> aplicar(EngineConfig& config, const DatosPerfil& datos);

}  // namespace quorrel::perfiles
