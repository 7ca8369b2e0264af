#include "mando_edge.hpp"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mando/crc.hpp"
#include "mando/sony_dualsense.hpp"

namespace quorrel::kernel {
namespace {

// Written from the HID usage tables for the report map of the reader. Input 0x01: X, Y, Z, Rz
// (sticks), Rx, Ry (trigger travel), a vendor counter byte, the hat in the low nibble of byte 8
// followed by 15 buttons and 13 vendor bits, then 52 vendor bytes (motion, touch, status): 63
// data bytes. Output 0x02: 47 vendor bytes (lightbar, rumble, LEDs). Features: 0x05
// calibration (40), 0x09 pairing (19), 0x20 firmware (63).
constexpr std::uint8_t DESCRIPTOR[] = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,  // Generic Desktop, Game Pad, Collection (Application)
    0x85, 0x01,                          //   Report ID 1
    0x09, 0x30, 0x09, 0x31, 0x09, 0x32, 0x09, 0x35, 0x09, 0x33, 0x09, 0x34,  // X Y Z Rz Rx Ry
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x06, 0x81, 0x02,  // 6 x 8 bits, Input
    0x06, 0x00, 0xFF, 0x09, 0x20, 0x95, 0x01, 0x81, 0x02,  // vendor counter byte
    0x05, 0x01, 0x09, 0x39, 0x15, 0x00, 0x25, 0x07, 0x35, 0x00, 0x46, 0x3B, 0x01,
    0x65, 0x14, 0x75, 0x04, 0x95, 0x01, 0x81, 0x42,  // hat, 4 bits, null state
    0x65, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x0F, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x0F, 0x81, 0x02,  // 15 buttons
    0x06, 0x00, 0xFF, 0x09, 0x21, 0x95, 0x0D, 0x81, 0x02,  // 13 vendor bits
    0x06, 0x00, 0xFF, 0x09, 0x22, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x34, 0x81, 0x02,  // 52 vendor bytes
    0x85, 0x02, 0x09, 0x23, 0x95, 0x2F, 0x91, 0x02,  // Output 0x02, 47 bytes
    0x85, 0x05, 0x09, 0x33, 0x95, 0x28, 0xB1, 0x02,  // Feature 0x05, 40 bytes
    0x85, 0x09, 0x09, 0x24, 0x95, 0x13, 0xB1, 0x02,  // Feature 0x09, 19 bytes
    0x85, 0x20, 0x09, 0x26, 0x95, 0x3F, 0xB1, 0x02,  // Feature 0x20, 63 bytes
    0xC0,
};

// The same controller on Bluetooth: its full input report 0x31 (77 data bytes, CRC included),
// output report 0x31 (77) and the same feature reports, each with its CRC in its last bytes.
constexpr std::uint8_t DESCRIPTOR_BT[] = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,  // Generic Desktop, Game Pad, Collection (Application)
    0x85, 0x31, 0x06, 0x00, 0xFF, 0x09, 0x20, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x4D, 0x81, 0x02,                          //   Input 0x31, 77 vendor bytes
    0x85, 0x31, 0x09, 0x21, 0x95, 0x4D, 0x91, 0x02,  //   Output 0x31, 77 bytes
    0x85, 0x05, 0x09, 0x33, 0x95, 0x28, 0xB1, 0x02,  //   Feature 0x05, 40 bytes
    0x85, 0x09, 0x09, 0x24, 0x95, 0x13, 0xB1, 0x02,  //   Feature 0x09, 19 bytes
    0x85, 0x20, 0x09, 0x26, 0x95, 0x3F, 0xB1, 0x02,  //   Feature 0x20, 63 bytes
    0xC0,
};

constexpr std::uint8_t CALIBRACION = 0x05, EMPAREJADO = 0x09, FIRMWARE = 0x20;

void le16(std::uint8_t* p, int v) {
  const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
  p[0] = static_cast<std::uint8_t>(u & 0xFF);
  p[1] = static_cast<std::uint8_t>(u >> 8);
}

std::uint8_t byte_eje(double v, bool invertido) {
  const double b = 128.0 + std::nearbyint((invertido ? -v : v) * 127.0);
  return static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
}

