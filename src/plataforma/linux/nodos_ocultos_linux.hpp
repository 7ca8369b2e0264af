#pragma once
// Hiding a HID device by its device nodes: its hidraw node and the event and joystick nodes of
// the same HID device are moved out of /dev into a folder that only root may enter, so that no
// other program can open them and a fresh look at /dev no longer finds them, while a handle this
// process already holds keeps working. Sysfs still describes the device; the nodes are what a
// program needs to use it.
//
// The record of what was moved (original names, modes, owners and device numbers) lives in a
// root-only file and is replaced atomically BEFORE a node is moved and after one is put back, so
// that a process killed at any moment leaves enough for `mostrar` to put every node back where it
// was. Changes of several processes are serialised by a lock file beside the record, waited for
// at most 2 s. An entry read back is checked (a mode within 0..0777, a character node of the
// hidraw or input majors only, names that stay in their folders) and nothing is ever reached
// through a symbolic link: every name is opened, made, moved or changed relative to a folder
// held open, one level at a time.
//
// Only root hides: a process with the capabilities but another user would leave the folders and
// the record to that user, so it is refused.
//
// Layout: the moved nodes in .quorrel/ under the dev root (0700; the same filesystem as the
// nodes, where device nodes may be opened, unlike /run on most systems), and under the run root
// quorrel/ (0700) ocultos.json (the record, 0600) and cerrojo (the lock, 0600). Both are emptied
// by a reboot, as the nodes are made anew. Sysfs lives under the sys root as the kernel shows it.
// The roots are injectable so that tests build a fake tree.

#include "plataforma/nodos_ocultos.hpp"

namespace quorrel::plataforma {

struct RaicesNodos {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
  std::filesystem::path run = "/run";
  std::filesystem::path proc = "/proc";  // its "devices" names the majors of hidraw and input
};

class NodosOcultos final : public Nodos {
 public:
  explicit NodosOcultos(RaicesNodos raices = {});

  // Every HID device that has a hidraw node, virtual ones included (flagged), in the order the
  // kernel made them.
  std::vector<DispositivoSysfs> dispositivos() const override;

  // The identities on the record, in the order they were hidden, each once. Throws
  // std::runtime_error naming the file when the record cannot be read as one.
  std::vector<std::string> ocultos() const override;

  // Moves the nodes of every present, non-virtual device with this identity that are not moved
  // yet, and drops from the record what a device that has gone left there. A node listed by
  // sysfs but missing from /dev is skipped. With `exigir_presente`, no such device is an error
  // (std::runtime_error); without it (after a re-plug, say) it does nothing. Failures of the
  // system reach the caller as std::system_error; what was moved until then stays moved and on
  // the record.
  void ocultar(const std::string& identidad, bool exigir_presente = true) const override;

  // Puts back every node of the record with this identity: name, mode, owner and device number
  // as they were, whatever step a killed process stopped at. A node whose device has gone is
  // dropped without error (a node of a new device that took its name is left alone). An identity
  // not on the record does nothing. A failure leaves the failed node and those after it on the
  // record and reaches the caller as std::system_error.
  void mostrar(const std::string& identidad) const override;

  // Where the node that was at `nodo` (a path under the dev root) is kept now, for this process
  // to open it; absent when it was not moved or is not kept any more.
  std::optional<std::filesystem::path> ruta_oculta(const std::filesystem::path& nodo) const override;

  std::filesystem::path registro() const override;        // the record
  std::filesystem::path carpeta_oculta() const override;  // the folder of moved nodes

  // Effective user root.
  bool puede_mover() const override;

  std::filesystem::path raiz_nodos() const override { return _raices.dev; }
  std::filesystem::path raiz_sysfs() const override { return _raices.sys; }

 private:
  RaicesNodos _raices;
};

}  // namespace quorrel::plataforma
