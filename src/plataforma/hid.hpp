#pragma once
// The HID seam: enumerate devices (with the bus they hang on), open one by path, read input
// reports with a time-out, write output reports, get and send feature reports. The core reaches USB controllers only through this interface; the
// composition root picks the backend (hidapi on a real machine, simulated devices in tests
// and in `--simulado` runs).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorrel::plataforma {

// The bus a device hangs on, as the system reports it.
enum class BusHid : std::uint8_t { desconocido, usb, bluetooth, i2c, spi };

// One entry of the device enumeration.
struct InfoHid {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string path;                 // what `Hid::abrir` takes
  std::string serial_number;        // UTF-8; empty when the device gives none
  std::string manufacturer_string;  // UTF-8
  std::string product_string;       // UTF-8
  std::uint16_t release_number = 0;
  int interface_number = -1;  // -1 when not a USB interface
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  BusHid bus = BusHid::desconocido;
  // The system's device instance id, by which the hiding tool names the device
  // ("HID\VID_054C&PID_0CE6&MI_03\7&...", as Windows writes it); empty where the system names
  // devices otherwise.
  std::string instancia;

  bool operator==(const InfoHid&) const = default;
};

// The outcome of one read.
enum class EstadoLectura {
  datos,              // `bytes` bytes of one input report were copied
  plazo_vencido,      // nothing arrived within the time-out
  error_dispositivo,  // the device failed or went away; the handle is of no further use
};

struct Lectura {
  EstadoLectura estado = EstadoLectura::plazo_vencido;
  std::size_t bytes = 0;
};

// An open device. Reads come from one thread; writes (output and feature reports) may come from
// one other thread at the same time, never two writes at once.
class DispositivoHid {
 public:
  virtual ~DispositivoHid() = default;

  // Waits up to `timeout_ms` for one input report and copies up to `destino.size()` bytes of it.
  virtual Lectura leer(std::span<std::uint8_t> destino, int timeout_ms) = 0;

  // Writes one output report (byte 0 is the report id). True if the device took it.
  virtual bool escribir(std::span<const std::uint8_t> reporte) = 0;

  // Reads feature report `destino[0]` into `destino` (id byte first); the bytes copied, id
  // included, or 0 when the device refused or has no such report.
  virtual std::size_t leer_caracteristica(std::span<std::uint8_t> destino) = 0;

  // Sends one feature report (byte 0 is the report id). True if the device took it.
  virtual bool enviar_caracteristica(std::span<const std::uint8_t> reporte) = 0;

  // Releases the handle. Never fails: closing a device that has gone is not an error.
  // Calling it twice is harmless; reads and writes after it fail.
  virtual void cerrar() noexcept = 0;
};

// Opening a device failed; `what()` is the system's own error text.
class ErrorAperturaHid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Hid {
 public:
  virtual ~Hid() = default;

  // Every HID device present, no filter, in the system's enumeration order.
  virtual std::vector<InfoHid> enumerar() = 0;

  // Opens the device at `path` in blocking mode (reads wait up to their time-out).
  // Throws `ErrorAperturaHid` with the system's error text when that fails.
  virtual std::unique_ptr<DispositivoHid> abrir(const std::string& path) = 0;
};

}  // namespace quorrel::plataforma