int escribir(int fd, const uhid_event& ev) {
  for (;;) {
    const ssize_t n = ::write(fd, &ev, sizeof ev);
    if (n == static_cast<ssize_t>(sizeof ev)) return 0;
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? errno : EIO;
  }
}

}  // namespace

std::span<const std::uint8_t> descriptor_edge() { return DESCRIPTOR; }

Calibracion calibracion_edge() {
  // Not the nominal ranges, and a bias on one accelerometer axis: a reader that ignored the
  // calibration would show it. The gyro has none: the kernel's driver, and the family's parser
  // with it, reads no gyro bias from this report.
  Calibracion c;
  for (auto& e : c.giro) e.escala = 2000.0 / 32767.0;
  for (auto& e : c.acel) e.escala = 1.0 / 8192.0;
  c.acel[2].sesgo = -40.0;
  c.leida = true;
  return c;
}

ReporteEdge reporte_edge(const PadState& s, std::uint8_t contador) {
  ReporteEdge r{};
  r[0] = USB_REPORT_ID;
  r[1] = byte_eje(s.lx, false);
  r[2] = byte_eje(s.ly, true);
  r[3] = byte_eje(s.rx, false);
  r[4] = byte_eje(s.ry, true);
  r[5] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(s.l2 * 255.0), 0.0, 255.0));
  r[6] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(s.r2 * 255.0), 0.0, 255.0));
  r[7] = contador;
  std::uint8_t hat = 8;
  const Botones cruceta = s.buttons & Botones{Boton::DPAD_UP, Boton::DPAD_DOWN, Boton::DPAD_LEFT,
                                              Boton::DPAD_RIGHT};
  for (std::uint8_t h = 0; h < 8; ++h) {
    if (CRUCETA[h] == cruceta) hat = h;
  }
  r[8] = hat;
  const auto poner = [&](std::size_t byte, const auto& tabla) {
    for (const auto& bb : tabla) {
      if (s.pressed(bb.boton)) r[byte] = static_cast<std::uint8_t>(r[byte] | (1u << bb.bit));
    }
  };
  poner(8, BOTONES_BYTE_8);
  poner(9, BOTONES_BYTE_9);
  poner(10, BOTONES_BYTE_10);
  r[33] = 0x80;  // both touch points lifted
  r[37] = 0x80;
  r[53] = 0x2A;  // battery full, on the cable
  return r;
}

MandoEdge::MandoEdge(std::uint8_t n, bool bluetooth) : _bt(bluetooth) {
  _fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (_fd < 0) throw std::runtime_error(std::string("/dev/uhid: ") + std::strerror(errno));
  _despertar = ::eventfd(0, EFD_CLOEXEC);
  _mac = {0x02, 0x45, 0x44, 0x47, 0x45, n};
  _hilo = std::thread([this] { bucle(); });
  uhid_event ev{};
  ev.type = UHID_CREATE2;
  auto& c = ev.u.create2;
  std::strcpy(reinterpret_cast<char*>(c.name), "Sony Interactive Entertainment DualSense Edge Wireless Controller");
  std::strcpy(reinterpret_cast<char*>(c.phys), "quorrel-prueba/edge");
  std::snprintf(reinterpret_cast<char*>(c.uniq), sizeof c.uniq, "%02x:%02x:%02x:%02x:%02x:%02x",
                _mac[0], _mac[1], _mac[2], _mac[3], _mac[4], _mac[5]);
  if (_bt) {
    c.rd_size = sizeof DESCRIPTOR_BT;
    std::memcpy(c.rd_data, DESCRIPTOR_BT, sizeof DESCRIPTOR_BT);
    c.bus = 0x05;  // BUS_BLUETOOTH
  } else {
    c.rd_size = sizeof DESCRIPTOR;
    std::memcpy(c.rd_data, DESCRIPTOR, sizeof DESCRIPTOR);
    c.bus = 0x03;  // BUS_USB
  }
  c.vendor = EDGE_VID;
  c.product = EDGE_PID;
  c.version = 0x0100;
  int err;
  {
    std::lock_guard lock(_m);
    err = escribir(_fd, ev);
  }
  if (err != 0) {
    cerrar();
    throw std::runtime_error(std::string("/dev/uhid create: ") + std::strerror(err));
  }
}

