#pragma once
// Saving what the recoil learner has learned. It lives in the settings record (the general curve)
// and in the weapon table (each weapon's curve). When the engine has something unsaved, each of
// the two files is written if its learned part changed since it was last written or loaded, so
// that the user's settings file is not rewritten because a weapon learned, nor the other way
// round. The copies are taken together under the engine lock and written outside it.
//
// Not thread-safe by itself: the caller serialises saves (one writer of the user files at a time).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "motor/engine.hpp"
#include "plataforma/archivos.hpp"

namespace quorrel::panel {

class GuardadoAprendizaje {
 public:
  // `archivos` holds the user files; `reloj` gives monotonic seconds.
  GuardadoAprendizaje(Engine& motor, double cada_s, std::shared_ptr<plataforma::Archivos> archivos,
                      std::function<double()> reloj);

  struct Resultado {
    bool guardado = false;               // both files now hold what was learned
    std::optional<std::string> fallo;    // a write failed: its text; the engine keeps its mark
  };

  // Without `forzar`, at most once every `cada_s` seconds, the time taken before writing so
  // that a failing write is tried again only after another period. Nothing to save, or the gate
  // closed: neither saved nor failed.
  Resultado operator()(bool forzar);

  // Another writer has just written one of the files with this content.
  void anotar_ajustes(const EngineConfig& escrito) { _config = escrito; }
  void anotar_armas(const TablaArmas& escrita) { _armas = escrita; }

 private:
  Engine& _motor;
  double _cada_s;
  std::shared_ptr<plataforma::Archivos> _archivos;
  std::function<double()> _reloj;
  EngineConfig _config;           // as last written or loaded
  TablaArmas _armas;              // as last written or loaded
  std::optional<double> _ultimo;  // time of the last save attempt
};

}  // namespace quorrel::panel
