#include "plataforma/linux/bus_ds4_uhid.hpp"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "plataforma/hilo_acotado.hpp"

namespace quorrel::plataforma {

namespace {

// Built from the HID usage tables. Input report 0x01: X, Y, Z, Rz (sticks), a hat switch in the
// low nibble of byte 5 followed by 14 buttons, a 6-bit vendor counter, Rx, Ry (analog triggers)
// and 54 vendor bytes (motion, status, touch). Output report 0x05 (lightbar and rumble, 31 data
// bytes). Vendor feature reports that the kernel's drivers ask for while binding: 0x02
// calibration, 0x12 pairing information, 0xA3 firmware information, 0x81 hardware address.
constexpr std::uint8_t DESCRIPTOR[] = {
    0x05, 0x01,              // Usage Page (Generic Desktop)
    0x09, 0x05,              // Usage (Game Pad)
    0xA1, 0x01,              // Collection (Application)
    0x85, 0x01,              //   Report ID (1)
    0x09, 0x30,              //   Usage (X)
    0x09, 0x31,              //   Usage (Y)
    0x09, 0x32,              //   Usage (Z)
    0x09, 0x35,              //   Usage (Rz)
    0x15, 0x00,              //   Logical Minimum (0)
    0x26, 0xFF, 0x00,        //   Logical Maximum (255)
    0x75, 0x08,              //   Report Size (8)
    0x95, 0x04,              //   Report Count (4)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x09, 0x39,              //   Usage (Hat switch)
    0x15, 0x00,              //   Logical Minimum (0)
    0x25, 0x07,              //   Logical Maximum (7)
    0x35, 0x00,              //   Physical Minimum (0)
    0x46, 0x3B, 0x01,        //   Physical Maximum (315)
    0x65, 0x14,              //   Unit (English Rotation: degrees)
    0x75, 0x04,              //   Report Size (4)
    0x95, 0x01,              //   Report Count (1)
    0x81, 0x42,              //   Input (Data, Variable, Absolute, Null State)
    0x65, 0x00,              //   Unit (None)
    0x45, 0x00,              //   Physical Maximum (0: same as logical)
    0x05, 0x09,              //   Usage Page (Button)
    0x19, 0x01,              //   Usage Minimum (1)
    0x29, 0x0E,              //   Usage Maximum (14)
    0x15, 0x00,              //   Logical Minimum (0)
    0x25, 0x01,              //   Logical Maximum (1)
    0x75, 0x01,              //   Report Size (1)
    0x95, 0x0E,              //   Report Count (14)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x06, 0x00, 0xFF,        //   Usage Page (Vendor Defined 0xFF00)
    0x09, 0x20,              //   Usage (0x20): report counter
    0x15, 0x00,              //   Logical Minimum (0)
    0x25, 0x3F,              //   Logical Maximum (63)
    0x75, 0x06,              //   Report Size (6)
    0x95, 0x01,              //   Report Count (1)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x05, 0x01,              //   Usage Page (Generic Desktop)
    0x09, 0x33,              //   Usage (Rx)
    0x09, 0x34,              //   Usage (Ry)
    0x15, 0x00,              //   Logical Minimum (0)
    0x26, 0xFF, 0x00,        //   Logical Maximum (255)
    0x75, 0x08,              //   Report Size (8)
    0x95, 0x02,              //   Report Count (2)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x06, 0x00, 0xFF,        //   Usage Page (Vendor Defined 0xFF00)
    0x09, 0x21,              //   Usage (0x21): motion, status and touch data
    0x95, 0x36,              //   Report Count (54)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x85, 0x05,              //   Report ID (5)
    0x09, 0x22,              //   Usage (0x22): lightbar and rumble
    0x95, 0x1F,              //   Report Count (31)
    0x91, 0x02,              //   Output (Data, Variable, Absolute)
    0x85, 0x02,              //   Report ID (2)
    0x09, 0x24,              //   Usage (0x24): calibration
    0x95, 0x24,              //   Report Count (36)
    0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
    0x85, 0x12,              //   Report ID (0x12)
    0x09, 0x25,              //   Usage (0x25): pairing information
    0x95, 0x0F,              //   Report Count (15)
    0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
    0x85, 0xA3,              //   Report ID (0xA3)
    0x09, 0x26,              //   Usage (0x26): firmware information
    0x95, 0x30,              //   Report Count (48)
    0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
    0x06, 0x02, 0xFF,        //   Usage Page (Vendor Defined 0xFF02)
    0x85, 0x81,              //   Report ID (0x81)
    0x09, 0x27,              //   Usage (0x27): hardware address
    0x95, 0x06,              //   Report Count (6)
    0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
    0xC0,                    // End Collection
};

std::string texto_sistema(int err) { return std::system_category().message(err); }

[[noreturn]] void fallo_sistema(int err) {
  throw std::runtime_error("/dev/uhid: " + texto_sistema(err));
}

std::uint8_t valor_cruceta(CrucetaDs4 c) {
  switch (c) {
    case CrucetaDs4::DS4_BUTTON_DPAD_NORTH: return 0;
    case CrucetaDs4::DS4_BUTTON_DPAD_NORTHEAST: return 1;
    case CrucetaDs4::DS4_BUTTON_DPAD_EAST: return 2;
    case CrucetaDs4::DS4_BUTTON_DPAD_SOUTHEAST: return 3;
    case CrucetaDs4::DS4_BUTTON_DPAD_SOUTH: return 4;
    case CrucetaDs4::DS4_BUTTON_DPAD_SOUTHWEST: return 5;
    case CrucetaDs4::DS4_BUTTON_DPAD_WEST: return 6;
    case CrucetaDs4::DS4_BUTTON_DPAD_NORTHWEST: return 7;
    case CrucetaDs4::DS4_BUTTON_DPAD_NONE: break;
  }
  return 8;  // null state: at rest
}

void poner_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Each virtual controller gets its own hardware address: the kernel refuses a second controller
// with an address it already knows. Locally administered, built from the process id and a
// counter of the process.
std::array<std::uint8_t, 6> nueva_mac() {
  static std::atomic<std::uint32_t> siguiente{1};
  const std::uint32_t n = siguiente.fetch_add(1);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  return {0x02,
          0x51,
          static_cast<std::uint8_t>((pid >> 8) & 0xFF),
          static_cast<std::uint8_t>(pid & 0xFF),
          static_cast<std::uint8_t>((n >> 8) & 0xFF),
          static_cast<std::uint8_t>(n & 0xFF)};
}

std::string texto_mac(const std::array<std::uint8_t, 6>& mac) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return buf;
}

// What the device and its event thread share. The thread may outlive a bounded wait, so it
// owns this by shared_ptr; the descriptors close with the last owner.
struct Canal {
  int fd = -1;
  int despertar = -1;
  std::array<std::uint8_t, 6> mac{};
  std::mutex escritura;  // events are written whole, one writer at a time
  std::atomic<bool> parar{false};
  // The last input report sent, under `escritura`; the neutral one until the first send, so a
  // request made before then still gets a well-formed report 0x01.
  std::array<std::uint8_t, DS4_ENTRADA_LEN> ultimo = reporte_usb_ds4(ReporteDs4{}, 0);

