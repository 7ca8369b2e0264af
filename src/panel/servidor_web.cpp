#include "panel/servidor_web.hpp"

#include <httplib.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "comun/json.hpp"
#include "comun/texto.hpp"
#include "plataforma/archivos.hpp"
#include "panel/archivos_pagina.hpp"
#include "panel/despachador.hpp"
#include "plataforma/aleatorio.hpp"

namespace quorrel::panel {


std::string token_aleatorio(plataforma::Aleatorio& aleatorio, std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  aleatorio.bytes(b);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string t;
  t.reserve(bytes * 2);
  for (auto x : b) {
    t += HEX[x >> 4];
    t += HEX[x & 0xF];
  }
  return t;
}

bool host_admitido(const std::string& host, int puerto) {
  const std::string p = ":" + std::to_string(puerto);
  if (host == "127.0.0.1" + p || host == "localhost" + p) return true;
  return puerto == 80 && (host == "127.0.0.1" || host == "localhost");
}

LimiteRegistro::LimiteRegistro(std::size_t lineas, Reloj::duration ventana)
    : _lineas(lineas), _ventana(ventana) {}

bool LimiteRegistro::admitir(Reloj::time_point t) {
  if (!_abierta || t - _inicio >= _ventana) {
    if (_abierta && _retenidas > 0) {  // counted in the summary still to be given
      ++_retenidas;
      return false;
    }
    _abierta = true;
    _inicio = t;
    _escritas = 0;
  }
  if (_escritas < _lineas) {
    ++_escritas;
    return true;
  }
  ++_retenidas;
  return false;
}

std::string LimiteRegistro::resumen(Reloj::time_point t) {
  if (!_abierta || _retenidas == 0 || t - _inicio < _ventana) return {};
  const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(_ventana).count();
  std::string r = std::to_string(_retenidas) +
                  (_retenidas == 1 ? " petición rechazada más" : " peticiones rechazadas más") +
                  " en los últimos " + std::to_string(segundos) + " s";
  _retenidas = 0;
  _abierta = false;
  return r;
}

namespace {

using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long each part of a request may take. A page on this machine sends its headers and a
// small body in one go: these only bound what a slow or stalled client can hold.
constexpr auto ESPERA_INACTIVA = 1s;   // an open connection with no request
constexpr auto PLAZO_CABECERAS = 2s;   // from the first byte of a request to its last header
constexpr auto PLAZO_CUERPO = 5s;      // the whole body
constexpr auto PLAZO_ESCRITURA = 5s;   // each piece of an answer
// Under pressure (connections waiting for a worker), an idle or slow connection gives its worker
// up when it has nothing to read. A new one gets a moment for its request, which a busy browser
// may send a little after the connection; one that has been answered already waits a little
// longer for its next call.
constexpr auto CESION_NUEVA = 100ms;
constexpr auto CESION_SERVIDA = 250ms;
constexpr auto TRAMO = 20ms;
constexpr std::size_t HILOS = 8;
constexpr std::size_t EN_COLA = 64;
constexpr std::size_t PETICIONES_POR_CONEXION = 100;

// Workers for the connections, with a bounded queue: past it, the oldest waiting connection is
// closed unanswered.
class Cola final : public httplib::TaskQueue {
 public:
  Cola(std::size_t hilos, std::size_t maximo, std::function<void()> al_descansar)
      : _maximo(maximo), _al_descansar(std::move(al_descansar)) {
    for (std::size_t i = 0; i < hilos; ++i) _hilos.emplace_back([this] { trabajar(); });
  }
  ~Cola() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::function<void()> sobrante;
    {
      std::lock_guard g(_m);
      _trabajos.push_back(std::move(fn));
      if (_trabajos.size() > _maximo) {
        sobrante = std::move(_trabajos.front());
        _trabajos.pop_front();
      }
      _esperando = _trabajos.size();
    }
    _cv.notify_one();
    if (sobrante) descartar(sobrante);
  }

  void shutdown() override {
    {
      std::lock_guard g(_m);
      if (_fin) return;
      _fin = true;
    }
    _cv.notify_all();
    for (auto& h : _hilos) h.join();
  }

  void on_idle() override {
    if (_al_descansar) _al_descansar();
  }

  static bool presion() { return _esperando_global.load() > 0; }
  // Set on the thread that runs a connection only to close it.
  static thread_local bool cerrar_sin_atender;

