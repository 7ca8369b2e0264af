#!/usr/bin/env python3
"""Types on the panel window under an X server, as a player's keyboard would (XTest).

uso: teclado_x11.py TITULO COLOR TECLA...
  COLOR  RRGGBB: waits until this exact colour shows in the window's top 60 rows (the page has
         drawn what the program answered), so that no key is typed into a page still loading
  TECLA  an X keysym name such as Tab or period; "Shift_L+Tab" holds Shift while pressing Tab
Waits for a top-level window named TITULO, gives it the keyboard focus, and sends the keys.
"""
import ctypes
import ctypes.util
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# An X error (a window not mapped yet, for instance) must not end the script: the loops retry.
TIPO_MANEJADOR = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
MANEJADOR = TIPO_MANEJADOR(lambda pantalla, evento: 0)
x11.XSetErrorHandler.argtypes = [TIPO_MANEJADOR]
x11.XSetErrorHandler(MANEJADOR)

REVERT_TO_PARENT = 2
Z_PIXMAP = 2
ALTO_CABECERA = 60
ANCHO = 1000  # the window's least width


def ventana(pantalla, titulo):
    raiz = x11.XDefaultRootWindow(pantalla)
    r, p = ctypes.c_ulong(), ctypes.c_ulong()
    hijos = ctypes.POINTER(ctypes.c_ulong)()
    n = ctypes.c_uint()
    if not x11.XQueryTree(pantalla, raiz, ctypes.byref(r), ctypes.byref(p), ctypes.byref(hijos), ctypes.byref(n)):
        return None
    for i in range(n.value):
        nombre = ctypes.c_char_p()
        if x11.XFetchName(pantalla, hijos[i], ctypes.byref(nombre)) and nombre.value == titulo.encode():
            return hijos[i]
    return None


def muestra_color(pantalla, v, color):
    imagen = x11.XGetImage(pantalla, v, 0, 0, ANCHO, ALTO_CABECERA, 0xFFFFFFFF, Z_PIXMAP)
    if not imagen:
        return False
    try:
        for y in range(ALTO_CABECERA):
            for x in range(ANCHO):
                if x11.XGetPixel(imagen, x, y) & 0xFFFFFF == color:
                    return True
        return False
    finally:
        x11.XDestroyImage(imagen)


def tecla(pantalla, nombre, pulsada):
    codigo = x11.XKeysymToKeycode(pantalla, x11.XStringToKeysym(nombre.encode()))
    if not codigo:
        sys.exit(f"tecla desconocida: {nombre}")
    xtst.XTestFakeKeyEvent(pantalla, codigo, pulsada, 0)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    pantalla = x11.XOpenDisplay(None)
    if not pantalla:
        sys.exit("no hay pantalla X (DISPLAY)")
    hasta = time.monotonic() + 30
    v = None
    while v is None:
        v = ventana(pantalla, sys.argv[1])
        if v is None:
            if time.monotonic() > hasta:
                sys.exit(f"no aparece la ventana {sys.argv[1]}")
            time.sleep(0.1)
    color = int(sys.argv[2], 16)
    while not muestra_color(pantalla, v, color):
        if time.monotonic() > hasta:
            sys.exit(f"la ventana no llega a mostrar el color {sys.argv[2]}")
        time.sleep(0.2)
    x11.XSetInputFocus(pantalla, v, REVERT_TO_PARENT, 0)
    x11.XSync(pantalla, 0)
    time.sleep(0.2)
    for t in sys.argv[3:]:
        partes = t.split("+")
        for p in partes:
            tecla(pantalla, p, 1)
        for p in reversed(partes):
            tecla(pantalla, p, 0)
        x11.XSync(pantalla, 0)
        time.sleep(0.05)


if __name__ == "__main__":
    main()
