#include "plataforma/linux/cliente_servicio_linux.hpp"

#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>

#include "plataforma/hilo_acotado.hpp"
#include "servicio/protocolo.hpp"

namespace quorrel::plataforma {

namespace sv = quorrel::servicio;

namespace {

constexpr int ESPERA_RESPUESTA_MS = 3000;

std::string texto_sistema(int e) { return std::system_category().message(e); }

// A connected socket, or a std::runtime_error that says the service is not there.
int conectar(const std::filesystem::path& ruta) {
  sockaddr_un dir{};
  dir.sun_family = AF_UNIX;
  const std::string texto = ruta.string();
  if (texto.size() >= sizeof dir.sun_path) throw std::runtime_error("ruta de socket demasiado larga: " + texto);
  std::memcpy(dir.sun_path, texto.c_str(), texto.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("servicio: " + texto_sistema(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
    const int e = errno;
    ::close(fd);
    throw std::runtime_error("el servicio quorrel-servicio no responde en " + texto + " (" +
                             texto_sistema(e) + ")");
  }
  return fd;
}

bool enviar(int fd, const sv::Mensaje& m) {
  const auto p = sv::codificar(m);
  for (;;) {
    const ssize_t n = ::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(p.size())) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// One message, waiting up to `ms` (-1: for ever, until `despertar` is signalled). Absent on a
// time-out, a wake-up or a closed connection (`cerrada` then true). A descriptor the service
// handed over with it goes to `descriptor` (the caller's to close); without `descriptor`, or
// with a second one, it is closed.
std::optional<sv::Mensaje> recibir(int fd, int ms, bool& cerrada, int despertar = -1, int* descriptor = nullptr) {
  cerrada = false;
  std::array<std::uint8_t, sv::MAX_MENSAJE + 1> b{};
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {despertar, POLLIN, 0}};
    const int n = ::poll(fds, despertar >= 0 ? 2 : 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (despertar >= 0 && fds[1].revents) return std::nullopt;
    iovec v{b.data(), b.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(4 * sizeof(int))> control{};
    msghdr mh{};
    mh.msg_iov = &v;
    mh.msg_iovlen = 1;
    mh.msg_control = control.data();
    mh.msg_controllen = control.size();
    const ssize_t leido = ::recvmsg(fd, &mh, MSG_CMSG_CLOEXEC);
    if (leido < 0 && errno == EINTR) continue;
    if (leido <= 0) {
      cerrada = true;
      return std::nullopt;
    }
    int recibido = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
        int f = -1;
        std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        if (recibido < 0 && descriptor) {
          recibido = f;
        } else if (f >= 0) {
          ::close(f);
        }
      }
    }
    auto m = sv::decodificar(std::span(b.data(), static_cast<std::size_t>(leido)));
    if (auto* bien = std::get_if<sv::Mensaje>(&m)) {
      if (descriptor) *descriptor = recibido;
      return std::move(*bien);
    }
    // A packet this side cannot read is skipped: the service's next one may be fine.
    if (recibido >= 0) ::close(recibido);
  }
}

// Sends and waits for the answer; the service's refusal is a std::runtime_error with its words.
sv::Mensaje pedir(int fd, const sv::Mensaje& m, int* descriptor = nullptr) {
  if (!enviar(fd, m)) throw std::system_error(errno, std::generic_category(), "servicio");
  for (;;) {
    bool cerrada = false;
    int recibido = -1;
    auto r = recibir(fd, ESPERA_RESPUESTA_MS, cerrada, -1, &recibido);
    if (cerrada) throw std::system_error(ECONNRESET, std::generic_category(), "el servicio cerró la conexión");
    if (!r) throw std::runtime_error("el servicio no contesta");
    if (r->tipo != sv::TipoMensaje::ok && recibido >= 0) {
      ::close(recibido);
      recibido = -1;
    }
    if (r->tipo == sv::TipoMensaje::salida) continue;  // not an answer
    if (r->tipo == sv::TipoMensaje::rechazo) throw std::runtime_error(r->texto());
    if (descriptor) {
      *descriptor = recibido;
    } else if (recibido >= 0) {
      ::close(recibido);
    }
    return std::move(*r);
  }
}

// -- The virtual pad

struct CanalPad {
  int fd = -1;
  int despertar = -1;
  OpcionesObjetivoDs4 opciones;
  std::mutex error_m;
  std::string error;  // the service's last refusal of an input report, for the next send
  std::atomic<bool> cerrada{false};
  ~CanalPad() {
    if (fd >= 0) ::close(fd);
    if (despertar >= 0) ::close(despertar);
  }
};

void bucle_pad(const std::shared_ptr<CanalPad>& canal) {
  for (;;) {
    bool cerrada = false;
    auto m = recibir(canal->fd, -1, cerrada, canal->despertar);
    if (cerrada) {
      canal->cerrada.store(true);
      return;
    }
    if (!m) return;  // woken: unplugged
    if (m->tipo == sv::TipoMensaje::salida && canal->opciones.al_recibir_salida) {
      canal->opciones.al_recibir_salida(m->carga);
    } else if (m->tipo == sv::TipoMensaje::rechazo) {
      std::lock_guard lock(canal->error_m);
      canal->error = m->texto();
    }
  }
}

class ObjetivoServicio final : public ObjetivoDs4 {
 public:
  explicit ObjetivoServicio(std::shared_ptr<CanalPad> canal) : _canal(std::move(canal)) {
    auto c = _canal;
    _hilo.lanzar("servicio-ds4", [c] { bucle_pad(c); });
  }
  ~ObjetivoServicio() override {
    try {
      soltar();
    } catch (...) {
    }
  }

  void enviar() override {
    if (_soltado) throw std::runtime_error("servicio: el mando virtual ya se desenchufó");
    {
      std::lock_guard lock(_canal->error_m);
      if (!_canal->error.empty()) throw std::runtime_error("servicio: " + std::exchange(_canal->error, {}));
    }
    if (_canal->cerrada.load()) throw std::runtime_error("servicio: el servicio cerró el mando virtual");
    _contador = static_cast<std::uint8_t>((_contador + 1) & 0x3F);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const auto bytes = reporte_usb_ds4(reporte(), _contador, static_cast<std::uint16_t>((us * 3 / 16) & 0xFFFF));
    std::memcpy(_paquete.data() + sv::CABECERA_MENSAJE, bytes.data(), bytes.size());
    for (;;) {
      const ssize_t n = ::send(_canal->fd, _paquete.data(), _paquete.size(), MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(_paquete.size())) return;
      if (n < 0 && errno == EINTR) continue;
      throw std::runtime_error("servicio: " + texto_sistema(n < 0 ? errno : EIO));
    }
  }

  void soltar() override {
    if (_soltado) return;
    _soltado = true;
    // The service unplugs the pad when its connection closes.
    ::shutdown(_canal->fd, SHUT_RDWR);
    const std::uint64_t uno = 1;
    [[maybe_unused]] const ssize_t n = ::write(_canal->despertar, &uno, sizeof uno);
    _hilo.esperar();
  }

 private:
  // The input message, reused: only the report's bytes change (the header is the codec's own).
  static std::array<std::uint8_t, sv::CABECERA_MENSAJE + DS4_ENTRADA_LEN> paquete_entrada() {
    std::array<std::uint8_t, sv::CABECERA_MENSAJE + DS4_ENTRADA_LEN> p{};
    const auto hecho = sv::codificar(sv::Mensaje{sv::TipoMensaje::entrada,
                                                 std::vector<std::uint8_t>(DS4_ENTRADA_LEN, 0)});
    std::copy(hecho.begin(), hecho.end(), p.begin());
    return p;
  }
  std::shared_ptr<CanalPad> _canal;
  std::array<std::uint8_t, sv::CABECERA_MENSAJE + DS4_ENTRADA_LEN> _paquete = paquete_entrada();
  HiloAcotado _hilo;
  std::uint8_t _contador = 0;
  bool _soltado = false;
};

}  // namespace

bool servicio_disponible(const std::filesystem::path& ruta) {
  try {
    const int fd = conectar(ruta);
    bool bien = false;
    try {
      bien = pedir(fd, sv::Mensaje{sv::TipoMensaje::permiso, {}}).tipo == sv::TipoMensaje::ok;
    } catch (const std::exception&) {
    }
    ::close(fd);
    return bien;
  } catch (const std::exception&) {
    return false;
  }
}

BusDs4Servicio::BusDs4Servicio(std::filesystem::path ruta) : _ruta(std::move(ruta)) {}

std::unique_ptr<ObjetivoDs4> BusDs4Servicio::crear_objetivo(const OpcionesObjetivoDs4& opciones) {
  auto canal = std::make_shared<CanalPad>();
  canal->fd = conectar(_ruta);
  canal->opciones = opciones;
  canal->despertar = ::eventfd(0, EFD_CLOEXEC);
  if (canal->despertar < 0) throw std::runtime_error("servicio: " + texto_sistema(errno));
  try {
    pedir(canal->fd, sv::mensaje_bytes(sv::TipoMensaje::crear_pad, opciones.calibracion));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("servicio: ") + e.what());
  }
  return std::make_unique<ObjetivoServicio>(std::move(canal));
}

// -- Hiding

struct NodosServicio::Conexion {
  std::mutex m;
  int fd = -1;
  ~Conexion() {
    if (fd >= 0) ::close(fd);
  }
};

NodosServicio::NodosServicio(std::filesystem::path ruta, RaicesNodos locales)
    : _ruta(std::move(ruta)), _locales(std::move(locales)), _conexion(std::make_shared<Conexion>()) {}

NodosServicio::~NodosServicio() = default;

namespace {

// A request on the shared connection, made again on a new one when the old one broke (the
// service restarted: what it hid for the old one is back already).
sv::Mensaje pedir_por(const std::filesystem::path& ruta, int& fd, const sv::Mensaje& m, int* descriptor = nullptr) {
  for (int intento = 0;; ++intento) {
    if (fd < 0) fd = conectar(ruta);
    try {
      return pedir(fd, m, descriptor);
    } catch (const std::system_error& e) {
      ::close(fd);
      fd = -1;
      if (intento > 0) throw std::runtime_error(std::string("servicio: ") + e.what());
    }
  }
}

// A hidraw node this process holds open as a descriptor (the service opened it), read and
// written as hidapi's own backend does with the nodes it opens.
class DispositivoHidraw final : public DispositivoHid {
 public:
  explicit DispositivoHidraw(int fd) : _fd(fd) {}
  ~DispositivoHidraw() override { cerrar(); }