MandoEdge::~MandoEdge() { cerrar(); }

void MandoEdge::cerrar() noexcept {
  if (_fd >= 0) {
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    {
      std::lock_guard lock(_m);
      escribir(_fd, ev);
    }
  }
  if (_hilo.joinable()) {
    const std::uint64_t uno = 1;
    [[maybe_unused]] const ssize_t n = ::write(_despertar, &uno, sizeof uno);
    _hilo.join();
  }
  if (_fd >= 0) ::close(_fd);
  if (_despertar >= 0) ::close(_despertar);
  _fd = _despertar = -1;
}

bool MandoEdge::enviar(const ReporteEdge& r) {
  uhid_event ev{};
  ev.type = UHID_INPUT2;
  if (_bt) {
    // The same state in the Bluetooth report, CRC included (the state read back from the USB
    // layout, which carries everything the stand-in sends).
    PadState s;
    analizar_dualsense(r, s);
    const auto bt = reporte_bt_dualsense(s, calibracion_edge());
    ev.u.input2.size = static_cast<std::uint16_t>(bt.size());
    std::memcpy(ev.u.input2.data, bt.data(), bt.size());
  } else {
    ev.u.input2.size = static_cast<std::uint16_t>(r.size());
    std::memcpy(ev.u.input2.data, r.data(), r.size());
  }
  std::lock_guard lock(_m);
  return escribir(_fd, ev) == 0;
}

std::vector<std::vector<std::uint8_t>> MandoEdge::salidas() const {
  std::lock_guard lock(_m);
  return _salidas;
}

std::vector<std::uint8_t> MandoEdge::pedidas() const {
  std::lock_guard lock(_m);
  return _pedidas;
}

void MandoEdge::responder(std::uint32_t id, std::uint8_t rnum, std::uint8_t rtype) {
  uhid_event ev{};
  ev.type = UHID_GET_REPORT_REPLY;
  ev.u.get_report_reply.id = id;
  std::uint8_t* d = ev.u.get_report_reply.data;
  std::size_t n = 0;
  if (rtype == UHID_FEATURE_REPORT && rnum == CALIBRACION) {
    // The family's own encoding of the stand-in's calibration, which both the kernel's driver
    // and quorrel's reader read back.
    const auto cal = caracteristica_calibracion_dualsense(_bt ? Transporte::bluetooth : Transporte::usb,
                                                          calibracion_edge());
    n = cal.size();
    std::copy(cal.begin(), cal.end(), d);
  } else if (rtype == UHID_FEATURE_REPORT && rnum == EMPAREJADO) {
    n = 20;
    for (std::size_t i = 0; i < 6; ++i) d[1 + i] = _mac[5 - i];
  } else if (rtype == UHID_FEATURE_REPORT && rnum == FIRMWARE) {
    n = 64;
    std::memcpy(&d[1], "Jan  1 2024", 11);
    std::memcpy(&d[12], "00:00:00", 8);
    d[24] = 0x17;  // hardware information
    d[28] = 0x30;  // firmware version 0x01000030
    d[31] = 0x01;
    le16(&d[44], 0x0630);  // update version, a recent firmware
  }
  {
    std::lock_guard lock(_m);
    if (rtype == UHID_FEATURE_REPORT) _pedidas.push_back(rnum);
  }
  if (n == 0) {
    ev.u.get_report_reply.err = EIO;
  } else {
    d[0] = rnum;
    if (_bt && rnum != CALIBRACION) poner_crc(SEMILLA_CRC_CARACTERISTICA, std::span<std::uint8_t>(d, n));
    ev.u.get_report_reply.size = static_cast<std::uint16_t>(n);
  }
  std::lock_guard lock(_m);
  escribir(_fd, ev);
}

