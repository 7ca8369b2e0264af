#pragma once
// Hiding the physical controller from every other program while the engine drives the virtual
// one, so that a game sees one controller, not two.
//
// One interface, two backends chosen by platform at build time (`ocultacion_de_plataforma`):
// the hiding tool's command-line client (`HidHide`, ocultacion/cliente_hidhide.hpp) and, on
// Linux, the device-node backend (`OcultacionNodos`, ocultacion/ocultacion_nodos.hpp), which
// moves the controller's device nodes into a folder only root can enter and keeps a record of
// them on disk.
//
// Hiding is a system-wide change that outlives this process, so every change is an explicit
// operation and needs administrator rights; queries do not. Operations may start a process or
// walk sysfs (milliseconds to tens of milliseconds): never call them from the loop thread, and
// keep answers instead of asking on every state read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "comun/json.hpp"
#include "plataforma/plataforma.hpp"

namespace quorrel {

// A change asked for without administrator rights: an operating-system error (EPERM) whose
// message is the text alone. Every backend raises it before it changes anything.
class HidHideSinPermisos : public std::system_error {
 public:
  HidHideSinPermisos();  // the hiding tool's wording
  explicit HidHideSinPermisos(std::string mensaje);
  const char* what() const noexcept override;

 private:
  std::string _mensaje;
};

class MandoOculto;

// The operations of a hiding backend. Implementations are small values: `copia` gives an
// independent one, which is how a scope keeps its backend alive on its own.
//
// Game device records (`dispositivos_de_juego`, `buscar_mando`) are JSON objects with at least
// `deviceInstancePath` (the device's identity in every other operation; it contains
// "VID_vvvv&PID_pppp" in upper-case hex), `present` and `friendlyName`.
class Ocultacion {
 public:
  virtual ~Ocultacion() = default;
  virtual std::unique_ptr<Ocultacion> copia() const = 0;

  // -- Queries (no administrator rights needed)

  // Whether the process may change what is hidden; false when the check fails.
  virtual bool es_administrador() const = 0;
  // Every game device the backend knows, in its order.
  virtual std::vector<Json> dispositivos_de_juego() const = 0;
  // The first present device whose `deviceInstancePath`, upper-cased, contains
  // "VID_vvvv&PID_pppp" (upper-case hex); absent when none. Never matched by name: names change
  // with the system language.
  std::optional<Json> buscar_mando(std::uint16_t vid, std::uint16_t pid) const;
  // Whether hiding is switched on.
  virtual bool ocultacion_activa() const = 0;
  // Instance paths on the hidden-device list.
  virtual std::vector<std::string> dispositivos_ocultos() const = 0;
  // Executable paths allowed to see hidden devices.
  virtual std::vector<std::string> aplicaciones_autorizadas() const = 0;

  // -- Changes (administrator rights required: HidHideSinPermisos before anything is touched)

  virtual void autorizar_app(const std::string& ruta_exe) const = 0;
  virtual void desautorizar_app(const std::string& ruta_exe) const = 0;
  virtual void ocultar_dispositivo(const std::string& ruta_instancia) const = 0;
  virtual void mostrar_dispositivo(const std::string& ruta_instancia) const = 0;
  virtual void activar_ocultacion(bool activar = true) const = 0;
  // Hides again what a device on the hidden list got back while hidden: a controller re-plugged
  // meanwhile has new device nodes. Nothing for a device not on the list, and nothing for a
  // backend that hides by identity (the default).
  virtual void renovar(const std::string& ruta_instancia) const;

  // Hides the device for the life of the returned scope (see MandoOculto). An empty `ruta_exe`
  // allows no executable.
  [[nodiscard]] MandoOculto mando_oculto(const std::string& ruta_instancia,
                                         const std::string& ruta_exe = {}) const;

 protected:
  Ocultacion() = default;
  Ocultacion(const Ocultacion&) = default;
  Ocultacion& operator=(const Ocultacion&) = default;
};

// The backend the platform record offers: moving device nodes where it has them, else the
// hiding tool's client run through its processes.
std::unique_ptr<Ocultacion> ocultacion_de_plataforma(const plataforma::Plataforma& plataforma);

// Scoped hiding of one device. Entering notes whether the device was already hidden and hiding
// already on, then allows the executable (if given), hides the device (unless it already was) and
// switches hiding on (unless it already was). A failure while entering reaches the caller and
// leaves the steps already done as they are. Leaving un-hides the device and then switches hiding
// off, each only if this scope did it; the allow-list entry stays. What was there before the
// scope is left alone.
class MandoOculto {
 public:
  MandoOculto(const Ocultacion& backend, std::string ruta_instancia, std::string ruta_exe = {});
  MandoOculto(MandoOculto&& otro) noexcept;
  MandoOculto& operator=(MandoOculto&&) = delete;
  MandoOculto(const MandoOculto&) = delete;
  MandoOculto& operator=(const MandoOculto&) = delete;
  // Leaves the scope if `salir` was not called, swallowing any error: a destructor cannot report
  // one. Callers that must tell the user call `salir`.
  ~MandoOculto();

  // Leaves the scope. If un-hiding fails, the error reaches the caller and hiding is not switched
  // off. Runs once: after the first call, successful or not, later calls and the destructor do
  // nothing.
  void salir();

  // Hides the device again after it came back from a loss (a re-plug gives it new nodes): call it
  // when the reader has reopened the controller. Does nothing once the scope is left. Errors
  // reach the caller; the scope stays as it was.
  void renovar() const;

  const std::string& ruta_instancia() const { return _ruta_instancia; }
  bool ya_estaba_oculto() const { return _ya_oculto; }
  bool ya_estaba_activa() const { return _ya_activa; }

 private:
  std::unique_ptr<const Ocultacion> _backend;
  std::string _ruta_instancia;
  bool _ya_oculto = false;
  bool _ya_activa = false;
  bool _activo = true;  // false once left (or moved from)
};

}  // namespace quorrel
