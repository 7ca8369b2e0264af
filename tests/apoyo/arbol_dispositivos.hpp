#pragma once
// A fake device tree in a temporary folder, shaped as the kernel shows one: dev/, sys/, run/ and proc/
// roots for the device-node hiding backend. HID devices are added with their sysfs folders
// (uevent, report descriptor, hidraw and input class folders with their dev numbers), the
// /sys/class/hidraw links and their nodes under dev/. Nodes are plain files, or real character
// nodes when the test runs as root and asks for them.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "plataforma/linux/nodos_ocultos_linux.hpp"

namespace quorrel::prueba {

// A DualSense-style report descriptor start: Generic Desktop, Game Pad, Application collection.
inline const std::string DESCRIPTOR_MANDO = std::string("\x05\x01\x09\x05\xA1\x01\x85\x01", 8);
// A mouse: Generic Desktop, Mouse, Application collection.
inline const std::string DESCRIPTOR_RATON = std::string("\x05\x01\x09\x02\xA1\x01\x09\x01", 8);

struct NodoFalso {
  std::string nombre;  // under dev/: "hidraw3", "input/event24", "input/js0"
  unsigned mayor = 0;
  unsigned menor = 0;
  mode_t modo = 0660;
  uid_t uid = 0;
  gid_t gid = 0;
};

struct HidFalso {
  std::string padre;   // the folder it hangs from, under sys/devices/
  std::string nombre;  // the kernel name, "0003:054C:0DF2.0007"
  std::string hid_id;  // "0003:0000054C:00000DF2"
  std::string hid_name;
  std::string phys;
  std::string uniq;
  std::string descriptor = DESCRIPTOR_MANDO;
  NodoFalso hidraw;
  // Input devices by name ("input25"), each with its event and js nodes.
  std::map<std::string, std::vector<NodoFalso>> entradas;
};

// What one node looks like on disk, to compare before and after.
struct FotoNodo {
  std::string ruta;
  mode_t modo = 0;  // type and permission bits
  dev_t rdev = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const FotoNodo&) const = default;
  friend void PrintTo(const FotoNodo& f, std::ostream* os) {
    *os << f.ruta << " " << std::oct << f.modo << std::dec << " " << major(f.rdev) << ":"
        << minor(f.rdev) << " " << f.uid << ":" << f.gid;
  }
};

// A tmpfs for trees whose record needs no flushing to a disk, as /run is one; "" when there is
// none (the system's temporary folder then).
inline std::filesystem::path carpeta_en_memoria() {
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
             ? std::filesystem::path("/dev/shm")
             : std::filesystem::path();
}

