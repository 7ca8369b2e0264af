#pragma once
// Weapon profiles: what is needed to compensate one weapon's recoil (the four manual numbers and
// the learned curves), and the weapon table kept in the weapons file (profiles/armas.json).

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ajustes/engine_config.hpp"

#include "plataforma/archivos.hpp"

namespace quorrel {

struct PerfilArma {
  double vertical = 0.0;    // manual vertical strength, slider units; pulls the aim down
  double horizontal = 0.0;  // manual horizontal strength, signed; positive pushes right
  double retardo_ms = 0.0;  // before any compensation, manual or learned, begins
  double subida_ms = 0.0;   // linear ramp after the delay; 0 or less means full at once
  CurvaOpcional ai_curva_v{};  // learned vertical curve, one entry per learner slice
  CurvaOpcional ai_curva_h{};  // learned horizontal curve
  int ai_rafagas = 0;        // bursts that taught the learner something for this weapon

  // From a map of field name to value, tolerating missing, extra and ill-typed fields: a value
  // that does not convert leaves the field's default. A `datos` that is not an object gives the
  // defaults. What is left out or replaced is described in `problemas` ("'vertical' no es un
  // numero"), when given.
  static PerfilArma desde_dict(const Json& datos, std::vector<std::string>* problemas = nullptr);
  // The seven fields in declaration order, null for unlearned curve entries.
  Json a_dict() const;

  bool operator==(const PerfilArma&) const = default;
};

// Weapon name (compared exactly, case-sensitive) -> profile, in insertion order. Storing under an
// existing name replaces the record in its place. Lookups take a string_view and allocate nothing.
class TablaArmas {
 public:
  using Entrada = std::pair<std::string, PerfilArma>;

  const PerfilArma* buscar(std::string_view nombre) const;
  PerfilArma* buscar(std::string_view nombre);
  bool contiene(std::string_view nombre) const { return buscar(nombre) != nullptr; }
  // Stores `perfil` under `nombre`: in place when the name exists, else at the end.
  void poner(std::string_view nombre, PerfilArma perfil);
  // Removes the weapon; false when there was none.
  bool quitar(std::string_view nombre);

  std::size_t size() const { return _entradas.size(); }
  bool empty() const { return _entradas.empty(); }
  std::vector<Entrada>::const_iterator begin() const { return _entradas.begin(); }
  std::vector<Entrada>::const_iterator end() const { return _entradas.end(); }

  bool operator==(const TablaArmas&) const = default;

  // A table of entries whose names are already distinct (the members of one JSON object), built
  // without looking each name up, so that a file of many weapons loads in linear time.
  static TablaArmas de_entradas_distintas(std::vector<Entrada> entradas);

 private:
  std::vector<Entrada> _entradas;
};

namespace armas {

// profiles/armas.json under the data root (its folder is created when missing).
std::filesystem::path ruta_archivo(plataforma::Archivos& archivos);

// The weapon table from the weapons file at `ruta`. Never fails: a missing file gives an empty
// table silently; an unreadable or broken file, or one whose top level is not an object, gives a
// warning and an empty table, and is left as it is on disk. Members whose value is not an object
// are dropped and fields that do not convert keep their defaults, all named in one warning; the
// file is then set aside at the next save, which would lose them.
TablaArmas cargar(plataforma::Archivos& archivos, const std::filesystem::path& ruta);
// From the weapons file under the data root; a data root that cannot be made gives a warning and
// an empty table.
TablaArmas cargar(plataforma::Archivos& archivos);

// Writes the whole table to `ruta` through the store: atomically, and with a copy of the file
// there set aside first when replacing it would lose something ("armas.json.roto" for a file that
// cannot be read, then ".roto.2", ...; see almacen/almacen.hpp). File-system errors are thrown
// (std::system_error).
void guardar(plataforma::Archivos& archivos, const TablaArmas& tabla, const std::filesystem::path& ruta);
void guardar(plataforma::Archivos& archivos, const TablaArmas& tabla);

// The text that `guardar` writes: two-space indent, one member or element per line, reals in
// shortest round-trip form, null for unlearned entries, non-ASCII as itself, no final newline.
std::string texto(const TablaArmas& tabla);

// A stored curve as a list of optional reals. Anything but a list means nothing is known (empty);
// in a list, null stays null, a number (or a text that reads as one) gives its value, anything
// else gives null.
CurvaOpcional _curva_limpia(const Json& valor);

}  // namespace armas

}  // namespace quorrel
