#pragma once
// Shows a picture on an X server the way a game would put its HUD there: a window of exactly
// the picture's size at a given screen position, above everything, which the server repaints by
// itself (the picture is the window's background).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "plataforma/pantalla.hpp"

namespace quorrel::prueba {

class VentanaX {
 public:
  explicit VentanaX(const std::string& display) : _d(XOpenDisplay(display.c_str())) {
    if (!_d) throw std::runtime_error("no se pudo abrir " + display);
  }
  ~VentanaX() {
    quitar();
    XCloseDisplay(_d);
  }
  VentanaX(const VentanaX&) = delete;
  VentanaX& operator=(const VentanaX&) = delete;

  // Shows `imagen` (blue, green, red, unused) with its top-left corner at (x, y), in place of
  // what this object showed before; returns once the server has drawn it.
  void mostrar(int x, int y, const plataforma::ImagenPantalla& imagen) {
    quitar();
    const int pantalla = DefaultScreen(_d);
    const Window raiz = RootWindow(_d, pantalla);
    const auto ancho = static_cast<unsigned>(imagen.ancho),
               alto = static_cast<unsigned>(imagen.alto);
    const auto profundidad = static_cast<unsigned>(DefaultDepth(_d, pantalla));
    Pixmap fondo = XCreatePixmap(_d, raiz, ancho, alto, profundidad);
    auto* datos = static_cast<char*>(std::malloc(imagen.bgrx.size()));
    std::memcpy(datos, imagen.bgrx.data(), imagen.bgrx.size());
    XImage* img = XCreateImage(_d, DefaultVisual(_d, pantalla), profundidad, ZPixmap, 0, datos,
                               ancho, alto, 32, static_cast<int>(imagen.paso()));
    GC gc = XCreateGC(_d, fondo, 0, nullptr);
    XPutImage(_d, fondo, gc, img, 0, 0, 0, 0, ancho, alto);
    XFreeGC(_d, gc);
    XDestroyImage(img);  // frees `datos` too

    XSetWindowAttributes atributos{};
    atributos.override_redirect = True;
    atributos.background_pixmap = fondo;
    _ventana = XCreateWindow(_d, raiz, x, y, ancho, alto, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixmap, &atributos);
    XFreePixmap(_d, fondo);  // the window keeps its own reference
    XMapRaised(_d, _ventana);
    XClearWindow(_d, _ventana);
    XSync(_d, False);
  }

  void quitar() {
    if (_ventana == 0) return;
    XDestroyWindow(_d, _ventana);
    XSync(_d, False);
    _ventana = 0;
  }

 private:
  Display* _d;
  Window _ventana = 0;
};

}  // namespace quorrel::prueba