  Lectura leer(std::span<std::uint8_t> destino, int timeout_ms) override {
    const int fd = _fd.load();
    if (fd < 0) return {EstadoLectura::error_dispositivo, 0};
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) return {EstadoLectura::plazo_vencido, 0};
    if (n < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return {EstadoLectura::error_dispositivo, 0};
    if (n == 0) return {EstadoLectura::plazo_vencido, 0};
    const ssize_t leido = ::read(fd, destino.data(), destino.size());
    if (leido < 0) {
      if (errno == EAGAIN || errno == EINTR) return {EstadoLectura::plazo_vencido, 0};
      return {EstadoLectura::error_dispositivo, 0};
    }
    if (leido == 0) return {EstadoLectura::plazo_vencido, 0};
    return {EstadoLectura::datos, static_cast<std::size_t>(leido)};
  }

  bool escribir(std::span<const std::uint8_t> reporte) override {
    const int fd = _fd.load();
    if (fd < 0 || reporte.empty()) return false;
    return ::write(fd, reporte.data(), reporte.size()) >= 0;
  }

  std::size_t leer_caracteristica(std::span<std::uint8_t> destino) override {
    const int fd = _fd.load();
    if (fd < 0 || destino.empty()) return 0;
    const int n = ::ioctl(fd, HIDIOCGFEATURE(destino.size()), destino.data());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  bool enviar_caracteristica(std::span<const std::uint8_t> reporte) override {
    const int fd = _fd.load();
    if (fd < 0 || reporte.empty()) return false;
    return ::ioctl(fd, HIDIOCSFEATURE(reporte.size()), reporte.data()) >= 0;
  }

  void cerrar() noexcept override {
    const int fd = _fd.exchange(-1);
    if (fd >= 0) ::close(fd);
  }

 private:
  std::atomic<int> _fd;
};

// Raises this process's threads through the service (where the desktop's broker is missing).
class ConcesorServicio final : public ConcesorPrioridad {
 public:
  explicit ConcesorServicio(std::filesystem::path ruta) : _ruta(std::move(ruta)) {}
  ~ConcesorServicio() override {
    if (_fd >= 0) ::close(_fd);
  }

