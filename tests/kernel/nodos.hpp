#pragma once
// What the guest of the kernel tests sees of a HID device: its entry on the HID bus (driver,
// input devices, hidraw node) found through sysfs, and the state of its event nodes as the
// kernel's driver reports it.

#include <linux/input.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorrel::kernel {

using Reloj = std::chrono::steady_clock;

struct EntradaInput {
  std::string nombre;  // the input device's name
  std::string evento;  // /dev/input/eventN
  std::uint16_t vendor = 0, product = 0;
};

struct DispositivoHidBus {
  std::string id;      // the bus entry, "0003:054C:05C4.0001"
  std::string driver;  // bound driver ("sony", "playstation", "hid-generic"); empty if none
  std::vector<EntradaInput> entradas;
  std::vector<std::string> hidraw;  // /dev/hidrawN
};

// Every HID device on the bus with this vendor and product id, in bus order.
std::vector<DispositivoHidBus> dispositivos_hid(std::uint16_t vendor, std::uint16_t product);

// Waits until a device with these ids is bound to a driver and has `entradas_min` event nodes
// (and a hidraw node if `con_hidraw`) that exist in /dev; nothing when `plazo` runs out.
std::optional<DispositivoHidBus> esperar_dispositivo(std::uint16_t vendor, std::uint16_t product,
                                                     std::size_t entradas_min, bool con_hidraw,
                                                     std::chrono::milliseconds plazo);

// Waits until no device with these ids is left on the bus.
bool esperar_ausencia(std::uint16_t vendor, std::uint16_t product,
                      std::chrono::milliseconds plazo);

// One frame of a device's event nodes: absolute axes by code and the keys held, taken at a
// SYN_REPORT.
struct Cuadro {
  std::map<int, int> ejes;
  std::set<int> teclas;
  Reloj::time_point cuando{};
  bool operator==(const Cuadro& o) const { return ejes == o.ejes && teclas == o.teclas; }
  bool operator<(const Cuadro& o) const {
    return ejes != o.ejes ? ejes < o.ejes : teclas < o.teclas;
  }
};

struct Rango {
  int minimo = 0, maximo = 0;
};

// The event nodes of one device read together, their timestamps on the steady clock.
class LectorEventos {
 public:
  explicit LectorEventos(const std::vector<EntradaInput>& entradas);
  ~LectorEventos();
  LectorEventos(const LectorEventos&) = delete;
  LectorEventos& operator=(const LectorEventos&) = delete;

  // The state now (the gamepad node's axes and every node's keys as the nodes hold them at open time, then every frame read).
  const Cuadro& actual() const { return _actual; }
  // Ranges of the absolute axes the nodes declare, by code.
  const std::map<int, Rango>& rangos() const { return _rangos; }
  // Key codes the nodes declare.
  const std::set<int>& teclas_declaradas() const { return _declaradas; }

  // Reads frames for up to `plazo`; each complete frame goes to `cuadros` when given. Returns
  // false when a node went away (read error other than "nothing yet").
  bool leer(std::chrono::milliseconds plazo, std::vector<Cuadro>* cuadros = nullptr);

  // Reads until `condicion(actual())` holds; false when `plazo` ran out first.
  template <class F>
  bool esperar(F condicion, std::chrono::milliseconds plazo) {
    const auto fin = Reloj::now() + plazo;
    while (!condicion(_actual)) {
      const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Reloj::now());
      if (falta.count() <= 0) return false;
      if (!leer(std::min(falta, std::chrono::milliseconds(50)))) return condicion(_actual);
    }
    return true;
  }

 private:
  std::vector<int> _fds;
  std::vector<bool> _ejes;  // whether the node at the same index gives the gamepad's axes
  Cuadro _actual;
  std::map<int, Rango> _rangos;
  std::set<int> _declaradas;
};

// A hidraw node as a game that reads raw reports sees it.
class LectorHidraw {
 public:
  explicit LectorHidraw(const std::string& ruta);  // throws std::runtime_error
  ~LectorHidraw();
  LectorHidraw(const LectorHidraw&) = delete;
  LectorHidraw& operator=(const LectorHidraw&) = delete;

  struct Info {
    std::uint32_t bus = 0;
    std::uint16_t vendor = 0, product = 0;
  };
  Info info() const;
  std::vector<std::uint8_t> descriptor() const;
  // Feature report `id` as the device answers it (byte 0 the id); empty when refused.
  std::vector<std::uint8_t> caracteristica(std::uint8_t id, std::size_t largo) const;
  // Reads every input report waiting, up to `plazo` for the first; the last one, or empty.
  std::vector<std::uint8_t> ultimo(std::chrono::milliseconds plazo);

 private:
  int _fd = -1;
};

// Reads a whole small file (sysfs attributes); empty when it cannot be read.
std::string leer_texto(const std::string& ruta);

}  // namespace quorrel::kernel
