#pragma once
// Hiding a HID device by its device nodes: its hidraw node and the event and joystick nodes of
// the same HID device are moved out of /dev into a folder that only root may enter, so that no
// other program can open them and a fresh look at /dev no longer finds them, while a handle this
// process already holds keeps working. Sysfs still describes the device; the nodes are what a
// program needs to use it.
//
// The record of what was moved (original names, modes, owners and device numbers) lives in a
// world-readable file and is replaced atomically BEFORE a node is moved and after one is put
// back, so that a process killed at any moment leaves enough for `mostrar` to put every node back
// where it was. Changes of several processes are serialised by a lock file beside the record.
//
// Layout: the moved nodes in .quorrel/ under the dev root (0700; the same filesystem as the
// nodes, where device nodes may be opened, unlike /run on most systems), and under the run root
// quorrel/ocultos.json (the record, 0644) and quorrel/cerrojo (the lock). Both are emptied by a
// reboot, as the nodes are made anew. Sysfs lives under the sys root as the kernel shows it. The
// roots are injectable so that tests build a fake tree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::plataforma {

struct RaicesNodos {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
  std::filesystem::path run = "/run";
};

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
  bool es_virtual = false;      // made by a program through uhid (the virtual pad is one)
  bool de_juego = false;        // a joystick or game pad: by its report descriptor, or a js node
  std::vector<std::string> nodos;  // its device nodes relative to the dev root, hidraw first
};

class NodosOcultos {
 public:
  explicit NodosOcultos(RaicesNodos raices = {});

  // Every HID device that has a hidraw node, virtual ones included (flagged), in the order the
  // kernel made them.
  std::vector<DispositivoSysfs> dispositivos() const;

  // The identities on the record, in the order they were hidden, each once. Throws
  // std::runtime_error naming the file when the record cannot be read as one.
  std::vector<std::string> ocultos() const;

  // Moves the nodes of every present, non-virtual device with this identity that are not moved
  // yet, and drops from the record what a device that has gone left there. A node listed by
  // sysfs but missing from /dev is skipped. With `exigir_presente`, no such device is an error
  // (std::runtime_error); without it (after a re-plug, say) it does nothing. Failures of the
  // system reach the caller as std::system_error; what was moved until then stays moved and on
  // the record.
  void ocultar(const std::string& identidad, bool exigir_presente = true) const;

  // Puts back every node of the record with this identity: name, mode, owner and device number
  // as they were, whatever step a killed process stopped at. A node whose device has gone is
  // dropped without error (a node of a new device that took its name is left alone). An identity
  // not on the record does nothing. A failure leaves the failed node and those after it on the
  // record and reaches the caller as std::system_error.
  void mostrar(const std::string& identidad) const;

  // Where the node that was at `nodo` (a path under the dev root) is kept now, for this process
  // to open it; absent when it was not moved or is not kept any more.
  std::optional<std::filesystem::path> ruta_oculta(const std::filesystem::path& nodo) const;

  std::filesystem::path registro() const;        // the record
  std::filesystem::path carpeta_oculta() const;  // the folder of moved nodes

 private:
  RaicesNodos _raices;
};

// Whether this process may move device nodes: effective user root, or the capabilities the moves
// need (changing files in /dev, making device nodes, giving them their owners and modes).
bool puede_mover_nodos();

}  // namespace quorrel::plataforma
