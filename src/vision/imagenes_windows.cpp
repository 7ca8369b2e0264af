// PNG through the Windows Imaging Component, from and to bytes in memory. The pixels come out as
// libpng gives them on Linux, so that a template reads to the same fingerprint on both systems:
// 16-bit channels are copied as stored and cut to their high byte here (WIC's own conversion
// rounds, and may apply gamma), every other format goes through WIC's converter to 32-bit BGRA
// (exact for palettes, grey and 8-bit colour) and the alpha byte is dropped, not blended.
//
// COM is joined for the length of each call on the calling thread (the recognition worker, the
// panel's threads) and left as it was found; a thread already in a single-threaded apartment
// keeps it, and WIC works there too.

#include <objidl.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "vision/detector.hpp"
#include "vision/imagenes.hpp"

namespace quorrel::vision {

namespace {

// A COM interface held once and released at the end.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() {
    if (_p) _p->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T** poner() {
    if (_p) _p->Release();
    _p = nullptr;
    return &_p;
  }
  T* get() const { return _p; }
  T* operator->() const { return _p; }

 private:
  T* _p = nullptr;
};

std::string hex(HRESULT hr) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(hr));
  return b;
}

class ComEnHilo {
 public:
  ComEnHilo() {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    _propio = SUCCEEDED(hr);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
      throw std::runtime_error("Windows no pudo preparar COM para leer o escribir imágenes PNG (" +
                               hex(hr) + ")");
    }
  }
  ~ComEnHilo() {
    if (_propio) ::CoUninitialize();
  }
  ComEnHilo(const ComEnHilo&) = delete;
  ComEnHilo& operator=(const ComEnHilo&) = delete;

 private:
  bool _propio = false;
};

void fabrica(Ref<IWICImagingFactory>& f) {
  const HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWICImagingFactory, reinterpret_cast<void**>(f.poner()));
  if (FAILED(hr)) {
    throw std::runtime_error(
        "el componente de imágenes de Windows (WIC) no está disponible: no se pueden leer ni "
        "escribir imágenes PNG (" + hex(hr) + ")");
  }
}

[[noreturn]] void danada(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  throw std::runtime_error(interno::PNG_DANADA);
}

void comprobar(HRESULT hr) {
  if (FAILED(hr)) danada(hr);
}

// Formats whose channels are 16 bits, with the byte offset of blue, green and red's high bytes
// in one pixel (little-endian words: the high byte is the second of each) and the pixel's size.
struct Formato16 {
  const GUID* guid;
  int bytes;
  int azul, verde, rojo;
};
const Formato16 FORMATOS_16[] = {
    {&GUID_WICPixelFormat48bppRGB, 6, 5, 3, 1},
    {&GUID_WICPixelFormat64bppRGBA, 8, 5, 3, 1},
    {&GUID_WICPixelFormat48bppBGR, 6, 1, 3, 5},
    {&GUID_WICPixelFormat64bppBGRA, 8, 1, 3, 5},
    {&GUID_WICPixelFormat16bppGray, 2, 1, 1, 1},
};

// Rows are copied in bands of this many, so that a large rectangle needs no second copy of
// itself.
constexpr int FILAS_POR_BANDA = 64;

}  // namespace

namespace interno {

std::vector<std::uint8_t> decodificar_rectangulo(std::string_view bytes, TipoImagen,
                                                 const MedidasImagen& m, const Region& r) {
  if (bytes.size() > 0xffffffffu) danada(E_FAIL);  // more than a memory stream can hold
  ComEnHilo com;
  Ref<IWICImagingFactory> f;
  fabrica(f);
  Ref<IWICStream> flujo;
  comprobar(f->CreateStream(flujo.poner()));
  // The stream only reads from the bytes it is given.
  comprobar(flujo->InitializeFromMemory(
      reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), static_cast<DWORD>(bytes.size())));
  Ref<IWICBitmapDecoder> decodificador;
  comprobar(f->CreateDecoder(GUID_ContainerFormatPng, nullptr, decodificador.poner()));
  comprobar(decodificador->Initialize(flujo.get(), WICDecodeMetadataCacheOnDemand));
  Ref<IWICBitmapFrameDecode> cuadro;
  comprobar(decodificador->GetFrame(0, cuadro.poner()));
  UINT ancho = 0, alto = 0;
  comprobar(cuadro->GetSize(&ancho, &alto));
  // A decoder that disagrees with the header read before: the file is not what it says.
  if (ancho != static_cast<UINT>(m.ancho) || alto != static_cast<UINT>(m.alto)) danada(E_FAIL);
  WICPixelFormatGUID nativo{};
  comprobar(cuadro->GetPixelFormat(&nativo));

  const Formato16* f16 = nullptr;
  for (const auto& c : FORMATOS_16) {
    if (IsEqualGUID(*c.guid, nativo)) f16 = &c;
  }
  Ref<IWICFormatConverter> convertidor;
  IWICBitmapSource* fuente = cuadro.get();
  int por_pixel = 4;
  if (f16) {
    por_pixel = f16->bytes;
  } else {
    comprobar(f->CreateFormatConverter(convertidor.poner()));
    comprobar(convertidor->Initialize(cuadro.get(), GUID_WICPixelFormat32bppBGRA,
                                      WICBitmapDitherTypeNone, nullptr, 0.0,
                                      WICBitmapPaletteTypeCustom));
    fuente = convertidor.get();
  }

