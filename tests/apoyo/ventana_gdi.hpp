#pragma once
// A window of the test's own that shows a picture at a given place of the screen, on top of the
// others, painted from its pixels: what a test copies back through the GDI screen (under wine on
// a virtual X server, apoyo/con_escritorio.sh).

#include <windows.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "plataforma/pantalla.hpp"

namespace quorrel::prueba {

class VentanaGdi {
 public:
  VentanaGdi() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &VentanaGdi::procedimiento;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"quorrel_prueba_imagen";
    ::RegisterClassW(&wc);  // a second window finds it registered
    _ventana = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName,
                                 L"prueba", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, this);
    if (!_ventana) throw std::runtime_error("no se pudo crear la ventana de la prueba");
    ::SetWindowLongPtrW(_ventana, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~VentanaGdi() { ::DestroyWindow(_ventana); }
  VentanaGdi(const VentanaGdi&) = delete;
  VentanaGdi& operator=(const VentanaGdi&) = delete;

  // Shows `imagen` with its top-left corner at (x, y) of the screen.
  void mostrar(int x, int y, const plataforma::ImagenPantalla& imagen) {
    _imagen = imagen;
    _x = x;
    _y = y;
    ::SetWindowPos(_ventana, HWND_TOPMOST, x, y, imagen.ancho, imagen.alto, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    ::InvalidateRect(_ventana, nullptr, FALSE);
    ::UpdateWindow(_ventana);
    atender();
  }

  // Copies the window's rectangle from `pantalla` until it shows the picture (the X server draws
  // it when it gets to it), for up to 20 s. False when it never did.
  bool esperar_a_verla(plataforma::Pantalla& pantalla) {
    plataforma::ImagenPantalla copia;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      atender();
      pantalla.copiar({_x, _y, _imagen.ancho, _imagen.alto}, copia);
      if (igual(copia)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < limite);
    return false;
  }

  // Whether `copia` has the picture's pixels (the unused byte aside).
  bool igual(const plataforma::ImagenPantalla& copia) const {
    if (copia.ancho != _imagen.ancho || copia.alto != _imagen.alto) return false;
    for (std::size_t i = 0; i < _imagen.bgrx.size(); i += 4) {
      if (std::memcmp(&copia.bgrx[i], &_imagen.bgrx[i], 3) != 0) return false;
    }
    return true;
  }

  void atender() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  }

 private:
  static LRESULT CALLBACK procedimiento(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* yo = reinterpret_cast<VentanaGdi*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    if (m != WM_PAINT || !yo) return ::DefWindowProcW(h, m, w, l);
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(h, &ps);
    const auto& img = yo->_imagen;
    if (img.ancho > 0) {
      BITMAPINFO bi{};
      bi.bmiHeader.biSize = sizeof bi.bmiHeader;
      bi.bmiHeader.biWidth = img.ancho;
      bi.bmiHeader.biHeight = -img.alto;
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 32;
      bi.bmiHeader.biCompression = BI_RGB;
      ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(img.ancho), static_cast<DWORD>(img.alto), 0, 0, 0,
                          static_cast<UINT>(img.alto), img.bgrx.data(), &bi, DIB_RGB_COLORS);
    }
    ::EndPaint(h, &ps);
    return 0;
  }

  HWND _ventana = nullptr;
  plataforma::ImagenPantalla _imagen;
  int _x = 0;
  int _y = 0;
};

}  // namespace quorrel::prueba
