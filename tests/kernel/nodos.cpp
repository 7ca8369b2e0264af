#include "nodos.hpp"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorrel::kernel {
namespace fs = std::filesystem;

std::string leer_texto(const std::string& ruta) {
  std::ifstream f(ruta);
  std::stringstream s;
  s << f.rdbuf();
  std::string t = s.str();
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

namespace {

std::uint16_t hex16(const std::string& t) {
  return static_cast<std::uint16_t>(std::stoul(t.empty() ? "0" : t, nullptr, 16));
}

// Lists `carpeta`'s entries whose names start with `prefijo`, sorted.
std::vector<fs::path> entradas_con(const fs::path& carpeta, const std::string& prefijo) {
  std::vector<fs::path> v;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(carpeta, ec)) {
    if (e.path().filename().string().rfind(prefijo, 0) == 0) v.push_back(e.path());
  }
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

std::vector<DispositivoHidBus> dispositivos_hid(std::uint16_t vendor, std::uint16_t product) {
  char ids[16];
  std::snprintf(ids, sizeof ids, ":%04X:%04X.", vendor, product);
  std::vector<DispositivoHidBus> lista;
  for (const auto& d : entradas_con("/sys/bus/hid/devices", "")) {
    const std::string id = d.filename().string();
    if (id.find(ids) != 4) continue;
    DispositivoHidBus h;
    h.id = id;
    std::error_code ec;
    const auto drv = fs::read_symlink(d / "driver", ec);
    if (!ec) h.driver = drv.filename().string();
    for (const auto& in : entradas_con(d / "input", "input")) {
      for (const auto& ev : entradas_con(in, "event")) {
        EntradaInput e;
        e.nombre = leer_texto((in / "name").string());
        e.evento = "/dev/input/" + ev.filename().string();
        e.vendor = hex16(leer_texto((in / "id/vendor").string()));
        e.product = hex16(leer_texto((in / "id/product").string()));
        h.entradas.push_back(std::move(e));
      }
    }
    for (const auto& r : entradas_con(d / "hidraw", "hidraw")) {
      h.hidraw.push_back("/dev/" + r.filename().string());
    }
    lista.push_back(std::move(h));
  }
  return lista;
}

std::optional<DispositivoHidBus> esperar_dispositivo(std::uint16_t vendor, std::uint16_t product,
                                                     std::size_t entradas_min, bool con_hidraw,
                                                     std::chrono::milliseconds plazo) {
  const auto fin = Reloj::now() + plazo;
  for (;;) {
    for (auto& d : dispositivos_hid(vendor, product)) {
      bool listo = !d.driver.empty() && d.entradas.size() >= entradas_min &&
                   (!con_hidraw || !d.hidraw.empty());
      for (const auto& e : d.entradas) listo = listo && fs::exists(e.evento);
      for (const auto& r : d.hidraw) listo = listo && fs::exists(r);
      if (listo) return d;
    }
    if (Reloj::now() >= fin) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool esperar_ausencia(std::uint16_t vendor, std::uint16_t product,
                      std::chrono::milliseconds plazo) {
  const auto fin = Reloj::now() + plazo;
  while (!dispositivos_hid(vendor, product).empty()) {
    if (Reloj::now() >= fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

constexpr bool bit_en(const unsigned long* bits, int n) {
  constexpr int ancho = 8 * sizeof(unsigned long);
  return (bits[n / ancho] >> (n % ancho)) & 1ul;
}

}  // namespace

LectorEventos::LectorEventos(const std::vector<EntradaInput>& entradas) {
  for (const auto& e : entradas) {
    const int fd = ::open(e.evento.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(e.evento + ": " + std::strerror(errno));
    int reloj = CLOCK_MONOTONIC;
    ::ioctl(fd, EVIOCSCLOCKID, &reloj);
    _fds.push_back(fd);
    unsigned long abs_bits[(ABS_CNT + 63) / 64] = {};
    unsigned long key_bits[(KEY_CNT + 63) / 64] = {};
    unsigned long key_estado[(KEY_CNT + 63) / 64] = {};
    ::ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs_bits), abs_bits);
    ::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof key_bits), key_bits);
    ::ioctl(fd, EVIOCGKEY(sizeof key_estado), key_estado);
    // Axes count from the gamepad node only: the motion and touchpad nodes reuse the codes.
    const bool mando = bit_en(key_bits, BTN_SOUTH);
    _ejes.push_back(mando);
    for (int c = 0; c < ABS_CNT && mando; ++c) {
      if (!bit_en(abs_bits, c)) continue;
      input_absinfo info{};
      if (::ioctl(fd, EVIOCGABS(c), &info) == 0) {
        _rangos[c] = {info.minimum, info.maximum};
        _actual.ejes[c] = info.value;
      }
    }
    for (int c = 0; c < KEY_CNT; ++c) {
      if (!bit_en(key_bits, c)) continue;
      _declaradas.insert(c);
      if (bit_en(key_estado, c)) _actual.teclas.insert(c);
    }
  }
  _actual.cuando = Reloj::now();
}

LectorEventos::~LectorEventos() {
  for (int fd : _fds) ::close(fd);
}

bool LectorEventos::leer(std::chrono::milliseconds plazo, std::vector<Cuadro>* cuadros) {
  std::vector<pollfd> pfds;
  for (int fd : _fds) pfds.push_back({fd, POLLIN, 0});
  const int n = ::poll(pfds.data(), pfds.size(), static_cast<int>(plazo.count()));
  if (n <= 0) return n == 0 || errno == EINTR;
  bool vivo = true;
  for (std::size_t i_fd = 0; i_fd < pfds.size(); ++i_fd) {
    const auto& p = pfds[i_fd];
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) vivo = false;
    if (!(p.revents & POLLIN)) continue;
    input_event evs[64];
    for (;;) {
      const ssize_t leido = ::read(p.fd, evs, sizeof evs);
      if (leido < 0) {
        if (errno != EAGAIN && errno != EINTR) vivo = false;
        break;
      }
      if (leido == 0) break;
      for (std::size_t i = 0; i < static_cast<std::size_t>(leido) / sizeof(input_event); ++i) {
        const auto& ev = evs[i];
        if (ev.type == EV_ABS && _ejes[i_fd]) {
          _actual.ejes[ev.code] = ev.value;
        } else if (ev.type == EV_KEY) {
          if (ev.value) {
            _actual.teclas.insert(ev.code);
          } else {
            _actual.teclas.erase(ev.code);
          }
        } else if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
          _actual.cuando = Reloj::time_point(std::chrono::duration_cast<Reloj::duration>(
              std::chrono::seconds(ev.input_event_sec) +
              std::chrono::microseconds(ev.input_event_usec)));
          if (cuadros) cuadros->push_back(_actual);
        }
      }
    }
  }
  return vivo;
}

LectorHidraw::LectorHidraw(const std::string& ruta) {
  _fd = ::open(ruta.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (_fd < 0) throw std::runtime_error(ruta + ": " + std::strerror(errno));
}

LectorHidraw::~LectorHidraw() { ::close(_fd); }

LectorHidraw::Info LectorHidraw::info() const {
  hidraw_devinfo d{};
  if (::ioctl(_fd, HIDIOCGRAWINFO, &d) < 0) return {};
  return {d.bustype, static_cast<std::uint16_t>(d.vendor), static_cast<std::uint16_t>(d.product)};
}

std::vector<std::uint8_t> LectorHidraw::descriptor() const {
  int largo = 0;
  if (::ioctl(_fd, HIDIOCGRDESCSIZE, &largo) < 0) return {};
  hidraw_report_descriptor d{};
  d.size = static_cast<std::uint32_t>(largo);
  if (::ioctl(_fd, HIDIOCGRDESC, &d) < 0) return {};
  return {d.value, d.value + d.size};
}

std::vector<std::uint8_t> LectorHidraw::caracteristica(std::uint8_t id, std::size_t largo) const {
  std::vector<std::uint8_t> b(largo, 0);
  b[0] = id;
  const int n = ::ioctl(_fd, HIDIOCGFEATURE(largo), b.data());
  if (n < 0) return {};
  b.resize(static_cast<std::size_t>(n));
  return b;
}

std::vector<std::uint8_t> LectorHidraw::ultimo(std::chrono::milliseconds plazo) {
  std::vector<std::uint8_t> ultimo;
  pollfd p{_fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(plazo.count())) <= 0) return ultimo;
  std::uint8_t b[256];
  for (;;) {
    const ssize_t n = ::read(_fd, b, sizeof b);
    if (n <= 0) break;
    ultimo.assign(b, b + n);
  }
  return ultimo;
}

}  // namespace quorrel::kernel
