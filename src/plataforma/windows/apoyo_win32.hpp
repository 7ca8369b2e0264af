#pragma once
// What the backend's files that talk to devices and programs share: a Windows handle that closes
// with its owner, an overlapped transfer with its own event, and the path of a device interface
// that SetupAPI lists.

#include <windows.h>
#include <setupapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorrel::plataforma::windows {

// Empty when it holds nullptr or INVALID_HANDLE_VALUE: the calls give back one or the other.
struct Asa {
  HANDLE h = nullptr;
  Asa() = default;
  explicit Asa(HANDLE x) : h(x) {}
  Asa(const Asa&) = delete;
  Asa& operator=(const Asa&) = delete;
  ~Asa() { cerrar(); }
  bool valida() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  void cerrar() {
    if (valida()) ::CloseHandle(h);
    h = nullptr;
  }
};

// One overlapped transfer with its own manual-reset event, reusable.
struct Transferencia {
  OVERLAPPED ov{};
  Asa evento{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool lista() const { return evento.valida(); }
  void preparar() {
    ov = OVERLAPPED{};
    ov.hEvent = evento.h;
    ::ResetEvent(evento.h);
  }
};

// The device path of `interfaz`, one of the interfaces of `conjunto` (and its device node in
// `nodo`, when given); empty when SetupAPI does not give it, with the system's error code in
// `error` (when given) if asking for it failed.
inline std::wstring ruta_de_interfaz(HDEVINFO conjunto, SP_DEVICE_INTERFACE_DATA& interfaz,
                                     SP_DEVINFO_DATA* nodo = nullptr, DWORD* error = nullptr) {
  DWORD largo = 0;
  ::SetupDiGetDeviceInterfaceDetailW(conjunto, &interfaz, nullptr, 0, &largo, nullptr);
  if (largo < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
  std::vector<std::uint8_t> bloque(largo + sizeof(wchar_t), 0);
  auto* detalle = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(bloque.data());
  detalle->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!::SetupDiGetDeviceInterfaceDetailW(conjunto, &interfaz, detalle, largo, nullptr, nodo)) {
    if (error) *error = ::GetLastError();
    return {};
  }
  return detalle->DevicePath;
}

}  // namespace quorrel::plataforma::windows
