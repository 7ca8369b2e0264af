#pragma once
// Hiding a HID device by its device nodes, where the system names devices by nodes a process
// opens: the nodes of one controller are moved out of reach of every other program while a handle
// this process already holds keeps working, and put back exactly as they were. A record of what
// was moved survives a killed process, so that showing the device again always works.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::plataforma {

// A HID device as sysfs shows it.
struct DispositivoSysfs {
  // "HID/VID_vvvv&PID_pppp/" + `ubicacion`: stays the same when the device is re-plugged into the
  // same port (or anywhere, when it carries a unique id), unlike its kernel name.
  std::string identidad;
  std::string nombre;  // as the device names itself (HID_NAME); "" when it gives none
  std::uint16_t bus = 0;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string ubicacion;  // HID_UNIQ, else HID_PHYS, else the kernel name
  std::filesystem::path sysfs;  // the HID device's folder, relative to the sys root
  // The virtual pad (made through uhid by this program's virtual bus): never hidden. A controller
  // that another program made through uhid (a Bluetooth daemon's, say) is not one.
  bool es_virtual = false;
  bool de_juego = false;        // a joystick or game pad: by its report descriptor, or a js node
  std::vector<std::string> nodos;  // its device nodes relative to the dev root, hidraw first
};

class Nodos {
 public:
  virtual ~Nodos() = default;

  // Every HID device that has a node, virtual ones included (flagged), in the order the system
  // made them.
  virtual std::vector<DispositivoSysfs> dispositivos() const = 0;

  // The identities on the record, in the order they were hidden, each once. Throws
  // std::runtime_error naming the file when the record cannot be read as one.
  virtual std::vector<std::string> ocultos() const = 0;

  // Moves the nodes of every present, non-virtual device with this identity; with
  // `exigir_presente`, no such device is an error (std::runtime_error). Failures of the system
  // reach the caller as std::system_error.
  virtual void ocultar(const std::string& identidad, bool exigir_presente = true) const = 0;

  // Puts back every node of the record with this identity. An identity not on the record does
  // nothing; a failure reaches the caller as std::system_error.
  virtual void mostrar(const std::string& identidad) const = 0;

  // Where the node that was at `nodo` is kept now, for this process to open it; absent when it
  // was not moved or is not kept any more.
  virtual std::optional<std::filesystem::path> ruta_oculta(const std::filesystem::path& nodo) const = 0;

  virtual std::filesystem::path registro() const = 0;        // the record
  virtual std::filesystem::path carpeta_oculta() const = 0;  // the folder of moved nodes

  // Whether this process may move device nodes.
  virtual bool puede_mover() const = 0;

  // The roots that the devices' `nodos` and `sysfs` are relative to.
  virtual std::filesystem::path raiz_nodos() const = 0;
  virtual std::filesystem::path raiz_sysfs() const = 0;
};

}  // namespace quorrel::plataforma