  std::string nombre() const override { return "servicio"; }

  bool tiempo_real(std::int64_t hilo, int prioridad) override {
    const int p = std::min(prioridad, sv::MAX_PRIORIDAD_TIEMPO_REAL);
    if (p < 1 || !limitar_rttime()) return false;
    return pedir_hilo(sv::mensaje_hilo(sv::TipoMensaje::tiempo_real, {hilo, p}));
  }

  bool prioridad_alta(std::int64_t hilo, int nice) override {
    const int n = std::max(nice, sv::MIN_NICE);
    if (n >= 0) return false;
    return pedir_hilo(sv::mensaje_hilo(sv::TipoMensaje::prioridad_alta, {hilo, n}));
  }

 private:
  bool pedir_hilo(const sv::Mensaje& m) {
    std::lock_guard lock(_m);
    try {
      return pedir_por(_ruta, _fd, m).tipo == sv::TipoMensaje::ok;
    } catch (const std::exception&) {
      return false;  // refused, or no service: the next concesor, or none
    }
  }

  // The service's condition: this process's real-time CPU budget without sleeping at most
  // MAX_RTTIME_US (a lower limit already set stays).
  static bool limitar_rttime() {
    struct rlimit l {};
    if (::getrlimit(RLIMIT_RTTIME, &l) != 0) return false;
    const rlim_t maximo = sv::MAX_RTTIME_US;
    if (l.rlim_max != RLIM_INFINITY && l.rlim_max <= maximo) return true;
    l.rlim_max = maximo;
    l.rlim_cur = l.rlim_cur == RLIM_INFINITY ? maximo : std::min<rlim_t>(l.rlim_cur, maximo);
    return ::setrlimit(RLIMIT_RTTIME, &l) == 0;
  }

