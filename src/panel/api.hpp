#pragma once
// The panel's bridge: everything the page can ask of the program. It owns, for the whole run, the
// one settings record, the macro, weapon and profile tables, the engine and the HUD recogniser,
// and the controller chain while the engine is switched on.
//
// Every public method is safe to call from several threads at once, while the chain runs. The
// page reaches the bridge only through the dispatcher table (despachador.hpp); the bridge keeps no
// public data. The work is done by services, one per area (servicios.hpp, which also gives the
// lock order); each writes its own rows of that table, so a command is its service's method plus
// one row.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comun/diagnostico.hpp"
#include "comun/json.hpp"
#include "mantenimiento/actualizacion.hpp"
#include "plataforma/plataforma.hpp"

namespace quorrel {
class Ocultacion;
}

namespace quorrel::panel {

// Seconds between automatic saves of learned recoil.
inline constexpr double GUARDAR_AI_CADA_S = 3.0;

// The not-hidden text and the leftover notices, shown as they stand.
inline constexpr const char* SIN_ESCONDER =
    "El mando físico NO está escondido, así que el juego ve DOS mandos: los macros llegan igual, "
    "pero el RETROCESO y el BUFF AIM (que mueven los sticks) se los pisa el mando físico. Abre la "
    "app como ADMINISTRADOR para que se escondan.";
inline constexpr const char* RESTO_SOLTADO =
    "El mando físico se había quedado ESCONDIDO por una sesión anterior que no cerró bien. Ya "
    "está devuelto: vuelve a funcionar en todos los juegos.";
// What a player reads about the hiding mechanism names the one of this system, and the un-hide
// tool as it is installed (on Linux the package puts `desocultar` in /usr/bin; it needs root).
#ifdef _WIN32
#define QUORREL_ORDEN_DESOCULTAR "tools/desocultar"
inline constexpr const char* NO_VE_EL_MANDO = "HidHide no ve el mando. ";
inline constexpr const char* PUEDE_QUEDAR_ESCONDIDO = "). Ejecuta tools/desocultar como administrador.";
#else
#define QUORREL_ORDEN_DESOCULTAR "sudo desocultar"
inline constexpr const char* NO_VE_EL_MANDO = "El sistema no tiene el mando entre sus dispositivos hidraw. ";
inline constexpr const char* PUEDE_QUEDAR_ESCONDIDO =
    "). Para devolverlo ejecuta «sudo desocultar» en una terminal.";
#endif
inline constexpr const char* RESTO_ATASCADO =
    "El mando físico está ESCONDIDO por una sesión anterior que no cerró bien, así que ahora "
    "mismo no funciona en ningún juego. Abre la app como ADMINISTRADOR para devolverlo, o ejecuta "
    QUORREL_ORDEN_DESOCULTAR ".";
inline constexpr const char* VISOR_NO_INCLUIDO = "el visor no viene en esta version compilada";
inline constexpr const char* ASISTENTE_NO_INCLUIDO =
    "esta versión no incluye el asistente de visión";

// A failure that the call itself reports (the page gets an error, not a panel record): a value
// that cannot be read for a setting, or arguments that do not fit a method.
class ErrorDeLlamada : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OpcionesApi {
  // The machine's seams: the devices the chain uses, the user files, the screen, the clock...
  // The HID backend, the bus, the files, the screen and the clock are required.
  plataforma::Plataforma plataforma;
  // The hiding backend; nullptr: the one the platform record offers.
  std::shared_ptr<Ocultacion> ocultacion;
  // The running executable, which stays allowed to see the hidden controller.
  std::string ruta_exe;
  // Monotonic seconds for the learned-recoil gate; empty: the record's clock (the engine's).
  std::function<double()> reloj;
  // The version check; empty: `comprobar()` against the build's address, over the record's network.
  std::function<Novedades()> buscar_novedades;
  // Opens an address in the browser; empty: the record's processes.
  std::function<void(const std::string&)> abrir_url;
  // Starts the version check and the leftover check on background threads at construction.
  bool comprobaciones_de_arranque = true;
  // Warnings posted on the message channel, collected for the panel: each state request shows the
  // latest in the notice text. Empty: none are shown.
  std::shared_ptr<SumideroColector> mensajes;
  // Period of the HUD recognition worker, in seconds.
  double periodo_vision_s = 0.45;
  // Records the session into this folder from the start (quorrel --grabar).
  std::optional<std::filesystem::path> grabar;
};

class Servicios;

class Api {
 public:
  // Loads the user files from the data root, builds the engine and the recogniser, and starts
  // the background checks and the worker that carries out the controller's actions. The engine
  // stays off.
  explicit Api(OpcionesApi opciones = {});
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;
  // Closes (engine off, controller shown again) and waits for the background threads (2 s each
  // at most).
  ~Api();

  Json estado();
  Json telemetria();
  Json alternar_motor();
  // The close flow: the engine off, once; later calls change nothing.
  void cerrar();

  // Any method of the dispatcher table, by name, with its arguments as C++ values, as the page
  // calls it. A call the table refuses, or a method's own refusal, throws ErrorDeLlamada; a
  // method that fails outright throws std::runtime_error.
  template <class... A>
  Json llamar(std::string_view metodo, A&&... args) {
    Json lista = Json::array();
    (lista.push_back(Json(std::forward<A>(args))), ...);
    return llamar_lista(metodo, lista);
  }
  Json llamar_lista(std::string_view metodo, const Json& argumentos);

  // ---- For the hosts and the tests ----
  bool motor_encendido() const;
  // How many app actions the controller's worker has carried out since the start.
  std::uint64_t acciones_atendidas() const;
  // Waits up to `segundos` for the start-up checks to finish; true when they have.
  bool esperar_comprobaciones(double segundos);

 private:
  friend class Despachador;
  std::shared_ptr<Servicios> _s;
};

}  // namespace quorrel::panel
