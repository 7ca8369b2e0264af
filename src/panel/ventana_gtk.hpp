#pragma once
// The desktop window: a WebKitGTK view of the panel page, in a module of its own that only the
// window mode loads (anfitrion_ventana.hpp), whose script reaches the bridge through
// a script message handler that answers each call with a promise:
//
//   window.quorrel.llamar(metodo, args) -> Promise of the method's JSON result; rejected with an
//   Error carrying the dispatcher's message.
//
// The page is served from the page folder under the custom scheme "quorrel:" (only files inside
// that folder). Browser data are private to the process (an ephemeral session: nothing on disk,
// nothing shared with other programs that use WebKitGTK); developer tools are off. Calls run on a
// few host threads of their own, never on the window's thread, so a slow call (the hiding tool)
// never freezes the window.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "panel/winpos.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/sistema.hpp"

namespace quorrel::panel {

class Despachador;

inline constexpr const char* TITULO_VENTANA = "Quorrel";
inline constexpr int ANCHO_VENTANA = 1180;
inline constexpr int ALTO_VENTANA = 720;
inline constexpr int ANCHO_MINIMO = 1000;
inline constexpr int ALTO_MINIMO = 620;
inline constexpr const char* FONDO_VENTANA = "#0a0f1a";

// What a test or a host may do with the open window, on the window's thread.
class ControlVentana {
 public:
  virtual ~ControlVentana() = default;
  // Runs `cuerpo` as the body of an async function in the page and hands its result, as JSON
  // text, to `listo` (or the error's text, with `ok` false).
  virtual void ejecutar_js(const std::string& cuerpo,
                           std::function<void(bool ok, const std::string& texto)> listo) = 0;
  // The window's place and size on the screen.
  virtual Rect geometria() const = 0;
  virtual void mover(int x, int y) = 0;
  // Closes the window as its close button would.
  virtual void cerrar() = 0;
};

struct OpcionesVentana {
  std::filesystem::path pagina;        // the folder holding index.html
  std::function<void()> al_cerrar;     // the close flow, run when the window is closed
  // Asked on the window's thread ten times a second: true closes the window as its close button
  // would (a stop signal). The process's signals are the caller's: the window installs none.
  std::function<bool()> pedido_cierre;
  // Runs once the page has loaded (tests).
  std::function<void(ControlVentana&)> al_cargar;
  int hilos = 4;                       // host threads for bridge calls
  // The window module; empty: "../lib/quorrel/quorrel-ventana.so" from the program's folder.
  std::filesystem::path modulo;
  std::shared_ptr<plataforma::Archivos> archivos;  // reads the page's files (required)
  std::shared_ptr<plataforma::Sistema> sistema;    // loads the window module (required)
};

// Loads the window module, opens the window and runs its event loop until it closes. Returns 0,
// or 1 with a message on standard error when the module is missing or of another build, or there
// is no display to open the window on. Throws std::invalid_argument without the files or the system.
int ejecutar_ventana(Despachador& despachador, OpcionesVentana opciones);

}  // namespace quorrel::panel
