// The screen through GDI: a rectangle of the primary display copied by BitBlt from the screen's
// device context into a top-down 32-bit DIB section, whose rows are already the seam's layout
// (blue, green, red, unused; `ancho * 4` bytes, no padding).
//
// Sizes and rectangles are physical pixels, as a game in full screen draws them: every call runs
// with its thread per-monitor DPI aware, so that a scaled desktop (125 %, 150 %) is neither
// shrunk nor stretched, whatever the rest of the program declares. The primary display's top-left
// corner is (0, 0) of the virtual screen, so the seam's rectangles need no offset.
//
// The memory device context and its DIB section are kept while the rectangle keeps its size: a
// caller looking at the same spot again and again makes no GDI object after its first look.

#include <windows.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "plataforma/pantalla.hpp"
#include "plataforma/windows/plataforma_windows.hpp"
#include "plataforma/windows/texto_ancho.hpp"

namespace quorrel::plataforma {

namespace {

std::string texto_error(DWORD e) {
  wchar_t* texto = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, e, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  std::wstring w = n && texto ? std::wstring(texto, n) : std::wstring();
  if (texto) ::LocalFree(texto);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) {
    w.pop_back();
  }
  std::string s = "error " + std::to_string(e);
  if (!w.empty()) s += ": " + windows::utf8(w);
  return s;
}

// The calling thread per-monitor DPI aware while the object lives, then as it was. Looked up
// at run time: a system without the call (before Windows 10 1607) has no per-monitor scaling
// of this kind either.
class DpiFisico {
 public:
  DpiFisico() {
    using Fijar = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    static const Fijar fijar = [] {
      HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
      return user32 ? reinterpret_cast<Fijar>(
                          reinterpret_cast<void*>(::GetProcAddress(user32, "SetThreadDpiAwarenessContext")))
                    : nullptr;
    }();
    if (!fijar) return;
    _fijar = fijar;
    _anterior = fijar(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (!_anterior) _anterior = fijar(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  }
  ~DpiFisico() {
    if (_fijar && _anterior) _fijar(_anterior);
  }
  DpiFisico(const DpiFisico&) = delete;
  DpiFisico& operator=(const DpiFisico&) = delete;

 private:
  DPI_AWARENESS_CONTEXT(WINAPI* _fijar)(DPI_AWARENESS_CONTEXT) = nullptr;
  DPI_AWARENESS_CONTEXT _anterior = nullptr;
};

TamanoPantalla medir() {
  const int ancho = ::GetSystemMetrics(SM_CXSCREEN);
  const int alto = ::GetSystemMetrics(SM_CYSCREEN);
  if (ancho <= 0 || alto <= 0) {
    throw SinPantalla("Windows no da el tamaño de la pantalla principal (¿hay un escritorio en "
                      "esta sesión?)");
  }
  return {ancho, alto};
}

class PantallaGdi final : public Pantalla {
 public:
  ~PantallaGdi() override { soltar(); }

  TamanoPantalla tamano() override {
    DpiFisico dpi;
    return medir();
  }

  void copiar(const Rectangulo& r, ImagenPantalla& destino) override {
    std::lock_guard<std::mutex> l(_m);
    DpiFisico dpi;
    comprobar_dentro(r, medir());
    preparar(r.ancho, r.alto);
    HDC pantalla = ::GetDC(nullptr);
    if (!pantalla) {
      throw SinPantalla("Windows no da acceso a la pantalla (GetDC, " + texto_error(::GetLastError()) +
                        ")");
    }
    const BOOL ok = ::BitBlt(_dc, 0, 0, r.ancho, r.alto, pantalla, r.izquierda, r.arriba,
                             SRCCOPY | CAPTUREBLT);
    const DWORD error = ::GetLastError();
    ::ReleaseDC(nullptr, pantalla);
    if (!ok) {
      throw SinPantalla("Windows no dejó copiar la pantalla (BitBlt, " + texto_error(error) +
                        "); pasa con la sesión bloqueada o con un aviso de seguridad a la vista");
    }
    ::GdiFlush();
    if (destino.ancho != r.ancho || destino.alto != r.alto ||
        destino.bgrx.size() != destino.paso() * static_cast<std::size_t>(r.alto)) {
      destino.ancho = r.ancho;
      destino.alto = r.alto;
      destino.bgrx.resize(destino.paso() * static_cast<std::size_t>(r.alto));
    }
    std::memcpy(destino.bgrx.data(), _bits, destino.bgrx.size());
  }

 private:
  // The memory DC with a DIB section of ancho x alto selected into it, made anew only when the
  // size changes.
  void preparar(int ancho, int alto) {
    if (_dc && ancho == _ancho && alto == _alto) return;
    soltar();
    _dc = ::CreateCompatibleDC(nullptr);
    if (!_dc) {
      throw SinPantalla("Windows no creó el contexto de memoria para la copia (CreateCompatibleDC, " +
                        texto_error(::GetLastError()) + ")");
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = ancho;
    info.bmiHeader.biHeight = -alto;  // negative: the first row at the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    _mapa = ::CreateDIBSection(_dc, &info, DIB_RGB_COLORS, &_bits, nullptr, 0);
    if (!_mapa || !_bits) {
      const DWORD e = ::GetLastError();
      soltar();
      throw SinPantalla("Windows no creó la imagen de " + std::to_string(ancho) + " x " +
                        std::to_string(alto) + " para la copia (CreateDIBSection, " + texto_error(e) +
                        ")");
    }
    _anterior = ::SelectObject(_dc, _mapa);
    _ancho = ancho;
    _alto = alto;
  }

  void soltar() {
    if (_dc && _anterior) ::SelectObject(_dc, _anterior);
    if (_mapa) ::DeleteObject(_mapa);
    if (_dc) ::DeleteDC(_dc);
    _dc = nullptr;
    _mapa = nullptr;
    _anterior = nullptr;
    _bits = nullptr;
    _ancho = _alto = 0;
  }

  std::mutex _m;
  HDC _dc = nullptr;
  HBITMAP _mapa = nullptr;
  HGDIOBJ _anterior = nullptr;
  void* _bits = nullptr;
  int _ancho = 0;
  int _alto = 0;
};

}  // namespace

std::shared_ptr<Pantalla> pantalla_gdi() { return std::make_shared<PantallaGdi>(); }

}  // namespace quorrel::plataforma
