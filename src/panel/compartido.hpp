#pragma once
// What the panel's services share, each piece behind its own short lock: the settings record and
// tables with the engine (`Datos`), the error and notice texts (`Textos`), the chain handle
// (`ManijaCadena`) and the writer of the user files (`Guardado`). A service gets only the pieces
// it uses, by reference.
//
// Locks: `Guardado`'s is taken before the profiles lock (it copies the table while it writes) and
// before the engine's; `Textos`' and `ManijaCadena`'s are leaves: nothing else is taken under them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "almacen/perfiles.hpp"
#include "comun/cerrojos.hpp"
#include "motor/engine.hpp"
#include "panel/guardado_aprendizaje.hpp"
#include "plataforma/plataforma.hpp"
#include "sesiones/grabadora.hpp"

namespace quorrel {
class Passthrough;
}

namespace quorrel::panel {

// The settings record and the tables the engine shares, with the engine itself. Held apart so
// that the chain's loop thread and the HUD worker, which may outlive a bounded stop, keep them
// alive.
struct Datos {
  EngineConfig config;
  TablaMacros macros;
  TablaArmas armas;
  std::unique_ptr<Engine> motor;
  // The machine's seams the services use (files, screen, clock, devices...).
  plataforma::Plataforma plataforma;
  // The session recording in progress, if any: the chain's reader hands it every raw report.
  std::shared_ptr<sesiones::PuntoGrabacion> grabacion = std::make_shared<sesiones::PuntoGrabacion>();

  // Loads the user files from the data root and builds the engine on them.
  static std::shared_ptr<Datos> cargar(const plataforma::Plataforma& p);
};

// The doorbell of the controller's worker: rung from the chain's threads (the tick that queues an
// app action, the reader that finds the controller again) without blocking or allocating; the
// worker sleeps on it. A ring after `visto` is read wakes the wait that passes that value.
class Timbre {
 public:
  void tocar() {
    _n.fetch_add(1, std::memory_order_release);
    _n.notify_all();
  }
  std::uint32_t visto() const { return _n.load(std::memory_order_acquire); }
  void esperar(std::uint32_t visto) const { _n.wait(visto, std::memory_order_acquire); }

 private:
  std::atomic<std::uint32_t> _n{0};
};

// The panel's error text (the last command that failed) and notice text (the last warning).
// A command that works clears the error it finds: the error it may have raised itself, or one
// another thread raised meanwhile, is told apart by the count of errors raised.
class Textos {
 public:
  void poner_error(std::string t) QUORREL_EXCLUDES(_m);
  void poner_aviso(std::string t) QUORREL_EXCLUDES(_m);
  void limpiar() QUORREL_EXCLUDES(_m);
  // {error, notice}
  std::pair<std::string, std::string> leer() const QUORREL_EXCLUDES(_m);
  // How many errors have been raised so far.
  std::uint64_t errores() const QUORREL_EXCLUDES(_m);
  // Clears the error unless one was raised after `errores()` answered `visto`.
  void limpiar_error_si(std::uint64_t visto) QUORREL_EXCLUDES(_m);

 private:
  mutable Mutex _m;
  std::string _error QUORREL_GUARDED_BY(_m);
  std::string _aviso QUORREL_GUARDED_BY(_m);
  std::uint64_t _errores QUORREL_GUARDED_BY(_m) = 0;
};

// The running chain, or none while the engine is off.
class ManijaCadena {
 public:
  std::shared_ptr<Passthrough> actual() const QUORREL_EXCLUDES(_m);
  void poner(std::shared_ptr<Passthrough> p) QUORREL_EXCLUDES(_m);
  // Takes the chain out, leaving none.
  std::shared_ptr<Passthrough> quitar() QUORREL_EXCLUDES(_m);

 private:
  mutable Mutex _m;
  std::shared_ptr<Passthrough> _pt QUORREL_GUARDED_BY(_m);
};

// One writer of the user files at a time; each save copies what it writes under the engine lock
// and writes outside it.
class Guardado {
 public:
  Guardado(Engine& motor, Textos& textos, double cada_s,
           std::shared_ptr<plataforma::Archivos> archivos, std::function<double()> reloj);

  void ajustes() QUORREL_EXCLUDES(_m);
  void armas() QUORREL_EXCLUDES(_m);
  void macros() QUORREL_EXCLUDES(_m);
  // `copiar` runs under this lock, so that the last writer writes the latest table.
  void perfiles(const std::function<perfiles::TablaPerfiles()>& copiar) QUORREL_EXCLUDES(_m);
  // What the learner has learned. Unforced, a save already under way makes this call skip: the
  // next poll tries again.
  void aprendizaje(bool forzar) QUORREL_EXCLUDES(_m);

 private:
  Engine& _motor;
  Textos& _textos;
  std::shared_ptr<plataforma::Archivos> _archivos;
  Mutex _m;
  GuardadoAprendizaje _aprendido QUORREL_GUARDED_BY(_m);
};

// ---- small text helpers the services share ----
std::string recortar(std::string_view t);
std::string mayusculas(std::string t);
std::string unir(const std::vector<std::string>& nombres, std::string_view sep);
// Three decimals, halves to even; a negative zero becomes zero.
double tres(double v);
// Why `nombre` cannot name a weapon, or "" when it can: its HUD template is the file
// "{nombre}.png", so a name no file can carry is refused. What Windows refuses in a file name is
// refused everywhere, so that a data folder moves between systems.
std::string motivo_nombre_arma(std::string_view nombre);

}  // namespace quorrel::panel
