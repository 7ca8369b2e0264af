// The HID seam on hidapi (hidraw backend), and the process-wide choice of backend.

#include <hidapi/hidapi.h>
#include <unistd.h>

#include <climits>
#include <cwchar>
#include <mutex>
#include <system_error>

#include "plataforma/hid.hpp"
#include "plataforma/linux/nodos_ocultos_linux.hpp"
#include "plataforma/linux/plataforma_linux.hpp"
#include "plataforma/linux/permisos_udev.hpp"

namespace quorrel::plataforma {
namespace {

// hidapi gives wide strings; the rest of the system speaks UTF-8.
std::string utf8(const wchar_t* texto) {
  std::string out;
  if (!texto) return out;
  for (; *texto; ++texto) {
    auto c = static_cast<std::uint32_t>(*texto);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

BusHid bus_de(hid_bus_type t) {
  switch (t) {
    case HID_API_BUS_USB: return BusHid::usb;
    case HID_API_BUS_BLUETOOTH: return BusHid::bluetooth;
    case HID_API_BUS_I2C: return BusHid::i2c;
    case HID_API_BUS_SPI: return BusHid::spi;
    default: return BusHid::desconocido;
  }
}

class DispositivoHidapi final : public DispositivoHid {
 public:
  explicit DispositivoHidapi(hid_device* d) : _d(d) {}
  ~DispositivoHidapi() override { cerrar(); }

  Lectura leer(std::span<std::uint8_t> destino, int timeout_ms) override {
    if (!_d) return {EstadoLectura::error_dispositivo, 0};
    int n = ::hid_read_timeout(_d, destino.data(), destino.size(), timeout_ms);
    if (n < 0) return {EstadoLectura::error_dispositivo, 0};
    if (n == 0) return {EstadoLectura::plazo_vencido, 0};
    return {EstadoLectura::datos, static_cast<std::size_t>(n)};
  }

  bool escribir(std::span<const std::uint8_t> reporte) override {
    if (!_d || reporte.empty()) return false;
    return ::hid_write(_d, reporte.data(), reporte.size()) >= 0;
  }

  std::size_t leer_caracteristica(std::span<std::uint8_t> destino) override {
    if (!_d || destino.empty()) return 0;
    const int n = ::hid_get_feature_report(_d, destino.data(), destino.size());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  bool enviar_caracteristica(std::span<const std::uint8_t> reporte) override {
    if (!_d || reporte.empty()) return false;
    return ::hid_send_feature_report(_d, reporte.data(), reporte.size()) >= 0;
  }

  void cerrar() noexcept override {
    if (_d) {
      ::hid_close(_d);
      _d = nullptr;
    }
  }

 private:
  hid_device* _d;
};

class HidHidapi final : public Hid {
 public:
  std::vector<InfoHid> enumerar() override {
    std::lock_guard lock(_mutex);
    std::vector<InfoHid> lista;
    if (!iniciar()) return lista;
    hid_device_info* primera = ::hid_enumerate(0, 0);
    for (auto* i = primera; i; i = i->next) {
      InfoHid info;
      info.vendor_id = i->vendor_id;
      info.product_id = i->product_id;
      info.path = i->path ? i->path : "";
      info.serial_number = utf8(i->serial_number);
      info.manufacturer_string = utf8(i->manufacturer_string);
      info.product_string = utf8(i->product_string);
      info.release_number = i->release_number;
      info.interface_number = i->interface_number;
      info.usage_page = i->usage_page;
      info.usage = i->usage;
      info.bus = bus_de(i->bus_type);
      lista.push_back(std::move(info));
    }
    ::hid_free_enumeration(primera);
    return lista;
  }

  std::unique_ptr<DispositivoHid> abrir(const std::string& path) override {
    // hidapi keeps the last open error in one global string: open and read it under one lock.
    std::lock_guard lock(_mutex);
    if (!iniciar()) throw ErrorAperturaHid("no se pudo iniciar hidapi");
    // A controller this program hid has its node kept out of /dev; this program still opens it
    // where it is kept (the enumeration, read from sysfs, still names it by its /dev path).
    const auto oculta = NodosOcultos().ruta_oculta(path);
    const std::string nodo = oculta ? oculta->string() : path;
    hid_device* d = ::hid_open_path(nodo.c_str());
    if (!d) {
      // hidapi's text does not say why; the node's own rights do.
      if (::access(nodo.c_str(), R_OK | W_OK) != 0 && es_falta_de_permiso(errno)) {
        throw ErrorAperturaHid(ayuda_permiso_udev(path, std::system_category().message(errno)));
      }
      std::string texto = utf8(::hid_error(nullptr));
      throw ErrorAperturaHid(texto.empty() ? "error desconocido" : texto);
    }
    ::hid_set_nonblocking(d, 0);
    return std::make_unique<DispositivoHidapi>(d);
  }

 private:
  bool iniciar() {
    if (!_iniciado) _iniciado = ::hid_init() == 0;
    return _iniciado;
  }

  std::mutex _mutex;
  bool _iniciado = false;
};

}  // namespace

std::shared_ptr<Hid> hid_hidapi() {
  static const std::shared_ptr<Hid> unico = std::make_shared<HidHidapi>();
  return unico;
}

}  // namespace quorrel::plataforma