  ~Canal() {
    if (fd >= 0) ::close(fd);
    if (despertar >= 0) ::close(despertar);
  }

  // 0 on success, else the errno of the failed write.
  int escribir(const uhid_event& ev) {
    std::lock_guard<std::mutex> lock(escritura);
    return escribir_sin_lock(ev);
  }
  int escribir_sin_lock(const uhid_event& ev) {
    for (;;) {
      const ssize_t n = ::write(fd, &ev, sizeof ev);
      if (n == static_cast<ssize_t>(sizeof ev)) return 0;
      if (n < 0 && errno == EINTR) continue;
      return n < 0 ? errno : EIO;
    }
  }
};

// The feature report `id`, id byte included; empty when the controller has none such.
std::vector<std::uint8_t> reporte_caracteristica(const Canal& canal, std::uint8_t id) {
  std::vector<std::uint8_t> r;
  switch (id) {
    case DS4_CALIBRACION_ID: {
      r.assign(DS4_CALIBRACION_LEN, 0);
      // Gyro biases 0, then the six gyro limits alternating +8192 and -8192: firmware lays
      // them out either plus/minus per axis or three plus then three minus, and a driver
      // divides by each plus-minus difference, so both readings must give a non-zero range.
      // Then the gyro speeds (540) and the accelerometer limits (+/-8192 per axis).
      const auto s16 = [](int v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(v)); };
      for (std::size_t i = 0; i < 6; ++i) poner_le16(&r[7 + 2 * i], s16(i % 2 == 0 ? 8192 : -8192));
      poner_le16(&r[19], s16(540));
      poner_le16(&r[21], s16(540));
      for (std::size_t eje = 0; eje < 3; ++eje) {
        poner_le16(&r[23 + 4 * eje], s16(8192));
        poner_le16(&r[25 + 4 * eje], s16(-8192));
      }
      break;
    }
    case DS4_MAC_ID:
    case DS4_EMPAREJADO_ID: {
      r.assign(id == DS4_MAC_ID ? DS4_MAC_LEN : DS4_EMPAREJADO_LEN, 0);
      // The controller sends its address last octet first.
      for (std::size_t i = 0; i < 6; ++i) r[1 + i] = canal.mac[5 - i];
      break;
    }
    case DS4_FIRMWARE_ID: {
      r.assign(DS4_FIRMWARE_LEN, 0);
      const char fecha[] = "Jan  1 2024";
      const char hora[] = "00:00:00";
      std::memcpy(&r[1], fecha, sizeof fecha - 1);
      std::memcpy(&r[17], hora, sizeof hora - 1);
      poner_le16(&r[35], 0x0100);  // hardware version
      poner_le16(&r[41], 0x0200);  // firmware version
      break;
    }
    default:
      return r;
  }
  r[0] = id;
  return r;
}