 private:
  static void descartar(std::function<void()>& fn) {
    cerrar_sin_atender = true;
    fn();
    cerrar_sin_atender = false;
  }

  void trabajar() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock l(_m);
        _cv.wait(l, [this] { return _fin || !_trabajos.empty(); });
        if (_trabajos.empty()) return;
        fn = std::move(_trabajos.front());
        _trabajos.pop_front();
        _esperando = _trabajos.size();
      }
      fn();
    }
  }

  struct Esperando {
    std::atomic<std::size_t>& total;
    std::size_t actual = 0;
    Esperando& operator=(std::size_t n) {
      total += n;
      total -= actual;
      actual = n;
      return *this;
    }
  };

  std::size_t _maximo;
  std::function<void()> _al_descansar;
  std::mutex _m;
  std::condition_variable _cv;
  std::deque<std::function<void()>> _trabajos;
  std::vector<std::thread> _hilos;
  bool _fin = false;
  static inline std::atomic<std::size_t> _esperando_global{0};
  Esperando _esperando{_esperando_global};
};

thread_local bool Cola::cerrar_sin_atender = false;

// One connection's socket, read through a buffer with a deadline for the part of the request
// being read, instead of the library's per-read time-out that a byte now and then defeats.
class Flujo final : public httplib::Stream {
 public:
  enum class Fase { inactiva, cabeceras, cuerpo };

  Flujo(plataforma::Conexiones& c, socket_t fd, const std::atomic<socket_t>& escucha)
      : _c(c), _fd(fd), _escucha(escucha) {}

  void empezar(Fase f, Reloj::duration plazo) {
    _fase = f;
    _desde = Reloj::now();
    _limite = _desde + plazo;
  }
  void servida() { _servidas = true; }
  void cerrar_despues() { _cerrar = true; }
  bool cerrar() const { return _cerrar; }

  bool is_readable() const override { return _inicio < _fin || esperar(); }
  bool is_writable() const override {
    return _c.esperar_escritura(_fd, std::chrono::milliseconds(PLAZO_ESCRITURA));
  }
  ssize_t read(char* ptr, std::size_t size) override {
    if (_inicio == _fin) {
      if (!esperar()) return -1;
      const long n = _c.recibir(_fd, _bufer.data(), _bufer.size());
      if (n <= 0) return static_cast<ssize_t>(n);
      _inicio = 0;
      _fin = static_cast<std::size_t>(n);
      if (_fase == Fase::inactiva) empezar(Fase::cabeceras, PLAZO_CABECERAS);
    }
    const std::size_t n = std::min(size, _fin - _inicio);
    std::memcpy(ptr, _bufer.data() + _inicio, n);
    _inicio += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    return static_cast<ssize_t>(_c.enviar(_fd, ptr, size));
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    _c.direccion(_fd, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    _c.direccion(_fd, false, ip, port);
  }
  socket_t socket() const override { return _fd; }

 private:
  // Waits for bytes until the deadline; gives up early when the server stops, or when others
  // wait for a worker and this connection is idle or slow.
  bool esperar() const {
    for (;;) {
      if (_c.esperar_lectura(_fd, std::chrono::milliseconds(0)) > 0) return true;
      const auto ahora = Reloj::now();
      if (ahora >= _limite || _escucha.load() == INVALID_SOCKET) return false;
      if (_fase != Fase::cuerpo && Cola::presion() &&
          ahora - _desde >= (_servidas && _fase == Fase::inactiva ? CESION_SERVIDA : CESION_NUEVA)) {
        return false;
      }
      const auto tramo = std::min<Reloj::duration>(TRAMO, _limite - ahora);
      const int r = _c.esperar_lectura(_fd, std::chrono::ceil<std::chrono::milliseconds>(tramo));
      if (r > 0) return true;
      if (r < 0) return false;
    }
  }

  plataforma::Conexiones& _c;
  socket_t _fd;
  const std::atomic<socket_t>& _escucha;
  std::array<char, 4096> _bufer{};
  std::size_t _inicio = 0, _fin = 0;
  Fase _fase = Fase::inactiva;
  Reloj::time_point _desde{}, _limite{};
  bool _servidas = false;
  bool _cerrar = false;
};

// The connection the calling thread serves, for the handlers that move it to its body or mark it
// to be closed.
thread_local Flujo* flujo_actual = nullptr;

// The library's server with our own connection loop (its deadlines, its shedding) around the
// library's request parsing and routing.
class Servidor final : public httplib::Server {
 public:
  std::function<void()> al_descansar;
  plataforma::Conexiones* conexiones = nullptr;  // set before the server binds