  const std::size_t paso_salida = static_cast<std::size_t>(r.ancho) * 3;
  std::vector<std::uint8_t> salida(paso_salida * static_cast<std::size_t>(r.alto));
  const std::size_t paso = static_cast<std::size_t>(r.ancho) * por_pixel;
  std::vector<std::uint8_t> banda(paso * static_cast<std::size_t>(std::min(r.alto, FILAS_POR_BANDA)));
  for (int y0 = 0; y0 < r.alto; y0 += FILAS_POR_BANDA) {
    const int filas = std::min(FILAS_POR_BANDA, r.alto - y0);
    const WICRect rect{r.izquierda, r.arriba + y0, r.ancho, filas};
    comprobar(fuente->CopyPixels(&rect, static_cast<UINT>(paso),
                                 static_cast<UINT>(paso * static_cast<std::size_t>(filas)), banda.data()));
    for (int y = 0; y < filas; ++y) {
      const std::uint8_t* o = banda.data() + static_cast<std::size_t>(y) * paso;
      std::uint8_t* d = salida.data() + static_cast<std::size_t>(y0 + y) * paso_salida;
      for (int x = 0; x < r.ancho; ++x, o += por_pixel, d += 3) {
        if (f16) {
          d[0] = o[f16->azul];
          d[1] = o[f16->verde];
          d[2] = o[f16->rojo];
        } else {
          d[0] = o[0];
          d[1] = o[1];
          d[2] = o[2];
        }
      }
    }
  }
  return salida;
}

std::string codificar_png(const plataforma::ImagenPantalla& imagen) {
  if (imagen.ancho <= 0 || imagen.alto <= 0) {
    throw std::runtime_error("no se pudo codificar la imagen PNG: está vacía");
  }
  ComEnHilo com;
  Ref<IWICImagingFactory> f;
  fabrica(f);
  auto fallo = [](HRESULT hr) {
    if (FAILED(hr)) {
      if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
      throw std::runtime_error("no se pudo codificar la imagen PNG (" + hex(hr) + ")");
    }
  };
  Ref<IStream> flujo;
  fallo(::CreateStreamOnHGlobal(nullptr, TRUE, flujo.poner()));
  Ref<IWICBitmapEncoder> codificador;
  fallo(f->CreateEncoder(GUID_ContainerFormatPng, nullptr, codificador.poner()));
  fallo(codificador->Initialize(flujo.get(), WICBitmapEncoderNoCache));
  Ref<IWICBitmapFrameEncode> cuadro;
  Ref<IPropertyBag2> opciones;
  fallo(codificador->CreateNewFrame(cuadro.poner(), opciones.poner()));
  fallo(cuadro->Initialize(opciones.get()));
  fallo(cuadro->SetSize(static_cast<UINT>(imagen.ancho), static_cast<UINT>(imagen.alto)));
  WICPixelFormatGUID formato = GUID_WICPixelFormat24bppBGR;
  fallo(cuadro->SetPixelFormat(&formato));
  // The encoder answers with the format it will write; anything else than the one asked for
  // would need a conversion that could change pixels.
  if (!IsEqualGUID(formato, GUID_WICPixelFormat24bppBGR)) fallo(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);

  // The rows as grabbed, blue, green, red and an unused byte, written without that byte.
  const std::size_t paso = static_cast<std::size_t>(imagen.ancho) * 3;
  std::vector<std::uint8_t> banda(paso * static_cast<std::size_t>(std::min(imagen.alto, FILAS_POR_BANDA)));
  for (int y0 = 0; y0 < imagen.alto; y0 += FILAS_POR_BANDA) {
    const int filas = std::min(FILAS_POR_BANDA, imagen.alto - y0);
    std::uint8_t* d = banda.data();
    for (int y = 0; y < filas; ++y) {
      const std::uint8_t* o = imagen.pixel(0, y0 + y);
      for (int x = 0; x < imagen.ancho; ++x, o += 4, d += 3) {
        d[0] = o[0];
        d[1] = o[1];
        d[2] = o[2];
      }
    }
    fallo(cuadro->WritePixels(static_cast<UINT>(filas), static_cast<UINT>(paso),
                              static_cast<UINT>(paso * static_cast<std::size_t>(filas)), banda.data()));
  }
  fallo(cuadro->Commit());
  fallo(codificador->Commit());

  ULARGE_INTEGER largo{};
  fallo(flujo->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &largo));
  HGLOBAL memoria = nullptr;
  fallo(::GetHGlobalFromStream(flujo.get(), &memoria));
  const void* datos = ::GlobalLock(memoria);
  if (!datos) fallo(HRESULT_FROM_WIN32(::GetLastError()));
  std::string salida;
  try {
    salida.assign(static_cast<const char*>(datos), static_cast<std::size_t>(largo.QuadPart));
  } catch (...) {
    ::GlobalUnlock(memoria);
    throw;
  }
  ::GlobalUnlock(memoria);
  return salida;
}

}  // namespace interno

}  // namespace quorrel::vision
