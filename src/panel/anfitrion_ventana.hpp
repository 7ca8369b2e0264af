#pragma once
// Between the program and its window module. The desktop window (WebKitGTK) lives in a module of
// its own that only the window mode loads, so that the other modes never map WebKitGTK and GTK.
// The two meet through plain virtual calls and one C entry point: the module needs no symbol of
// the program, and the program none of the module's but the entry.

#include <string>

#include "panel/ventana_gtk.hpp"

namespace quorrel::panel {

// Bumped whenever the calls below change, so that a module of another build is refused.
inline constexpr int VERSION_ANFITRION = 2;

// The module's file name, in "../lib/quorrel" from the program's folder (the build tree's bin/ and
// tests/ folders, and the installed bin/).
inline constexpr const char* MODULO_VENTANA = "quorrel-ventana.so";
inline constexpr const char* ENTRADA_VENTANA = "quorrel_ventana_ejecutar";

// What the program offers the window. Calls from the page arrive on the module's host threads;
// the others on the window's thread.
class AnfitrionVentana {
 public:
  virtual ~AnfitrionVentana() = default;
  // A bridge call: the page's message as it came. Answers true with the result's JSON text, or
  // false with the error's text.
  virtual bool atender(const std::string& pedido, std::string& respuesta) = 0;
  // A file of the page folder by its path in the page's address: its content and media type, or
  // false when it is not one of the page's files.
  virtual bool archivo_pagina(const std::string& ruta, std::string& contenido,
                              std::string& tipo) = 0;
  // The page has loaded.
  virtual void cargada(ControlVentana& control) = 0;
  // The window has been closed: the close flow.
  virtual void cerrada() = 0;
  // Whether a stop was asked from outside (a signal): asked on the window's thread ten times a
  // second, true closes the window as its close button would.
  virtual bool pedido_cierre() = 0;
  // How many host threads run bridge calls.
  virtual int hilos() = 0;
};

// What `ejecutar_ventana` answers (the entry's result).
inline constexpr int VENTANA_CERRADA = 0;
inline constexpr int VENTANA_SIN_PANTALLA = 1;
inline constexpr int VENTANA_OTRA_VERSION = 2;

// The module's entry: opens the window, runs its event loop until it closes.
using EntradaVentana = int (*)(int version, AnfitrionVentana* anfitrion);

}  // namespace quorrel::panel