  Servidor() {
    new_task_queue = [this] { return new Cola(HILOS, EN_COLA, al_descansar); };
  }

  // The library listens with a backlog of 5: a burst of connections beyond it waits for the
  // client's SYN retransmission, a second or more. Listening again only widens the backlog.
  void ampliar_espera() { conexiones->ampliar_espera(svr_sock_); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    bool ret = false;
    if (!Cola::cerrar_sin_atender) {
      Flujo flujo(*conexiones, sock, svr_sock_);
      flujo_actual = &flujo;
      for (std::size_t n = 0; n < PETICIONES_POR_CONEXION; ++n) {
        flujo.empezar(Flujo::Fase::inactiva, ESPERA_INACTIVA);
        if (!flujo.is_readable()) break;
        bool cerrada = false;
        ret = process_request(flujo, n + 1 == PETICIONES_POR_CONEXION, cerrada, [](httplib::Request&) {});
        if (!ret || cerrada || flujo.cerrar()) break;
        flujo.servida();
      }
      flujo_actual = nullptr;
      if (flujo.cerrar()) despedir(sock);
    }
    conexiones->cerrar(sock);
    return ret;
  }

  // A refusal leaves the rest of the request unread: closing at once would reset the connection
  // and could lose the answer, so the answer is ended first and a little of what follows dropped.
  void despedir(socket_t sock) {
    conexiones->cerrar_escritura(sock);
    std::array<char, 16384> basura{};
    std::size_t leidos = 0;
    const auto limite = Reloj::now() + 200ms;
    while (leidos < CUERPO_MAXIMO + basura.size()) {
      const auto ahora = Reloj::now();
      if (ahora >= limite) break;
      if (conexiones->esperar_lectura(sock, std::chrono::ceil<std::chrono::milliseconds>(limite - ahora)) <= 0) {
        break;
      }
      const long n = conexiones->recibir(sock, basura.data(), basura.size());
      if (n <= 0) break;
      leidos += static_cast<std::size_t>(n);
    }
  }
};

// Compares in time that does not depend on where the texts differ.
bool mismo_secreto(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

}  // namespace

struct ServidorWeb::Impl {
  Despachador& despachador;
  Opciones opciones;
  CarpetaPagina pagina;
  std::string token;
  Servidor servidor;
  std::mutex m_registro;
  LimiteRegistro limite;
  int puerto = 0;
  // The library's stop does nothing until its loop runs: a stop asked before must be kept.
  std::atomic<bool> parada{false};
  std::atomic<bool> sirviendo{false};

  Impl(Despachador& d, Opciones o)
      : despachador(d), opciones(std::move(o)), pagina(opciones.pagina) {}

  void escribir(const std::string& linea) {
    if (opciones.registro) {
      opciones.registro(linea);
    } else {
      static std::mutex m;
      std::lock_guard g(m);
      std::cerr << linea << std::endl;
    }
  }

  // A refusal's line, unless too many came lately; the summary of those held back first.
  void registrar_rechazo(const std::string& linea) {
    std::string resumen;
    bool admitida;
    {
      std::lock_guard g(m_registro);
      const auto ahora = Reloj::now();
      resumen = limite.resumen(ahora);
      admitida = limite.admitir(ahora);
    }
    if (!resumen.empty()) escribir("panel-web: " + resumen);
    if (admitida) escribir(linea);
  }
  void resumir() {
    std::string resumen;
    {
      std::lock_guard g(m_registro);
      resumen = limite.resumen(Reloj::now());
    }
    if (!resumen.empty()) escribir("panel-web: " + resumen);
  }

