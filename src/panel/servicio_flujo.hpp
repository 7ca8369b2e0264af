#pragma once
// The engine flow and the hiding of the physical controller: switching the chain on and off,
// closing, hiding the controller the reader opened while the engine runs (and hiding again,
// on the reader's own thread, whatever controller it reopens after a loss),
// the start-up check for a controller left hidden by an earlier run, and the live telemetry.
//
// Locks: the panel lock serialises switching on and off, closing and the hiding state. Under it
// the flow takes, in this order, the HUD worker's stop, the save lock (the learner's last save),
// the engine lock and the short leaves (texts, the chain handle). The app actions' lock
// (`AccionesApp`) is taken before it.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "comun/cerrojos.hpp"
#include "comun/json.hpp"
#include "ocultacion/ocultacion.hpp"
#include "panel/compartido.hpp"
#include "plataforma/bus_ds4.hpp"
#include "plataforma/hid.hpp"

namespace quorrel::panel {

class Filas;
class ServicioHud;

class ServicioFlujo {
 public:
  struct Dispositivos {
    // As given to the bridge (nullptr: the process-wide ones), for the chain.
    std::shared_ptr<plataforma::Hid> hid_dado;
    std::shared_ptr<plataforma::BusDs4> bus_dado;
    // The one the controller is looked for on while the chain is off.
    std::shared_ptr<plataforma::Hid> hid;
    std::shared_ptr<Ocultacion> ocultar;
    std::string ruta_exe;
  };

  // `timbre` is rung when the controller comes back, so that the hiding is renewed at once.
  ServicioFlujo(Dispositivos d, std::shared_ptr<Datos> datos, Textos& textos, Guardado& guardado,
                ManijaCadena& cadena, ServicioHud& hud, std::shared_ptr<Timbre> timbre);

  static void filas(Filas& f);

  void alternar() QUORREL_EXCLUDES(_m);
  Json telemetria();

  // The close flow: the engine off, once; later calls change nothing.
  void cerrar() QUORREL_EXCLUDES(_m);
  // Switches the engine off if it runs.
  void apagar() QUORREL_EXCLUDES(_m);
  // Looks for a controller an earlier run left hidden and gives it back when it can.
  void mirar_si_esta_escondido() QUORREL_EXCLUDES(_m);

  bool mando_conectado();
  bool admin() const;
  bool escondido() const { return _escondido.load(); }

 private:
  void arrancar() QUORREL_REQUIRES(_m);
  void parar() QUORREL_REQUIRES(_m);
  void esconder_mando(const plataforma::InfoHid& abierto) QUORREL_REQUIRES(_m);
  void mostrar_mando() QUORREL_REQUIRES(_m);
  void soltar_restos(const std::vector<std::string>& rutas) QUORREL_REQUIRES(_m);

  Dispositivos _d;
  std::shared_ptr<Datos> _datos;
  Engine& _motor;
  Textos& _textos;
  Guardado& _guardado;
  ManijaCadena& _cadena;
  ServicioHud& _hud;

  Mutex _m;  // the panel lock
  std::optional<MandoOculto> _oculto QUORREL_GUARDED_BY(_m);
  // This run has hidden the controller at least once: from then on what is hidden is its own, not
  // a leftover of an earlier session.
  bool _escondio QUORREL_GUARDED_BY(_m) = false;
  // Rung when the controller comes back after a loss.
  std::shared_ptr<Timbre> _timbre;
  // What the reader's thread hides again when it reopens a controller (shared with it: it may
  // outlive a bounded stop).
  struct Reescondite;
  std::shared_ptr<Reescondite> _reescondite;
  std::shared_ptr<std::atomic<bool>> _perdido = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> _escondido{false};
};

}  // namespace quorrel::panel