void MandoEdge::bucle() {
  uhid_event ev;
  for (;;) {
    pollfd fds[2] = {{_fd, POLLIN, 0}, {_despertar, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) {
      if (fds[0].revents) return;
      continue;
    }
    std::memset(&ev, 0, sizeof ev);
    const ssize_t n = ::read(_fd, &ev, sizeof ev);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;
    }
    switch (ev.type) {
      case UHID_GET_REPORT:
        responder(ev.u.get_report.id, ev.u.get_report.rnum, ev.u.get_report.rtype);
        break;
      case UHID_SET_REPORT: {
        uhid_event r{};
        r.type = UHID_SET_REPORT_REPLY;
        r.u.set_report_reply.id = ev.u.set_report.id;
        std::lock_guard lock(_m);
        escribir(_fd, r);
        break;
      }
      case UHID_OUTPUT: {
        std::lock_guard lock(_m);
        const std::uint8_t* d = ev.u.output.data;
        const std::size_t largo = std::min<std::size_t>(ev.u.output.size, UHID_DATA_MAX);
        _salidas.emplace_back(d, d + largo);
        break;
      }
      default: break;
    }
  }
}

namespace {

constexpr const char* GADGET = "/sys/kernel/config/usb_gadget/quorrel-edge";

void escribir_en(const std::string& ruta, std::string_view contenido) {
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(ruta + ": " + std::strerror(errno));
  const ssize_t n = ::write(fd, contenido.data(), contenido.size());
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(contenido.size())) {
    throw std::runtime_error(ruta + ": " + std::strerror(n < 0 ? err : EIO));
  }
}

void crear_carpeta(const std::string& ruta) {
  if (::mkdir(ruta.c_str(), 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error(ruta + ": " + std::strerror(errno));
  }
}

}  // namespace

MandoGadget::MandoGadget(std::uint16_t product) {
  try {
    if (::access("/sys/kernel/config/usb_gadget", F_OK) != 0) {
      ::mount("none", "/sys/kernel/config", "configfs", 0, nullptr);
    }
    const std::string g = GADGET;
    crear_carpeta(g);
    char ids[8];
    std::snprintf(ids, sizeof ids, "0x%04x", EDGE_VID);
    escribir_en(g + "/idVendor", ids);
    std::snprintf(ids, sizeof ids, "0x%04x", product);
    escribir_en(g + "/idProduct", ids);
    crear_carpeta(g + "/strings/0x409");
    escribir_en(g + "/strings/0x409/manufacturer", "Sony Interactive Entertainment");
    escribir_en(g + "/strings/0x409/product", "Wireless Controller");
    escribir_en(g + "/strings/0x409/serialnumber", "quorrel-prueba");
    const std::string f = g + "/functions/hid.usb0";
    crear_carpeta(f);
    escribir_en(f + "/protocol", "0");
    escribir_en(f + "/subclass", "0");
    escribir_en(f + "/report_length", "64");
    escribir_en(f + "/report_desc",
                std::string_view(reinterpret_cast<const char*>(DESCRIPTOR), sizeof DESCRIPTOR));
    crear_carpeta(g + "/configs/c.1");
    if (::symlink(f.c_str(), (g + "/configs/c.1/hid.usb0").c_str()) != 0 && errno != EEXIST) {
      throw std::runtime_error("configfs link: " + std::string(std::strerror(errno)));
    }
    escribir_en(g + "/UDC", "dummy_udc.0");
    for (int i = 0; i < 200 && _fd < 0; ++i) {
      _fd = ::open("/dev/hidg0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (_fd < 0) ::usleep(10000);
    }
    if (_fd < 0) throw std::runtime_error(std::string("/dev/hidg0: ") + std::strerror(errno));
  } catch (...) {
    cerrar();
    throw;
  }
}

MandoGadget::~MandoGadget() { cerrar(); }

void MandoGadget::cerrar() noexcept {
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
  const std::string g = GADGET;
  try {
    escribir_en(g + "/UDC", "\n");  // unplugs it
  } catch (...) {
  }
  ::unlink((g + "/configs/c.1/hid.usb0").c_str());
  ::rmdir((g + "/configs/c.1").c_str());
  ::rmdir((g + "/functions/hid.usb0").c_str());
  ::rmdir((g + "/strings/0x409").c_str());
  ::rmdir(g.c_str());
}

bool MandoGadget::enviar(const ReporteEdge& r) {
  // The host polls the gadget's endpoint only while the device is open; a report not yet taken
  // makes the write refuse rather than wait.
  return ::write(_fd, r.data(), r.size()) == static_cast<ssize_t>(r.size());
}

}  // namespace quorrel::kernel