  std::filesystem::path _ruta;
  std::mutex _m;
  int _fd = -1;  // under _m
};

// The HID seam that opens a controller this process hid through the service when its node is
// out of reach (a transient error after which the reader opens it again).
class HidServicio final : public Hid {
 public:
  HidServicio(std::shared_ptr<Hid> directo, std::shared_ptr<const NodosServicio> nodos)
      : _directo(std::move(directo)), _nodos(std::move(nodos)) {}

  std::vector<InfoHid> enumerar() override { return _directo->enumerar(); }

  std::unique_ptr<DispositivoHid> abrir(const std::string& path) override {
    try {
      return _directo->abrir(path);
    } catch (const ErrorAperturaHid& e) {
      int fd = -1;
      try {
        fd = _nodos->abrir_oculto(path);
      } catch (const std::exception& e2) {
        throw ErrorAperturaHid(std::string(e.what()) + "; " + e2.what());
      }
      if (fd < 0) throw;
      return std::make_unique<DispositivoHidraw>(fd);
    }
  }

 private:
  std::shared_ptr<Hid> _directo;
  std::shared_ptr<const NodosServicio> _nodos;
};

}  // namespace

std::vector<DispositivoSysfs> NodosServicio::dispositivos() const {
  return NodosOcultos(_locales).dispositivos();
}

std::vector<std::string> NodosServicio::ocultos() const {
  std::lock_guard lock(_conexion->m);
  // Nothing was ever asked: nothing is hidden for this process, and no connection is needed.
  if (_conexion->fd < 0) return {};
  return sv::lineas(pedir_por(_ruta, _conexion->fd, sv::Mensaje{sv::TipoMensaje::lista, {}}));
}

void NodosServicio::ocultar(const std::string& identidad, bool exigir_presente) const {
  std::lock_guard lock(_conexion->m);
  pedir_por(_ruta, _conexion->fd,
            sv::mensaje(exigir_presente ? sv::TipoMensaje::ocultar : sv::TipoMensaje::renovar, identidad));
}

void NodosServicio::mostrar(const std::string& identidad) const {
  std::lock_guard lock(_conexion->m);
  if (_conexion->fd < 0) return;  // a new connection holds nothing
  pedir_por(_ruta, _conexion->fd, sv::mensaje(sv::TipoMensaje::mostrar, identidad));
}

int NodosServicio::abrir_oculto(const std::filesystem::path& nodo) const {
  const auto buscado = nodo.lexically_normal();
  std::string identidad;
  for (const auto& d : dispositivos()) {
    if (!d.nodos.empty() && (_locales.dev / d.nodos.front()).lexically_normal() == buscado) identidad = d.identidad;
  }
  std::lock_guard lock(_conexion->m);
  // Nothing hidden through this process, or not that node's controller: nothing to open.
  if (identidad.empty() || _conexion->fd < 0) return -1;
  int fd = -1;
  pedir_por(_ruta, _conexion->fd, sv::mensaje(sv::TipoMensaje::abrir, identidad), &fd);
  if (fd < 0) throw std::runtime_error("servicio: la respuesta no trae el mando abierto");
  return fd;
}

std::vector<std::string> NodosServicio::devolver_todo() const {
  std::lock_guard lock(_conexion->m);
  return sv::lineas(pedir_por(_ruta, _conexion->fd, sv::Mensaje{sv::TipoMensaje::mostrar_todo, {}}));
}

std::optional<std::filesystem::path> NodosServicio::ruta_oculta(const std::filesystem::path&) const {
  return std::nullopt;
}

std::filesystem::path NodosServicio::registro() const { return _ruta; }
std::filesystem::path NodosServicio::carpeta_oculta() const { return "/dev/.quorrel"; }

std::shared_ptr<ConcesorPrioridad> concesor_servicio(std::filesystem::path ruta) {
  return std::make_shared<ConcesorServicio>(std::move(ruta));
}

std::shared_ptr<Hid> hid_por_servicio(std::shared_ptr<Hid> directo, std::shared_ptr<const NodosServicio> nodos) {
  return std::make_shared<HidServicio>(std::move(directo), std::move(nodos));
}

bool NodosServicio::puede_mover() const {
  std::lock_guard lock(_conexion->m);
  try {
    return pedir_por(_ruta, _conexion->fd, sv::Mensaje{sv::TipoMensaje::permiso, {}}).tipo ==
           sv::TipoMensaje::ok;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quorrel::plataforma