void responder_peticion(Canal& canal, const uhid_get_report_req& req) {
  uhid_event resp{};
  resp.type = UHID_GET_REPORT_REPLY;
  resp.u.get_report_reply.id = req.id;
  std::vector<std::uint8_t> datos;
  if (req.rtype == UHID_FEATURE_REPORT) {
    datos = reporte_caracteristica(canal, req.rnum);
  } else if (req.rtype == UHID_INPUT_REPORT && req.rnum == DS4_ENTRADA_ID) {
    std::lock_guard<std::mutex> lock(canal.escritura);
    datos.assign(canal.ultimo.begin(), canal.ultimo.end());
  }
  if (datos.empty()) {
    resp.u.get_report_reply.err = EIO;
  } else {
    resp.u.get_report_reply.size = static_cast<std::uint16_t>(datos.size());
    std::memcpy(resp.u.get_report_reply.data, datos.data(), datos.size());
  }
  canal.escribir(resp);
}

// The event stream of the device: answers the kernel's report requests, ignores the rest
// (start, stop, open, close, output reports). Ends when told to or when the stream closes.
void bucle_eventos(const std::shared_ptr<Canal>& canal) {
  uhid_event ev;
  while (!canal->parar.load()) {
    pollfd fds[2] = {{canal->fd, POLLIN, 0}, {canal->despertar, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0 || canal->parar.load()) return;
    if (fds[0].revents & POLLIN) {
      std::memset(&ev, 0, sizeof ev);
      const ssize_t leido = ::read(canal->fd, &ev, sizeof ev);
      if (leido < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      if (leido == 0) return;
      if (static_cast<std::size_t>(leido) < sizeof ev.type) continue;
      switch (ev.type) {
        case UHID_GET_REPORT:
          responder_peticion(*canal, ev.u.get_report);
          break;
        case UHID_SET_REPORT: {
          uhid_event resp{};
          resp.type = UHID_SET_REPORT_REPLY;
          resp.u.set_report_reply.id = ev.u.set_report.id;
          canal->escribir(resp);
          break;
        }
        default:
          break;
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      return;
    }
  }
}

class ObjetivoUhid final : public ObjetivoDs4 {
 public:
  explicit ObjetivoUhid(std::shared_ptr<Canal> canal) : _canal(std::move(canal)) {
    _ev = std::make_unique<uhid_event>();
    std::memset(_ev.get(), 0, sizeof(uhid_event));
    _ev->type = UHID_INPUT2;
    _ev->u.input2.size = DS4_ENTRADA_LEN;
    auto canal_hilo = _canal;
    _hilo.lanzar("uhid-ds4", [canal_hilo] { bucle_eventos(canal_hilo); });
  }

  ~ObjetivoUhid() override {
    try {
      soltar();
    } catch (...) {
    }
  }

  void crear() {
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    auto& c = ev.u.create2;
    const char nombre[] = "Wireless Controller";
    const char phys[] = "quorrel/uhid";
    std::memcpy(c.name, nombre, sizeof nombre);
    std::memcpy(c.phys, phys, sizeof phys);
    const std::string uniq = texto_mac(_canal->mac);
    std::memcpy(c.uniq, uniq.c_str(), uniq.size() + 1);
    const auto desc = descriptor_ds4();
    c.rd_size = static_cast<std::uint16_t>(desc.size());
    std::memcpy(c.rd_data, desc.data(), desc.size());
    c.bus = 0x03;  // BUS_USB
    c.vendor = DS4_VID;
    c.product = DS4_PID;
    c.version = 0x0100;
    c.country = 0;
    if (const int err = _canal->escribir(ev); err != 0) {
      detener_hilo();
      _soltado = true;
      fallo_sistema(err);
    }
  }

  void enviar() override {
    if (_soltado) throw std::runtime_error("/dev/uhid: el mando virtual ya se desenchufo");
    _contador = static_cast<std::uint8_t>((_contador + 1) & 0x3F);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const auto marca = static_cast<std::uint16_t>((us * 3 / 16) & 0xFFFF);
    const auto bytes = reporte_usb_ds4(reporte(), _contador, marca);
    std::memcpy(_ev->u.input2.data, bytes.data(), bytes.size());
    std::lock_guard<std::mutex> lock(_canal->escritura);
    _canal->ultimo = bytes;
    if (const int err = _canal->escribir_sin_lock(*_ev); err != 0) fallo_sistema(err);
  }

  void soltar() override {
    if (_soltado) return;
    _soltado = true;
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    const int err = _canal->escribir(ev);
    detener_hilo();
    if (err != 0) fallo_sistema(err);
  }

 private:
  void detener_hilo() {
    _canal->parar.store(true);
    const std::uint64_t uno = 1;
    [[maybe_unused]] const ssize_t n = ::write(_canal->despertar, &uno, sizeof uno);
    _hilo.esperar();
  }

  std::shared_ptr<Canal> _canal;
  std::unique_ptr<uhid_event> _ev;  // the input event, reused: only its data bytes change
  HiloAcotado _hilo;
  std::uint8_t _contador = 0;
  bool _soltado = false;
};

}  // namespace

std::span<const std::uint8_t> descriptor_ds4() { return DESCRIPTOR; }

std::array<std::uint8_t, DS4_ENTRADA_LEN> reporte_usb_ds4(const ReporteDs4& r,
                                                          std::uint8_t contador,
                                                          std::uint16_t marca) {
  std::array<std::uint8_t, DS4_ENTRADA_LEN> b{};
  const auto bit = [&](BotonDs4 f, unsigned n) {
    return static_cast<std::uint8_t>(r.tiene(f) ? (1u << n) : 0u);
  };
  b[0] = DS4_ENTRADA_ID;
  b[1] = r.bThumbLX;
  b[2] = r.bThumbLY;
  b[3] = r.bThumbRX;
  b[4] = r.bThumbRY;
  b[5] = static_cast<std::uint8_t>(valor_cruceta(r.cruceta) | bit(BotonDs4::DS4_BUTTON_SQUARE, 4) |
                                   bit(BotonDs4::DS4_BUTTON_CROSS, 5) |
                                   bit(BotonDs4::DS4_BUTTON_CIRCLE, 6) |
                                   bit(BotonDs4::DS4_BUTTON_TRIANGLE, 7));
  b[6] = static_cast<std::uint8_t>(
      bit(BotonDs4::DS4_BUTTON_SHOULDER_LEFT, 0) | bit(BotonDs4::DS4_BUTTON_SHOULDER_RIGHT, 1) |
      bit(BotonDs4::DS4_BUTTON_TRIGGER_LEFT, 2) | bit(BotonDs4::DS4_BUTTON_TRIGGER_RIGHT, 3) |
      bit(BotonDs4::DS4_BUTTON_SHARE, 4) | bit(BotonDs4::DS4_BUTTON_OPTIONS, 5) |
      bit(BotonDs4::DS4_BUTTON_THUMB_LEFT, 6) | bit(BotonDs4::DS4_BUTTON_THUMB_RIGHT, 7));
  b[7] = static_cast<std::uint8_t>((r.tiene(EspecialDs4::DS4_SPECIAL_BUTTON_PS) ? 1u : 0u) |
                                   (r.tiene(EspecialDs4::DS4_SPECIAL_BUTTON_TOUCHPAD) ? 2u : 0u) |
                                   ((contador & 0x3Fu) << 2));
  b[8] = r.bTriggerL;
  b[9] = r.bTriggerR;
  poner_le16(&b[10], marca);
  b[30] = 0x1B;  // status: cable connected, battery full
  b[33] = 1;     // one touch report...
  b[35] = 0x80;  // ...whose two points are both lifted
  b[39] = 0x80;
  return b;
}

BusDs4Uhid::BusDs4Uhid(Abridor abrir) : _abrir(std::move(abrir)) {
  if (!_abrir) _abrir = [] { return ::open("/dev/uhid", O_RDWR | O_CLOEXEC); };
}

std::unique_ptr<ObjetivoDs4> BusDs4Uhid::crear_objetivo() {
  auto canal = std::make_shared<Canal>();
  canal->fd = _abrir();
  if (canal->fd < 0) fallo_sistema(errno);
  canal->despertar = ::eventfd(0, EFD_CLOEXEC);
  if (canal->despertar < 0) fallo_sistema(errno);
  canal->mac = nueva_mac();
  // The event thread runs before the controller is announced: the kernel's driver asks for
  // feature reports while binding and gives up on a device that does not answer.
  auto objetivo = std::make_unique<ObjetivoUhid>(std::move(canal));
  objetivo->crear();
  return objetivo;
}

}  // namespace quorrel::plataforma