  static void negar(httplib::Response& res, int estado, const std::string& texto) {
    res.status = estado;
    res.set_content(Json{{"error", texto}}.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json; charset=utf-8");
  }

  // A refusal before the body has been read: the connection is closed after the answer, since
  // what follows it on the connection is not a request.
  static httplib::Server::HandlerResponse rechazar(httplib::Response& res, int estado,
                                                   const std::string& texto) {
    negar(res, estado, texto);
    if (flujo_actual) flujo_actual->cerrar_despues();
    return httplib::Server::HandlerResponse::Handled;
  }

  bool origen_valido(const std::string& origen) const {
    const std::string p = ":" + std::to_string(puerto);
    return origen == "http://127.0.0.1" + p || origen == "http://localhost" + p;
  }

  // Runs before the body is read: the checks that apply to every request.
  httplib::Server::HandlerResponse previo(const httplib::Request& req, httplib::Response& res) {
    if (!host_admitido(req.get_header_value("Host"), puerto)) {
      negar(res, 421, "cabecera Host no admitida");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") && !origen_valido(req.get_header_value("Origin"))) {
      negar(res, 403, "origen no admitido");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!utf8_valido(req.path)) return rechazar(res, 400, "la ruta no es UTF-8 válido");
    const bool api = req.path.rfind("/api/", 0) == 0;
    if (api) {
      if (req.method != "POST") {
        res.set_header("Allow", "POST");
        return rechazar(res, 405, "el panel solo acepta POST en /api/");
      }
      if (!mismo_secreto(req.get_header_value(CABECERA_TOKEN), token)) {
        return rechazar(res, 401, "falta el token del panel o no es el de esta sesión");
      }
    }
    // The body: only a call to the bridge has one, never compressed, never over the limit.
    const bool troceado = req.has_header("Transfer-Encoding");
    const bool con_longitud = req.has_header("Content-Length");
    const std::string longitud = req.get_header_value("Content-Length");
    if (!troceado && (!con_longitud || longitud == "0") && req.method != "POST") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (!api) return rechazar(res, 400, "esta ruta no admite cuerpo");
    const std::string codificacion = req.get_header_value("Content-Encoding");
    if (!codificacion.empty() && codificacion != "identity") {
      return rechazar(res, 415, "el panel no admite cuerpos comprimidos");
    }
    if (req.get_header_value("Content-Type").rfind("multipart/", 0) == 0) {
      return rechazar(res, 415, "el panel solo admite cuerpos JSON");
    }
    if (troceado && req.get_header_value("Transfer-Encoding") != "chunked") {
      return rechazar(res, 400, "codificación de transferencia no admitida");
    }
    if (!troceado) {
      if (!con_longitud) return rechazar(res, 411, "falta la longitud del cuerpo");
      if (longitud.size() > 9 || longitud.find_first_not_of("0123456789") != std::string::npos ||
          std::stoull(longitud) > CUERPO_MAXIMO) {
        return rechazar(res, 413, "el cuerpo pasa de 1 MiB");
      }
    }
    if (flujo_actual) flujo_actual->empezar(Flujo::Fase::cuerpo, PLAZO_CUERPO);
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void api(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* lector) {
    std::string cuerpo;
    if (lector) {
      bool excede = false;
      const bool leido = (*lector)([&](const char* d, std::size_t n) {
        if (cuerpo.size() + n > CUERPO_MAXIMO) {
          excede = true;
          return false;
        }
        cuerpo.append(d, n);
        return true;
      });
      if (excede || !leido) {
        if (flujo_actual) flujo_actual->cerrar_despues();
        negar(res, excede ? 413 : 400, excede ? "el cuerpo pasa de 1 MiB" : "el cuerpo llegó incompleto");
        return;
      }
    }
    if (!utf8_valido(cuerpo)) {
      negar(res, 400, "el cuerpo no es UTF-8 válido");
      return;
    }
    const std::string metodo = req.matches.size() > 1 ? req.matches[1].str() : "";
    const Respuesta r = despachador.llamar_texto(metodo, cuerpo);
    res.set_header("Cache-Control", "no-store");
    if (r.ok()) {
      res.status = 200;
      res.set_content(r.valor.dump(-1, ' ', false, Json::error_handler_t::replace),
                      "application/json; charset=utf-8");
    } else {
      negar(res, r.estado, r.error);
    }
  }

  void archivo(const httplib::Request& req, httplib::Response& res) {
    const auto real = pagina.resolver(req.path);
    const auto contenido = real ? plataforma::leer_archivo(*opciones.archivos, *real) : std::nullopt;
    if (!contenido) {
      negar(res, 404, "no existe " + req.path);
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(*contenido, tipo_de(*real));
  }
};

ServidorWeb::ServidorWeb(Despachador& despachador, Opciones opciones)
    : _impl(std::make_unique<Impl>(despachador, std::move(opciones))) {
  Impl& i = *_impl;
  if (!i.opciones.archivos || !i.opciones.aleatorio || !i.opciones.conexiones) {
    throw std::invalid_argument("el servidor del panel necesita archivos, azar y conexiones");
  }
  i.servidor.conexiones = i.opciones.conexiones.get();
  i.token = token_aleatorio(*i.opciones.aleatorio, 16);
  i.servidor.set_payload_max_length(CUERPO_MAXIMO);
  // An idle connection kept open by a browser holds up stopping for at most this long.
  i.servidor.set_keep_alive_timeout(1);
  // Small answers go out at once rather than waiting for the peer's acknowledgement.
  i.servidor.set_tcp_nodelay(true);
  i.servidor.set_pre_routing_handler(
      [&i](const httplib::Request& q, httplib::Response& r) { return i.previo(q, r); });
  i.servidor.Post(R"(/api/([A-Za-z0-9_]+))",
                  [&i](const httplib::Request& q, httplib::Response& r,
                       const httplib::ContentReader& lector) { i.api(q, r, &lector); });
  i.servidor.Post(R"(/api/([A-Za-z0-9_]+))",
                  [&i](const httplib::Request& q, httplib::Response& r) { i.api(q, r, nullptr); });
  i.servidor.Get(R"(/.*)",
                 [&i](const httplib::Request& q, httplib::Response& r) { i.archivo(q, r); });
  // Refusals made by the library itself (a body too large, an unknown route) get a JSON body
  // like every other.
  i.servidor.set_error_handler([](const httplib::Request&, httplib::Response& r) {
    if (!r.body.empty()) return;
    const char* texto = r.status == 413   ? "el cuerpo pasa de 1 MiB"
                        : r.status == 404 ? "no existe esa ruta"
                                          : "petición rechazada";
    Impl::negar(r, r.status, texto);
  });
  // A fault while answering is the server's, and its text stays in the server.
  i.servidor.set_exception_handler([](const httplib::Request&, httplib::Response& r, std::exception_ptr) {
    r.headers.clear();
    Impl::negar(r, 500, "error interno del panel");
  });
  i.servidor.al_descansar = [&i] { i.resumir(); };
  i.servidor.set_idle_interval(1);
  // Without SO_REUSEPORT: a second program on the same port must fail, not share the calls.
  i.servidor.set_socket_options([c = i.opciones.conexiones](socket_t s) { c->reusar_direccion(s); });
  i.servidor.set_logger([&i](const httplib::Request& q, const httplib::Response& r) {
    if (r.status >= 400) {
      std::string motivo;
      try {
        const Json j = analizar_json(r.body);
        if (j.is_object() && j.contains("error") && j["error"].is_string()) motivo = j["error"];
      } catch (const JsonInvalido&) {
        // a refusal body the library wrote itself: the status says enough
      }
      i.registrar_rechazo("panel-web: rechazado " + texto_visible(q.method) + " " + texto_visible(q.path) +
                          " (" + std::to_string(r.status) + "): " + texto_visible(motivo));
    }
  });
  const int deseado = i.opciones.puerto;
  if (deseado == 0) {
    i.puerto = i.servidor.bind_to_any_port("127.0.0.1");
  } else {
    i.puerto = i.servidor.bind_to_port("127.0.0.1", deseado) ? deseado : -1;
  }
  if (i.puerto > 0) i.servidor.ampliar_espera();
  if (i.puerto <= 0) {
    if (deseado > 0 && i.opciones.conexiones->puerto_ocupado(deseado)) {
      throw std::runtime_error("el puerto " + std::to_string(deseado) + " ya está en uso");
    }
    throw std::runtime_error("no se pudo escuchar en 127.0.0.1:" + std::to_string(deseado));
  }
}

ServidorWeb::~ServidorWeb() { parar(); }

int ServidorWeb::puerto() const { return _impl->puerto; }
const std::string& ServidorWeb::token() const { return _impl->token; }
std::string ServidorWeb::direccion() const {
  return "http://127.0.0.1:" + std::to_string(_impl->puerto) + "/#" + _impl->token;
}
void ServidorWeb::servir() {
  Impl& i = *_impl;
  i.sirviendo = true;
  if (!i.parada) i.servidor.listen_after_bind();
  i.sirviendo = false;
}

void ServidorWeb::parar() {
  Impl& i = *_impl;
  i.parada = true;
  // servir either sees the request and never listens, or is about to listen: then the stop is
  // given once the loop runs. Not waiting for the loop to end keeps this callable from a handler.
  while (i.sirviendo) {
    if (i.servidor.is_running()) {
      i.servidor.stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace quorrel::panel
