#pragma once
// The panel in the player's browser. The browser is given a page in a folder only this user may
// enter, which sends it on to the panel's address: the run's token never goes on a command line,
// where every user of the machine could read it. Where the platform has no window host of its own
// but an installed browser that opens application windows, the panel's window is one of those.

#include <filesystem>
#include <memory>
#include <string>

#include "plataforma/plataforma.hpp"

namespace quorrel::app {

// The panel window's size.
inline constexpr int ANCHO_PANEL = 1180;
inline constexpr int ALTO_PANEL = 720;

// The URL of a local file: "file:///C:/..." or "file:///tmp/...", every byte but the unreserved
// ones, "/" and ":" percent-encoded, so that a folder with blanks or accents (a user's name) is
// still one address.
std::string url_de_archivo(const std::filesystem::path& ruta);

struct PanelEnNavegador {
  // The page's folder (and the application window's profile): removed at the end of the run.
  std::filesystem::path carpeta;
  // The application window, when the panel opened in one.
  std::unique_ptr<plataforma::VentanaNavegador> ventana;
  // Why the window asked for did not open, when the default browser serves instead.
  std::string aviso;
};

// Writes the page that leads to `direccion` into a new private folder and opens it: with
// `en_ventana` and a platform that has a browser for application windows, in one of those (its
// profile in that folder); otherwise, or when that browser will not start, in the default
// browser. Throws when the default browser cannot be opened either; the folder is removed then.
PanelEnNavegador abrir_panel_en_navegador(const plataforma::Plataforma& p, const std::string& direccion,
                                          bool en_ventana);

}  // namespace quorrel::app
