#pragma once
// The hiding tool, reached through its command-line client: the game controllers it knows, its
// hidden-device list, its allow list and its global switch ("cloaking"). One backend of the hiding
// seam (ocultacion/ocultacion.hpp), which also holds the scope that hides one controller and puts
// back what it changed.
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
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "comun/json.hpp"
#include "ocultacion/ocultacion.hpp"
#include "plataforma/procesos.hpp"

namespace quorrel {

// Where the user finds the hiding tool and how to install it; shown in the not-installed message.
inline constexpr const char* URL_AYUDA_OCULTAR = "https://quorrel.app/ayuda/ocultar";

// The client at none of its locations.
class HidHideNoInstalado : public std::runtime_error {
 public:
  HidHideNoInstalado();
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
  std::function<bool()> es_administrador;
  // What runs the client; without it every run fails.
  std::shared_ptr<plataforma::Procesos> procesos;
  // How long one run of the client may take before it is stopped and fails.
  std::chrono::milliseconds limite{std::chrono::seconds(30)};
};

// The client's operations. A small value: copy it freely (a scope keeps its own copy).
class HidHide final : public Ocultacion {
 public:
  HidHide();
  explicit HidHide(OpcionesHidHide opciones);

  std::unique_ptr<Ocultacion> copia() const override;

  // -- Queries (no administrator rights needed)

  // The client's path: the first of the locations that exists as a file. HidHideNoInstalado if none.
  std::filesystem::path ruta_cli() const;
  // Whether the process runs with administrator rights; false when the check fails.
  bool es_administrador() const override;
  // Every game device the client knows, flattened out of its groups, each object as the client
  // printed it plus `friendlyName` copied from its group ("" when the group has none).
  std::vector<Json> dispositivos_de_juego() const override;
  // Whether hiding is switched on.
  bool ocultacion_activa() const override;
  // Instance paths on the hidden-device list.
  std::vector<std::string> dispositivos_ocultos() const override;
  // Executable paths on the allow list.
  std::vector<std::string> aplicaciones_autorizadas() const override;

  // -- Changes (administrator rights required: HidHideSinPermisos before the client is started)

  void autorizar_app(const std::string& ruta_exe) const override;
  void desautorizar_app(const std::string& ruta_exe) const override;
  void ocultar_dispositivo(const std::string& ruta_instancia) const override;
  void mostrar_dispositivo(const std::string& ruta_instancia) const override;
  void activar_ocultacion(bool activar = true) const override;

  // Every operation that runs the client fails with HidHideNoInstalado when it is missing, with
  // std::runtime_error "HidHideCLI {argumentos} fallo ({codigo}): {detalle}" when it exits with a
  // non-zero code, with a std::runtime_error when it outlives the time limit (it is stopped), and
  // with the operating system's std::system_error when it cannot be started at all.

 private:
  std::string _ejecutar(const std::vector<std::string>& argumentos, bool modifica) const;
  std::vector<std::string> _lista(const std::string& consulta, const std::string& prefijo) const;

  OpcionesHidHide _opciones;
};

// The devices of the client's "--dev-gaming" listing (its output as text), as
// `dispositivos_de_juego` gives them. Throws std::runtime_error for output that is not a JSON list.
std::vector<Json> leer_dispositivos_de_juego(std::string_view salida);

}  // namespace quorrel
