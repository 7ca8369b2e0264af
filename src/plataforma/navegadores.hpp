#pragma once
// The panel's window where the program has no window host of its own: an installed browser of
// the Chromium family opens the page as an application (one window, no tabs, no address bar),
// with a browser profile made for this run alone, so that nothing of the player's own browser
// (cookies, extensions, history) is shared with the panel and the browser started is this
// window's alone: it ends when the window is closed.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorrel::plataforma {

// An application window that was opened.
class VentanaNavegador {
 public:
  virtual ~VentanaNavegador() = default;
  // Whether its browser still runs (the window has not been closed).
  virtual bool abierta() = 0;
  // Closes the window and ends its browser; nothing when it has ended already.
  virtual void cerrar() = 0;
};

class Navegadores {
 public:
  virtual ~Navegadores() = default;
  // The installed browser that opens application windows (the player's default browser when it is
  // one of them), or empty when there is none.
  virtual std::optional<std::filesystem::path> de_aplicacion() = 0;
  // Opens `url` in an application window of `navegador` of `ancho` x `alto`, its profile in the
  // folder `perfil` (made by the caller, only this user may enter it). Throws std::system_error
  // when the browser cannot be started.
  virtual std::unique_ptr<VentanaNavegador> abrir(const std::filesystem::path& navegador,
                                                  const std::string& url,
                                                  const std::filesystem::path& perfil, int ancho,
                                                  int alto) = 0;
};

}  // namespace quorrel::plataforma