class ArbolDispositivos {
 public:
  // `nodos_reales`: character nodes made with mknod (root only). `padre`: where the tree goes
  // (default: the system's temporary folder). Everything is removed at the end.
  explicit ArbolDispositivos(bool nodos_reales = false, const std::filesystem::path& padre = {})
      : reales(nodos_reales) {
    static std::atomic<int> n{0};
    raiz = (padre.empty() ? std::filesystem::temp_directory_path() : padre) /
           ("quorrel_arbol_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    std::filesystem::remove_all(raiz);
    raices.dev = raiz / "dev";
    raices.sys = raiz / "sys";
    raices.run = raiz / "run";
    raices.proc = raiz / "proc";
    for (const auto& c : {raices.dev / "input", raices.sys / "class" / "hidraw", raices.run}) {
      std::filesystem::create_directories(c);
    }
    // The majors as the kernel lists them, the trees' nodes use these numbers.
    escribir(raices.proc / "devices",
             "Character devices:\n  1 mem\n  4 tty\n 13 input\n245 hidraw\n\nBlock devices:\n"
             "  8 sd\n");
  }
  ~ArbolDispositivos() {
    std::error_code ec;
    std::filesystem::remove_all(raiz, ec);
  }
  ArbolDispositivos(const ArbolDispositivos&) = delete;
  ArbolDispositivos& operator=(const ArbolDispositivos&) = delete;

  // The folder of the HID device, under sys/.
  std::filesystem::path carpeta(const HidFalso& h) const {
    return raices.sys / "devices" / h.padre / h.nombre;
  }

  void enchufar(const HidFalso& h) {
    const auto dir = carpeta(h);
    std::filesystem::create_directories(dir);
    escribir(dir / "uevent", "DRIVER=hid-generic\nHID_ID=" + h.hid_id + "\nHID_NAME=" + h.hid_name +
                                 "\nHID_PHYS=" + h.phys + "\nHID_UNIQ=" + h.uniq +
                                 "\nMODALIAS=hid:b0003g0001\n");
    escribir(dir / "report_descriptor", h.descriptor);
    const auto clase = dir / "hidraw" / h.hidraw.nombre;
    clase_de(clase, h.hidraw, h.hidraw.nombre);
    std::filesystem::create_directory_symlink(
        std::filesystem::path("../..") / clase.lexically_relative(raices.sys),
        raices.sys / "class" / "hidraw" / h.hidraw.nombre);
    crear_nodo(h.hidraw);
    for (const auto& [entrada, nodos] : h.entradas) {
      escribir(dir / "input" / entrada / "uevent", "PRODUCT=3/54c/df2/8111\n");
      // sysfs links every input device back to its parent; a walk must not follow it
      std::filesystem::create_directory_symlink("../..", dir / "input" / entrada / "device");
      for (const auto& n : nodos) {
        const auto base = std::filesystem::path(n.nombre).filename().string();
        clase_de(dir / "input" / entrada / base, n, n.nombre);
        crear_nodo(n);
      }
    }
  }

  // Unplugged: the kernel removes its sysfs folder and whatever node is at its names.
  void desenchufar(const HidFalso& h) {
    std::filesystem::remove_all(carpeta(h));
    std::filesystem::remove(raices.sys / "class" / "hidraw" / h.hidraw.nombre);
    for (const auto& n : nodos_de(h)) std::filesystem::remove(raices.dev / n.nombre);
  }

  static std::vector<NodoFalso> nodos_de(const HidFalso& h) {
    std::vector<NodoFalso> r{h.hidraw};
    for (const auto& [entrada, nodos] : h.entradas) r.insert(r.end(), nodos.begin(), nodos.end());
    return r;
  }

  // Every file under a root, with its type, number, mode and owner.
  static std::vector<FotoNodo> foto(const std::filesystem::path& raiz) {
    std::vector<FotoNodo> r;
    std::error_code ec;
    if (!std::filesystem::exists(raiz, ec)) return r;
    for (const auto& e : std::filesystem::recursive_directory_iterator(raiz)) {
      if (e.is_directory(ec) && !e.is_symlink(ec)) continue;
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      r.push_back({e.path().lexically_relative(raiz).generic_string(), st.st_mode, st.st_rdev,
                   st.st_uid, st.st_gid});
    }
    std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.ruta < b.ruta; });
    return r;
  }

  static void escribir(const std::filesystem::path& ruta, const std::string& texto) {
    std::filesystem::create_directories(ruta.parent_path());
    std::ofstream(ruta, std::ios::binary) << texto;
  }

  // The names a program looking at dev/ finds: every node but those kept in the hidden folder.
  std::vector<std::string> a_la_vista() const {
    std::vector<std::string> r;
    for (const auto& f : foto(raices.dev)) {
      if (f.ruta.rfind(".quorrel/", 0) != 0) r.push_back(f.ruta);
    }
    return r;
  }

  std::filesystem::path raiz;
  plataforma::RaicesNodos raices;
  bool reales;

 private:
  void clase_de(const std::filesystem::path& clase, const NodoFalso& n,
                const std::string& devname) {
    escribir(clase / "dev", std::to_string(n.mayor) + ":" + std::to_string(n.menor) + "\n");
    escribir(clase / "uevent", "MAJOR=" + std::to_string(n.mayor) + "\nMINOR=" +
                                   std::to_string(n.menor) + "\nDEVNAME=" + devname + "\n");
  }

  void crear_nodo(const NodoFalso& n) {
    const auto ruta = raices.dev / n.nombre;
    std::filesystem::create_directories(ruta.parent_path());
    if (reales) {
      if (::mknod(ruta.c_str(), S_IFCHR | 0600, ::makedev(n.mayor, n.menor)) != 0) {
        throw std::system_error(errno, std::generic_category(), "mknod " + ruta.string());
      }
    } else {
      std::ofstream(ruta, std::ios::binary) << "nodo " << n.mayor << ":" << n.menor;
    }
    if (::geteuid() == 0 && ::chown(ruta.c_str(), n.uid, n.gid) != 0) {
      throw std::system_error(errno, std::generic_category(), "chown " + ruta.string());
    }
    std::filesystem::permissions(ruta, static_cast<std::filesystem::perms>(n.modo));
  }
};

// The controllers of the usual scene. The physical Edge on USB, a motion-sensor input device
// beside its pad; the virtual device made through uhid carries the same ids and names and sorts
// first by kernel name, so that anything matching on ids or names alone takes it.
inline HidFalso edge_fisico() {
  HidFalso h;
  h.padre = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.3";
  h.nombre = "0003:054C:0DF2.0007";
  h.hid_id = "0003:0000054C:00000DF2";
  h.hid_name = "Sony Interactive Entertainment DualSense Edge Wireless Controller";
  h.phys = "usb-0000:00:14.0-2/input3";
  h.hidraw = {"hidraw3", 245, 3, 0660, 0, 0};
  h.entradas["input25"] = {{"input/event24", 13, 88, 0660, 0, 105},
                           {"input/js0", 13, 0, 0664, 0, 105}};
  h.entradas["input26"] = {{"input/event25", 13, 89, 0640, 0, 105}};
  return h;
}

inline HidFalso edge_virtual() {
  HidFalso h = edge_fisico();
  h.padre = "virtual/misc/uhid";
  h.phys = "quorrel/uhid";
  h.nombre = "0003:054C:0DF2.0002";
  h.hidraw = {"hidraw1", 245, 1, 0600, 0, 0};
  h.entradas.clear();
  h.entradas["input20"] = {{"input/event20", 13, 84, 0660, 0, 105},
                           {"input/js1", 13, 1, 0664, 0, 105}};
  return h;
}

inline HidFalso raton() {
  HidFalso h;
  h.padre = "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0";
  h.nombre = "0003:1234:5678.0003";
  h.hid_id = "0003:00001234:00005678";
  h.hid_name = "Raton USB";
  h.phys = "usb-0000:00:14.0-3/input0";
  h.descriptor = DESCRIPTOR_RATON;
  h.hidraw = {"hidraw0", 245, 0, 0600, 0, 0};
  h.entradas["input5"] = {{"input/event5", 13, 69, 0660, 0, 105}};
  return h;
}

inline const std::string ID_EDGE = "HID/VID_054C&PID_0DF2/usb-0000:00:14.0-2/input3";

}  // namespace quorrel::prueba
