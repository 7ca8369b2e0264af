#include "plataforma/linux/bus_ds4_uhid.hpp"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "plataforma/hilo_acotado.hpp"
#include "plataforma/linux/permisos_udev.hpp"

namespace quorrel::plataforma {

namespace {

std::string texto_sistema(int err) { return std::system_category().message(err); }

[[noreturn]] void fallo_sistema(int err) {
  throw std::runtime_error("/dev/uhid: " + texto_sistema(err));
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
  OpcionesObjetivoDs4 opciones;  // set before the event thread starts, read-only after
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

void responder_peticion(Canal& canal, const uhid_get_report_req& req) {
  uhid_event resp{};
  resp.type = UHID_GET_REPORT_REPLY;
  resp.u.get_report_reply.id = req.id;
  std::vector<std::uint8_t> datos;
  if (req.rtype == UHID_FEATURE_REPORT && req.rnum == 0x02 && !canal.opciones.calibracion.empty()) {
    datos = canal.opciones.calibracion;
  } else if (req.rtype == UHID_FEATURE_REPORT) {
    datos = reporte_caracteristica_ds4(req.rnum, canal.mac);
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

// The event stream of the device: answers the kernel's report requests, hands the game's output
// reports on, ignores the rest (start, stop, open, close). Ends when told to or when the stream closes.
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
        case UHID_OUTPUT: {
          const auto& salida = ev.u.output;
          const std::size_t largo = std::min<std::size_t>(salida.size, sizeof salida.data);
          if (canal->opciones.al_recibir_salida && largo > 0) {
            canal->opciones.al_recibir_salida(std::span<const std::uint8_t>(salida.data, largo));
          }
          break;
        }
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
    std::memcpy(c.name, nombre, sizeof nombre);
    std::memcpy(c.phys, PHYS_PAD_VIRTUAL, std::strlen(PHYS_PAD_VIRTUAL) + 1);
    const std::string uniq = texto_mac(_canal->mac);
    std::memcpy(c.uniq, uniq.c_str(), uniq.size() + 1);
    const auto desc = descriptor_ds4();
    c.rd_size = static_cast<std::uint16_t>(desc.size());
    std::memcpy(c.rd_data, desc.data(), desc.size());
    c.bus = 0x03;  // BUS_USB
    c.vendor = SONY_VID;
    c.product = PID_DUALSHOCK4_V1;
    // The kernel's Sony drivers mark the input device's version (0x8000 and up); a game's
    // controller library finds the exact layout of the pad by that version only for a
    // DualShock 4 that says 0x0111 (0x0100 gets the old driver's button order).
    c.version = 0x0111;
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

BusDs4Uhid::BusDs4Uhid(Abridor abrir) : _abrir(std::move(abrir)) {
  if (!_abrir) _abrir = [] { return ::open("/dev/uhid", O_RDWR | O_CLOEXEC); };
}

std::unique_ptr<ObjetivoDs4> BusDs4Uhid::crear_objetivo(const OpcionesObjetivoDs4& opciones) {
  auto canal = std::make_shared<Canal>();
  canal->opciones = opciones;
  canal->fd = _abrir();
  if (canal->fd < 0) {
    const int err = errno;
    if (es_falta_de_permiso(err)) {
      throw std::runtime_error(ayuda_permiso_udev("/dev/uhid", texto_sistema(err)));
    }
    fallo_sistema(err);
  }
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
