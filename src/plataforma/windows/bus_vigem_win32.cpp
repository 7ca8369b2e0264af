// The virtual bus on Windows: our own client of the bus driver. It finds the driver's device
// interface, opens it overlapped and passes the records of mando/bus_vigem through
// DeviceIoControl; a thread keeps one notification request pending and hands what the game asked
// for (rumble, lightbar) to the target's receiver as the DualShock 4's output report. Every
// failure is the step's own text from bus_vigem.

#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "comun/diagnostico.hpp"
#include "mando/bus_vigem.hpp"
#include "plataforma/hilo_acotado.hpp"
#include "plataforma/windows/apoyo_win32.hpp"
#include "plataforma/windows/plataforma_windows.hpp"

namespace quorrel::plataforma {

namespace {

using windows::Asa;
using windows::Transferencia;

// How long one request may wait for the driver before it counts as failed (a bus that stopped
// answering must not hold the loop thread).
constexpr DWORD PLAZO_PETICION_MS = 2000;

GUID guid_de(const vigem::Guid& g) {
  GUID r{};
  r.Data1 = g.d1;
  r.Data2 = g.d2;
  r.Data3 = g.d3;
  for (std::size_t i = 0; i < g.d4.size(); ++i) r.Data4[i] = g.d4[i];
  return r;
}

[[noreturn]] void fallar(vigem::PasoBus paso, DWORD error) {
  throw std::runtime_error(vigem::texto_fallo(paso, error));
}

// The path of the first device that offers the bus's interface; a Windows error code when there
// is none or it cannot be listed.
std::wstring ruta_del_bus() {
  const GUID clase = guid_de(vigem::INTERFAZ_BUS);
  HDEVINFO conjunto = ::SetupDiGetClassDevsW(&clase, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (conjunto == INVALID_HANDLE_VALUE) fallar(vigem::PasoBus::buscar, ::GetLastError());
  std::wstring ruta;
  DWORD error = ERROR_NO_MORE_ITEMS;
  for (DWORD i = 0; ruta.empty(); ++i) {
    SP_DEVICE_INTERFACE_DATA interfaz{};
    interfaz.cbSize = sizeof interfaz;
    if (!::SetupDiEnumDeviceInterfaces(conjunto, nullptr, &clase, i, &interfaz)) {
      error = ::GetLastError();
      break;
    }
    ruta = windows::ruta_de_interfaz(conjunto, interfaz, nullptr, &error);
  }
  ::SetupDiDestroyDeviceInfoList(conjunto);
  if (ruta.empty()) fallar(vigem::PasoBus::buscar, error ? error : ERROR_NO_MORE_ITEMS);
  return ruta;
}

// What a target and its notification thread share; the thread may outlive a bounded wait, so it
// owns this too, and the bus handle closes with the last owner.
struct Canal {
  Asa bus;
  Asa parada{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::uint32_t serie = 0;
  ReceptorSalidaDs4 receptor;
};

// One request on the overlapped handle with an event of its own: 0 when the driver took it,
// else the Windows error code (a request that outlives `plazo` is cancelled and fails with
// ERROR_OPERATION_ABORTED; one ended by `parada` likewise).
DWORD pedir(HANDLE bus, vigem::Peticion p, const void* entrada, DWORD largo_entrada, void* salida,
            DWORD largo_salida, DWORD* devueltos, DWORD plazo, HANDLE parada = nullptr) {
  Transferencia t;
  if (!t.lista()) return ::GetLastError();
  t.preparar();
  DWORD n = 0;
  if (!::DeviceIoControl(bus, vigem::codigo(p), const_cast<void*>(entrada), largo_entrada, salida, largo_salida,
                         &n, &t.ov)) {
    const DWORD e = ::GetLastError();
    if (e != ERROR_IO_PENDING) return e;
    HANDLE esperas[2] = {t.evento.h, parada};
    const DWORD cuantas = parada ? 2 : 1;
    const DWORD w = ::WaitForMultipleObjects(cuantas, esperas, FALSE, plazo);
    if (w != WAIT_OBJECT_0) ::CancelIoEx(bus, &t.ov);
    if (!::GetOverlappedResult(bus, &t.ov, &n, TRUE)) return ::GetLastError();
  }
  if (devueltos) *devueltos = n;
  return 0;
}

template <std::size_t N>
DWORD pedir(HANDLE bus, vigem::Peticion p, const std::array<std::uint8_t, N>& registro) {
  return pedir(bus, p, registro.data(), static_cast<DWORD>(N), nullptr, 0, nullptr, PLAZO_PETICION_MS);
}

// Keeps one notification request pending until told to stop, the target goes or the bus fails;
// each answer reaches the receiver as the output report a game writes to a DualShock 4.
void esperar_notificaciones(const std::shared_ptr<Canal>& canal) {
  for (;;) {
    auto respuesta = vigem::registro_notificacion_ds4(canal->serie);
    const auto peticion = respuesta;
    DWORD n = 0;
    const DWORD e = pedir(canal->bus.h, vigem::Peticion::notificacion_ds4, peticion.data(),
                          static_cast<DWORD>(peticion.size()), respuesta.data(),
                          static_cast<DWORD>(respuesta.size()), &n, INFINITE, canal->parada.h);
    if (::WaitForSingleObject(canal->parada.h, 0) == WAIT_OBJECT_0) return;
    if (e != 0) {
      if (vigem::consecuencia(vigem::PasoBus::notificacion, e) != vigem::Consecuencia::terminar) {
        aviso(vigem::texto_fallo(vigem::PasoBus::notificacion, e));
      }
      return;
    }
    const auto efectos = vigem::leer_notificacion_ds4(
        std::span<const std::uint8_t>(respuesta.data(), std::min<std::size_t>(n, respuesta.size())), canal->serie);
    if (!efectos) continue;
    const auto salida = vigem::salida_ds4(*efectos);
    try {
      canal->receptor(std::span<const std::uint8_t>(salida.data(), salida.size()));
    } catch (...) {
      // the receiver must not throw; if it does, this notification is lost, not the thread
    }
  }
}

class ObjetivoVigem final : public ObjetivoDs4 {
 public:
  explicit ObjetivoVigem(std::shared_ptr<Canal> canal) : _canal(std::move(canal)) {
    if (_canal->receptor) {
      auto canal_hilo = _canal;
      _hilo.lanzar("vigem-ds4", [canal_hilo] { esperar_notificaciones(canal_hilo); });
    }
  }

  ~ObjetivoVigem() override {
    try {
      soltar();
    } catch (...) {
    }
  }

  void enviar() override {
    if (_soltado) throw std::runtime_error("el mando virtual ya se quitó del bus ViGEmBus");
    const DWORD e = pedir(_canal->bus.h, vigem::Peticion::enviar_ds4,
                          vigem::registro_envio_ds4(_canal->serie, reporte()));
    if (e != 0) fallar(vigem::PasoBus::enviar, e);
  }

  void soltar() override {
    if (_soltado) return;
    _soltado = true;
    ::SetEvent(_canal->parada.h);
    _hilo.esperar();
    const DWORD e = pedir(_canal->bus.h, vigem::Peticion::desenchufar, vigem::registro_desenchufar(_canal->serie));
    if (e != 0 && vigem::consecuencia(vigem::PasoBus::desenchufar, e) == vigem::Consecuencia::fallo) {
      fallar(vigem::PasoBus::desenchufar, e);
    }
  }

 private:
  std::shared_ptr<Canal> _canal;
  HiloAcotado _hilo;
  bool _soltado = false;
};

class BusVigemWin32 final : public BusDs4 {
 public:
  std::unique_ptr<ObjetivoDs4> crear_objetivo(const OpcionesObjetivoDs4& opciones) override {
    const std::wstring ruta = ruta_del_bus();
    auto canal = std::make_shared<Canal>();
    canal->receptor = opciones.al_recibir_salida;
    canal->bus.h = ::CreateFileW(ruta.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH |
                                     FILE_FLAG_OVERLAPPED,
                                 nullptr);
    if (!canal->bus.valida()) fallar(vigem::PasoBus::abrir, ::GetLastError());
    if (!canal->parada.valida()) fallar(vigem::PasoBus::abrir, ::GetLastError());
    if (const DWORD e = pedir(canal->bus.h, vigem::Peticion::comprobar_version, vigem::registro_version()); e != 0) {
      fallar(vigem::PasoBus::version, e);
    }
    // The first free serial number; one in use is refused and the next one tried.
    DWORD error = 0;
    for (std::uint32_t serie = vigem::PRIMERA_SERIE; serie <= vigem::ULTIMA_SERIE; ++serie) {
      error = pedir(canal->bus.h, vigem::Peticion::enchufar, vigem::registro_enchufar(serie));
      if (error == 0) {
        canal->serie = serie;
        break;
      }
      if (vigem::consecuencia(vigem::PasoBus::enchufar, error) != vigem::Consecuencia::otra_serie) break;
    }
    if (canal->serie == 0) fallar(vigem::PasoBus::enchufar, error);
    if (const DWORD e = pedir(canal->bus.h, vigem::Peticion::esperar_listo, vigem::registro_esperar_listo(canal->serie));
        e != 0 && vigem::consecuencia(vigem::PasoBus::esperar_listo, e) == vigem::Consecuencia::fallo) {
      pedir(canal->bus.h, vigem::Peticion::desenchufar, vigem::registro_desenchufar(canal->serie));
      fallar(vigem::PasoBus::esperar_listo, e);
    }
    return std::make_unique<ObjetivoVigem>(std::move(canal));
  }
};

}  // namespace

std::shared_ptr<BusDs4> bus_vigem_win32() {
  static const std::shared_ptr<BusDs4> unico = std::make_shared<BusVigemWin32>();
  return unico;
}

}  // namespace quorrel::plataforma
