#pragma once
// The hiding tool, reached through its command-line client: the game controllers it knows, its
// hidden-device list, its allow list and its global switch ("cloaking"), and a scope that hides
// one controller and puts back what it changed.
//
// Hiding is a system-wide change that outlives this process, so every change is an explicit
// operation and needs administrator rights; queries do not. Each operation starts the client as
// a process and waits for it (tens of milliseconds): never call them from the loop thread, and
// keep answers instead of asking on every state read. Calls are not serialised here; the tool
// applies each change by itself.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "comun/json.hpp"
#include "plataforma/sistema.hpp"

namespace quorrel {

// Where the user finds the hiding tool and how to install it; shown in the not-installed message.
inline constexpr const char* URL_AYUDA_OCULTAR = "https://quorrel.app/ayuda/ocultar";

// The client at none of its locations.
class HidHideNoInstalado : public std::runtime_error {
 public:
  HidHideNoInstalado();
};

// A change asked for without administrator rights. An operating-system error (EPERM) whose
// message is the text alone.
class HidHideSinPermisos : public std::system_error {
 public:
  HidHideSinPermisos();
  const char* what() const noexcept override;

 private:
  std::string _mensaje;
};

struct OpcionesHidHide {
  // Where the client may be, tried in order; the first that exists as a file is used. The tool's
  // own installation places on Windows; on Linux they never exist, and a caller that knows where
  // a client lives passes its path instead.
  std::vector<std::filesystem::path> rutas = {
      R"(C:\Program Files\Nefarius Software Solutions\HidHide\x64\HidHideCLI.exe)",
      R"(C:\Program Files\Nefarius Software Solutions\HidHide\HidHideCLI.exe)",
  };
  // Whether this process has administrator rights. Empty or throwing counts as no rights.
  std::function<bool()> es_administrador = plataforma::es_administrador;
  // How long one run of the client may take before it is stopped and fails.
  std::chrono::milliseconds limite{std::chrono::seconds(30)};
};

class MandoOculto;

// The client's operations. A small value: copy it freely (a scope keeps its own copy).
class HidHide {
 public:
  HidHide();
  explicit HidHide(OpcionesHidHide opciones);

  // -- Queries (no administrator rights needed)

  // The client's path: the first of the locations that exists as a file. HidHideNoInstalado if none.
  std::filesystem::path ruta_cli() const;
  // Whether the process runs with administrator rights; false when the check fails.
  bool es_administrador() const;
  // Every game device the client knows, flattened out of its groups, each object as the client
  // printed it plus `friendlyName` copied from its group ("" when the group has none).
  std::vector<Json> dispositivos_de_juego() const;
  // The first present device whose `deviceInstancePath`, upper-cased, contains
  // "VID_vvvv&PID_pppp" (upper-case hex); absent when none. Never matched by name: names change
  // with the system language.
  std::optional<Json> buscar_mando(std::uint16_t vid, std::uint16_t pid) const;
  // Whether hiding is switched on.
  bool ocultacion_activa() const;
  // Instance paths on the hidden-device list.
  std::vector<std::string> dispositivos_ocultos() const;
  // Executable paths on the allow list.
  std::vector<std::string> aplicaciones_autorizadas() const;

  // -- Changes (administrator rights required: HidHideSinPermisos before the client is started)

  void autorizar_app(const std::string& ruta_exe) const;
  void desautorizar_app(const std::string& ruta_exe) const;
  void ocultar_dispositivo(const std::string& ruta_instancia) const;
  void mostrar_dispositivo(const std::string& ruta_instancia) const;
  void activar_ocultacion(bool activar = true) const;

  // Hides the device for the life of the returned scope (see MandoOculto). An empty `ruta_exe`
  // allows no executable.
  [[nodiscard]] MandoOculto mando_oculto(const std::string& ruta_instancia,
                                         const std::string& ruta_exe = {}) const;

  // Every operation that runs the client fails with HidHideNoInstalado when it is missing, with
  // std::runtime_error "HidHideCLI {argumentos} fallo ({codigo}): {detalle}" when it exits with a
  // non-zero code, with a std::runtime_error when it outlives the time limit (it is stopped), and
  // with the operating system's std::system_error when it cannot be started at all.

 private:
  std::string _ejecutar(const std::vector<std::string>& argumentos, bool modifica) const;
  std::vector<std::string> _lista(const std::string& consulta, const std::string& prefijo) const;

  OpcionesHidHide _opciones;
};

// Scoped hiding of one device. Entering notes whether the device was already hidden and hiding
// already on, then allows the executable (if given), hides the device (unless it already was) and
// switches hiding on (unless it already was). A failure while entering reaches the caller and
// leaves the steps already done as they are. Leaving un-hides the device and then switches hiding
// off, each only if this scope did it; the allow-list entry stays. What was there before the
// scope is left alone.
class MandoOculto {
 public:
  MandoOculto(HidHide cliente, std::string ruta_instancia, std::string ruta_exe = {});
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

  const std::string& ruta_instancia() const { return _ruta_instancia; }
  bool ya_estaba_oculto() const { return _ya_oculto; }
  bool ya_estaba_activa() const { return _ya_activa; }

 private:
  HidHide _cliente;
  std::string _ruta_instancia;
  bool _ya_oculto = false;
  bool _ya_activa = false;
  bool _activo = true;  // false once left (or moved from)
};

}  // namespace quorrel
