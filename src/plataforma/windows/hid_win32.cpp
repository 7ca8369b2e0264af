// The HID seam on Windows: SetupAPI lists the HID interfaces, hid.dll gives each one's
// attributes, strings and capabilities, the configuration manager names the bus from the
// device's parent. Reads and writes are overlapped, so that a read waits only as long as its
// time-out and a write never waits on a read; the report buffers follow reportes_hid.

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <algorithm>
#include <vector>

#include "plataforma/reportes_hid.hpp"
#include "plataforma/windows/apoyo_win32.hpp"
#include "plataforma/windows/plataforma_windows.hpp"
#include "plataforma/windows/texto_ancho.hpp"

namespace quorrel::plataforma {

namespace {

using windows::ancho;
using windows::Asa;
using windows::Transferencia;
using windows::utf8;

// How long an output report may wait for the device before it counts as refused.
constexpr DWORD PLAZO_ESCRITURA_MS = 1000;

std::string texto_sistema(DWORD error) { return windows::codigo_error(error).message(); }

// A hid.dll string: up to the 126 characters a USB string descriptor holds, and some room.
template <class F>
std::string cadena_hid(HANDLE h, F&& pedir) {
  wchar_t buf[256] = {};
  if (!pedir(h, buf, static_cast<ULONG>(sizeof buf - sizeof(wchar_t)))) return {};
  return utf8(buf);
}

// The report ids of the device's button and value entries of one kind of report.
void ids_de(HIDP_REPORT_TYPE tipo, USHORT botones, USHORT valores, PHIDP_PREPARSED_DATA datos,
            std::vector<std::uint8_t>& ids) {
  if (botones > 0) {
    std::vector<HIDP_BUTTON_CAPS> b(botones);
    USHORT n = botones;
    if (::HidP_GetButtonCaps(tipo, b.data(), &n, datos) == HIDP_STATUS_SUCCESS) {
      for (USHORT i = 0; i < n; ++i) ids.push_back(b[i].ReportID);
    }
  }
  if (valores > 0) {
    std::vector<HIDP_VALUE_CAPS> v(valores);
    USHORT n = valores;
    if (::HidP_GetValueCaps(tipo, v.data(), &n, datos) == HIDP_STATUS_SUCCESS) {
      for (USHORT i = 0; i < n; ++i) ids.push_back(v[i].ReportID);
    }
  }
}

// The capabilities of an open handle: usage page and usage, the report lengths and whether the
// device numbers its reports. False when hid.dll cannot read them.
bool capacidades(HANDLE h, HIDP_CAPS& caps, reportes_hid::Capacidades& largos) {
  PHIDP_PREPARSED_DATA datos = nullptr;
  if (!::HidD_GetPreparsedData(h, &datos)) return false;
  const bool ok = ::HidP_GetCaps(datos, &caps) == HIDP_STATUS_SUCCESS;
  if (ok) {
    largos.entrada = caps.InputReportByteLength;
    largos.salida = caps.OutputReportByteLength;
    largos.caracteristica = caps.FeatureReportByteLength;
    std::vector<std::uint8_t> ids;
    ids_de(HidP_Input, caps.NumberInputButtonCaps, caps.NumberInputValueCaps, datos, ids);
    ids_de(HidP_Output, caps.NumberOutputButtonCaps, caps.NumberOutputValueCaps, datos, ids);
    ids_de(HidP_Feature, caps.NumberFeatureButtonCaps, caps.NumberFeatureValueCaps, datos, ids);
    largos.numerados = reportes_hid::numera_reportes(ids);
  }
  ::HidD_FreePreparsedData(datos);
  return ok;
}

// A device instance id of the configuration manager; empty when it cannot be had.
std::string id_de_nodo(DEVINST nodo) {
  wchar_t buf[MAX_DEVICE_ID_LEN + 1] = {};
  if (::CM_Get_Device_IDW(nodo, buf, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return utf8(buf);
}

// The parent's id names the bus. A system that cannot walk the device tree leaves it unknown.
BusHid bus_del_nodo(DEVINST nodo) {
  DEVINST padre = 0;
  if (::CM_Get_Parent(&padre, nodo, 0) != CR_SUCCESS) return BusHid::desconocido;
  return reportes_hid::bus_de_padre(id_de_nodo(padre));
}

class DispositivoWin32 final : public DispositivoHid {
 public:
  DispositivoWin32(HANDLE h, reportes_hid::Capacidades caps) : _h(h), _caps(caps) {
    _entrada.resize(std::max<std::size_t>(_caps.entrada, 1));
  }
  ~DispositivoWin32() override { cerrar(); }

  Lectura leer(std::span<std::uint8_t> destino, int timeout_ms) override {
    if (!_h.valida() || !_lectura.lista() || _caps.entrada == 0) return {EstadoLectura::error_dispositivo, 0};
    _lectura.preparar();
    DWORD n = 0;
    if (!::ReadFile(_h.h, _entrada.data(), static_cast<DWORD>(_entrada.size()), &n, &_lectura.ov)) {
      if (::GetLastError() != ERROR_IO_PENDING) return {EstadoLectura::error_dispositivo, 0};
      const DWORD espera = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
      if (::WaitForSingleObject(_lectura.evento.h, espera) == WAIT_TIMEOUT) {
        // The read is given up, but a report that came while cancelling is still handed on.
        ::CancelIoEx(_h.h, &_lectura.ov);
        if (!::GetOverlappedResult(_h.h, &_lectura.ov, &n, TRUE)) {
          const DWORD e = ::GetLastError();
          return e == ERROR_OPERATION_ABORTED ? Lectura{EstadoLectura::plazo_vencido, 0}
                                              : Lectura{EstadoLectura::error_dispositivo, 0};
        }
      } else if (!::GetOverlappedResult(_h.h, &_lectura.ov, &n, TRUE)) {
        return {EstadoLectura::error_dispositivo, 0};
      }
    }
    if (n == 0) return {EstadoLectura::plazo_vencido, 0};
    const std::size_t copiados = reportes_hid::entregar_entrada(
        std::span<const std::uint8_t>(_entrada.data(), n), _caps.numerados, destino);
    return {EstadoLectura::datos, copiados};
  }

  bool escribir(std::span<const std::uint8_t> reporte) override {
    if (!_h.valida() || !_escritura.lista()) return false;
    const auto buf = reportes_hid::preparar_salida(reporte, _caps);
    if (!buf) return false;
    _escritura.preparar();
    DWORD n = 0;
    if (!::WriteFile(_h.h, buf->data(), static_cast<DWORD>(buf->size()), &n, &_escritura.ov)) {
      if (::GetLastError() != ERROR_IO_PENDING) return false;
      if (::WaitForSingleObject(_escritura.evento.h, PLAZO_ESCRITURA_MS) == WAIT_TIMEOUT) {
        ::CancelIoEx(_h.h, &_escritura.ov);
        ::GetOverlappedResult(_h.h, &_escritura.ov, &n, TRUE);
        return false;
      }
      if (!::GetOverlappedResult(_h.h, &_escritura.ov, &n, TRUE)) return false;
    }
    return n == buf->size();
  }

  std::size_t leer_caracteristica(std::span<std::uint8_t> destino) override {
    if (!_h.valida() || destino.empty()) return 0;
    auto buf = reportes_hid::pedir_caracteristica(destino[0], _caps);
    if (!buf) return 0;
    if (!::HidD_GetFeature(_h.h, buf->data(), static_cast<ULONG>(buf->size()))) return 0;
    const std::size_t n = std::min(buf->size(), destino.size());
    std::copy_n(buf->begin(), n, destino.begin());
    return n;
  }

  bool enviar_caracteristica(std::span<const std::uint8_t> reporte) override {
    if (!_h.valida()) return false;
    auto buf = reportes_hid::preparar_caracteristica(reporte, _caps);
    if (!buf) return false;
    return ::HidD_SetFeature(_h.h, buf->data(), static_cast<ULONG>(buf->size())) != FALSE;
  }

  void cerrar() noexcept override {
    if (!_h.valida()) return;
    ::CancelIoEx(_h.h, nullptr);
    _h.cerrar();
  }

 private:
  Asa _h;
  reportes_hid::Capacidades _caps;
  std::vector<std::uint8_t> _entrada;  // one input report, id byte first
  Transferencia _lectura;
  Transferencia _escritura;
};

// What the enumeration reads of one interface, through a handle that asks for no access (so that
// devices another program holds, keyboards and mice among them, are still described).
void describir(const std::wstring& ruta, InfoHid& info) {
  Asa h(::CreateFileW(ruta.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h.valida()) return;
  HIDD_ATTRIBUTES a{};
  a.Size = sizeof a;
  if (::HidD_GetAttributes(h.h, &a)) {
    info.vendor_id = a.VendorID;
    info.product_id = a.ProductID;
    info.release_number = a.VersionNumber;
  }
  info.manufacturer_string = cadena_hid(h.h, ::HidD_GetManufacturerString);
  info.product_string = cadena_hid(h.h, ::HidD_GetProductString);
  info.serial_number = cadena_hid(h.h, ::HidD_GetSerialNumberString);
  HIDP_CAPS caps{};
  reportes_hid::Capacidades largos;
  if (capacidades(h.h, caps, largos)) {
    info.usage_page = caps.UsagePage;
    info.usage = caps.Usage;
  }
}

class HidWin32 final : public Hid {
 public:
  std::vector<InfoHid> enumerar() override {
    std::vector<InfoHid> lista;
    GUID clase{};
    ::HidD_GetHidGuid(&clase);
    HDEVINFO conjunto = ::SetupDiGetClassDevsW(&clase, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (conjunto == INVALID_HANDLE_VALUE) return lista;
    for (DWORD i = 0;; ++i) {
      SP_DEVICE_INTERFACE_DATA interfaz{};
      interfaz.cbSize = sizeof interfaz;
      if (!::SetupDiEnumDeviceInterfaces(conjunto, nullptr, &clase, i, &interfaz)) break;
      SP_DEVINFO_DATA nodo{};
      nodo.cbSize = sizeof nodo;
      const std::wstring ruta = windows::ruta_de_interfaz(conjunto, interfaz, &nodo);
      if (ruta.empty()) continue;
      InfoHid info;
      info.path = utf8(ruta);
      info.interface_number = reportes_hid::numero_interfaz(info.path);
      info.instancia = id_de_nodo(nodo.DevInst);
      info.bus = bus_del_nodo(nodo.DevInst);
      describir(ruta, info);
      lista.push_back(std::move(info));
    }
    ::SetupDiDestroyDeviceInfoList(conjunto);
    return lista;
  }

  std::unique_ptr<DispositivoHid> abrir(const std::string& path) override {
    if (path.empty()) throw ErrorAperturaHid(texto_sistema(ERROR_FILE_NOT_FOUND));
    const std::wstring ruta = ancho(path);
    HANDLE h = ::CreateFileW(ruta.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw ErrorAperturaHid(texto_sistema(::GetLastError()));
    Asa asa(h);
    HIDP_CAPS caps{};
    reportes_hid::Capacidades largos;
    if (!capacidades(h, caps, largos)) {
      throw ErrorAperturaHid(path + " no es un dispositivo HID: " + texto_sistema(::GetLastError()));
    }
    // Room for the reports a game pad sends in a burst while the reader is busy.
    ::HidD_SetNumInputBuffers(h, 64);
    asa.h = INVALID_HANDLE_VALUE;
    return std::make_unique<DispositivoWin32>(h, largos);
  }
};

}  // namespace

std::shared_ptr<Hid> hid_win32() {
  static const std::shared_ptr<Hid> unico = std::make_shared<HidWin32>();
  return unico;
}

}  // namespace quorrel::plataforma
