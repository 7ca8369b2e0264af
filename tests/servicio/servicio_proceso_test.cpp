// The service as the process systemd runs, over a fake device tree and a socket standing for
// /dev/uhid (the test plays the kernel): bad requests are refused with nothing moved and the
// service still serving; a controller comes back the moment its client is gone; the virtual pad
// is made with the service's own descriptor and carries reports both ways; and the program's side
// of it (NodosServicio, BusDs4Servicio) does all of this through the seams.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "apoyo/arbol_dispositivos.hpp"
#include "mando/familias.hpp"
#include "ocultacion/ocultacion_nodos.hpp"
#include "plataforma/linux/cliente_servicio_linux.hpp"
#include "plataforma/linux/nodos_ocultos_linux.hpp"
#include "servicio/protocolo.hpp"

namespace quorrel::servicio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::ArbolDispositivos;
using prueba::HidFalso;

sockaddr_un direccion(const fs::path& ruta) {
  sockaddr_un d{};
  d.sun_family = AF_UNIX;
  std::strncpy(d.sun_path, ruta.c_str(), sizeof d.sun_path - 1);
  return d;
}

// A raw connection, to send what the program's own side never would.
class Cliente {
 public:
  explicit Cliente(const fs::path& socket) {
    fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const auto d = direccion(socket);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&d), sizeof d) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Cliente() { cerrar(); }
  void cerrar() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool enviar_crudo(const std::vector<std::uint8_t>& p) const {
    return ::send(fd, p.data(), p.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.size());
  }
  std::optional<Mensaje> recibir(int ms = 5000) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    std::vector<std::uint8_t> b(MAX_MENSAJE);
    const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    if (n <= 0) return std::nullopt;
    b.resize(static_cast<std::size_t>(n));
    auto m = decodificar(b);
    if (!std::holds_alternative<Mensaje>(m)) return std::nullopt;
    return std::get<Mensaje>(m);
  }
  Mensaje pedir(const Mensaje& m) const {
    EXPECT_TRUE(enviar_crudo(codificar(m)));
    auto r = recibir();
    return r ? *r : mensaje(TipoMensaje::rechazo, "(sin respuesta)");
  }
  int fd = -1;
};

std::string rechazo_de(const Mensaje& m) {
  return m.tipo == TipoMensaje::rechazo ? m.texto() : std::string("(aceptado)");
}

// The service's process, over `arbol`, until the end of the test.
class ServicioEnMarcha {
 public:
  explicit ServicioEnMarcha(const ArbolDispositivos& arbol)
      : socket(arbol.raiz / "servicio.sock"), sesiones(arbol.raiz / "sesiones"),
        uhid(arbol.raiz / "uhid"), log(arbol.raiz / "servicio.log") {
    fs::create_directories(sesiones);
    permitir(::getuid());
    const std::vector<std::string> args = {
        QUORREL_BIN_DIR "/quorrel-servicio", "--prueba", "--socket", socket.string(), "--dev",
        arbol.raices.dev.string(), "--sys", arbol.raices.sys.string(), "--run",
        arbol.raices.run.string(), "--uhid", uhid.string(), "--sesiones", sesiones.string(),
        "--grupo", "quorrel-grupo-que-no-existe"};
    fs::remove(socket);  // a killed service's is left behind: wait for the new one's
    pid = ::fork();
    if (pid == 0) {
      const int f = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(f, 2);
      std::vector<char*> v;
      for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
      v.push_back(nullptr);
      ::execv(v[0], v.data());
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  }
  ~ServicioEnMarcha() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // logind's word that `uid` has an active local session on a seat.
  void permitir(unsigned uid) const {
    std::ofstream(sesiones / "c1") << "UID=" << uid << "\nUSER=ana\nACTIVE=1\nSTATE=active\n"
                                   << "REMOTE=0\nSEAT=seat0\n";
  }
  void negar() const {
    std::ofstream(sesiones / "c1") << "UID=" << ::getuid() << "\nACTIVE=1\nSTATE=active\nREMOTE=1\n";
  }
  bool vivo() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
  std::string registro() const {
    std::ifstream f(log);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  fs::path socket, sesiones, uhid, log;
  pid_t pid = -1;
};

// A second Sony controller (a DualShock 4) and a game pad of another maker.
HidFalso ds4_fisico() {
  HidFalso h;
  h.padre = "pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.3";
  h.nombre = "0003:054C:09CC.0009";
  h.hid_id = "0003:0000054C:000009CC";
  h.hid_name = "Sony Interactive Entertainment Wireless Controller";
  h.phys = "usb-0000:00:14.0-4/input3";
  h.hidraw = {"hidraw5", 245, 5, 0660, 0, 0};
  h.entradas["input30"] = {{"input/event30", 13, 94, 0660, 0, 105}};
  return h;
}
const std::string ID_DS4 = "HID/VID_054C&PID_09CC/usb-0000:00:14.0-4/input3";

HidFalso mando_ajeno() {
  HidFalso h = ds4_fisico();
  h.padre = "pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0";
  h.nombre = "0003:045E:028E.000A";
  h.hid_id = "0003:0000045E:0000028E";
  h.hid_name = "Otro mando";
  h.phys = "usb-0000:00:14.0-5/input0";
  h.hidraw = {"hidraw6", 245, 6, 0660, 0, 0};
  h.entradas = {{"input31", {{"input/event31", 13, 95, 0660, 0, 105}}}};
  return h;
}
const std::string ID_AJENO = "HID/VID_045E&PID_028E/usb-0000:00:14.0-5/input0";

class ServicioProceso : public ::testing::Test {
 protected:
  ServicioProceso() : arbol(false, prueba::carpeta_en_memoria()) {
    arbol.enchufar(prueba::edge_fisico());
    arbol.enchufar(prueba::raton());
    arbol.enchufar(mando_ajeno());
  }
  std::vector<prueba::FotoNodo> foto() const { return ArbolDispositivos::foto(arbol.raices.dev); }
  bool escondido(const std::string& nodo) const { return !fs::exists(arbol.raices.dev / nodo); }
  // Polls for up to 5 s (the service acts on a hang-up within milliseconds).
  static bool llega(const std::function<bool()>& cond) {
    for (int i = 0; i < 500; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return cond();
  }
  void sigue_sirviendo(const ServicioEnMarcha& s) const {
    ASSERT_TRUE(s.vivo()) << s.registro();
    Cliente otro(s.socket);
    EXPECT_EQ(otro.pedir(Mensaje{TipoMensaje::permiso, {}}).tipo, TipoMensaje::ok) << s.registro();
  }

  ArbolDispositivos arbol;
};

// A child process that hides the Edge through its own connection, says so on a pipe, and waits.
pid_t hijo_que_esconde(const fs::path& socket, bool esperar_respuesta) {
  int tubo[2];
  if (::pipe(tubo) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(tubo[0]);
    Cliente c(socket);
    c.enviar_crudo(codificar(mensaje(TipoMensaje::ocultar, prueba::ID_EDGE)));
    if (!esperar_respuesta) ::_exit(0);  // gone before the answer
    const auto r = c.recibir();
    const char listo = r && r->tipo == TipoMensaje::ok ? 'o' : 'x';
    [[maybe_unused]] const ssize_t n = ::write(tubo[1], &listo, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(tubo[1]);
  char listo = 0;
  [[maybe_unused]] const ssize_t n = ::read(tubo[0], &listo, 1);
  ::close(tubo[0]);
  return esperar_respuesta && listo != 'o' ? -1 : pid;
}

TEST_F(ServicioProceso, CadaPeticionMalaSeRechazaSinMoverNadaYElServicioSigue) {
  ServicioEnMarcha s(arbol);
  ASSERT_TRUE(s.vivo()) << s.registro();
  // A DualShock 4 whose hidraw node in /dev is a symlink to a file of the system.
  const auto ds4 = ds4_fisico();
  arbol.enchufar(ds4);
  const fs::path victima = arbol.raiz / "victima";
  std::ofstream(victima) << "no tocar";
  fs::remove(arbol.raices.dev / "hidraw5");
  fs::create_symlink(victima, arbol.raices.dev / "hidraw5");
  arbol.enchufar(prueba::edge_virtual());
  const auto antes = foto();

  auto peticion = [&](const Mensaje& m) {
    return [&s, m] { return rechazo_de(Cliente(s.socket).pedir(m)); };
  };
  auto cruda = [&](std::vector<std::uint8_t> p) {
    return [&s, p] {
      Cliente c(s.socket);
      c.enviar_crudo(p);
      auto r = c.recibir();
      return r ? rechazo_de(*r) : std::string("(sin respuesta)");
    };
  };
  // A request that hands the service one of the client's own descriptors along.
  auto con_descriptor = [&] {
    Cliente c(s.socket);
    const auto p = codificar(Mensaje{TipoMensaje::permiso, {}});
    iovec v{const_cast<std::uint8_t*>(p.data()), p.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* h = CMSG_FIRSTHDR(&m);
    h->cmsg_level = SOL_SOCKET;
    h->cmsg_type = SCM_RIGHTS;
    h->cmsg_len = CMSG_LEN(sizeof(int));
    const int propio = ::open(victima.c_str(), O_RDONLY | O_CLOEXEC);
    std::memcpy(CMSG_DATA(h), &propio, sizeof(int));
    const bool enviado = ::sendmsg(c.fd, &m, MSG_NOSIGNAL) == static_cast<ssize_t>(p.size());
    ::close(propio);
    auto r = c.recibir();
    return enviado && r ? rechazo_de(*r) : std::string("(sin respuesta)");
  };
  auto mal_encabezado = codificar(mensaje(TipoMensaje::ocultar, prueba::ID_EDGE));
  mal_encabezado[4] = static_cast<std::uint8_t>(mal_encabezado[4] + 9);
  std::vector<std::uint8_t> descriptor(DS4_CALIBRACION_LEN + 100, 0x05);
  auto enorme = codificar(mensaje(TipoMensaje::ocultar, "x"));
  enorme.resize(MAX_MENSAJE + 500, 'x');
  const struct {
    const char* caso;
    std::function<std::string()> pedir;
    const char* motivo;
  } casos[] = {
      {"usuario sin sesión local ni grupo",
       [&] {
         s.negar();
         auto r = rechazo_de(Cliente(s.socket).pedir(mensaje(TipoMensaje::ocultar, prueba::ID_EDGE)));
         s.permitir(::getuid());
         return r;
       },
       "no tiene una sesión local activa"},
      {"un nodo nombrado por el cliente", peticion(mensaje(TipoMensaje::ocultar, "/dev/hidraw3")),
       "no hay ningún mando conectado"},
      {"una ruta que sale de /dev", peticion(mensaje(TipoMensaje::ocultar, "../../etc/shadow")),
       "no hay ningún mando conectado"},
      {"un ratón", peticion(mensaje(TipoMensaje::ocultar, "HID/VID_1234&PID_5678/usb-0000:00:14.0-3/input0")),
       "no es un mando Sony"},
      {"un mando de otro fabricante", peticion(mensaje(TipoMensaje::ocultar, ID_AJENO)), "no es un mando Sony"},
      {"un enlace simbólico en /dev", peticion(mensaje(TipoMensaje::ocultar, ID_DS4)), "enlace simbólico"},
      {"el mando virtual", peticion(mensaje(TipoMensaje::ocultar, "HID/VID_054C&PID_0DF2/quorrel/uhid")),
       "no hay ningún mando conectado"},
      {"un descriptor del cliente", peticion(mensaje_bytes(TipoMensaje::crear_pad, descriptor)),
       "descriptor propio"},
      {"un informe sin mando virtual",
       peticion(mensaje_bytes(TipoMensaje::entrada, reporte_usb_ds4(ReporteDs4{}, 0))), "no hay mando virtual"},
      {"un descriptor enviado por el cliente", con_descriptor, "no acepta descriptores"},
      {"abrir un mando que no escondió", peticion(mensaje(TipoMensaje::abrir, prueba::ID_EDGE)),
       "no tiene escondido"},
      {"un mensaje demasiado largo", cruda(enorme), "máximo"},
      {"un mensaje truncado", cruda(mal_encabezado), "truncado"},
      {"medio encabezado", cruda({'Q', 'S', 1}), "truncado"},
      {"otra versión", cruda({'Q', 'S', 9, 1, 0, 0}), "versión"},
      {"un mensaje que solo manda el servicio", peticion(mensaje(TipoMensaje::salida, "x")), "no atiende"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const std::string r = c.pedir();
    EXPECT_NE(r.find(c.motivo), std::string::npos) << r;
    EXPECT_EQ(foto(), antes);
    sigue_sirviendo(s);
  }
  EXPECT_TRUE(fs::is_symlink(arbol.raices.dev / "hidraw5"));
  std::ifstream f(victima);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "no tocar");
}

TEST_F(ServicioProceso, ElMandoVuelveEnCuantoSuClienteSeVaComoSeaYUnSegundoSeRechazaConElPid) {
  ServicioEnMarcha s(arbol);
  const auto antes = foto();
  {
    SCOPED_TRACE("cierra la conexión");
    Cliente c(s.socket);
    ASSERT_EQ(c.pedir(mensaje(TipoMensaje::ocultar, prueba::ID_EDGE)).tipo, TipoMensaje::ok) << s.registro();
    EXPECT_TRUE(escondido("hidraw3") && escondido("input/event24") && escondido("input/js0") &&
                escondido("input/event25"));
    EXPECT_EQ(lineas(c.pedir(Mensaje{TipoMensaje::lista, {}})), std::vector<std::string>{prueba::ID_EDGE});
    c.cerrar();
    EXPECT_TRUE(llega([&] { return foto() == antes; }));
  }
  {
    SCOPED_TRACE("matado con SIGKILL; otro cliente mientras tanto");
    const pid_t hijo = hijo_que_esconde(s.socket, true);
    ASSERT_GT(hijo, 0) << s.registro();
    EXPECT_TRUE(escondido("hidraw3"));
    const auto escondida = foto();
    Cliente segundo(s.socket);
    for (auto tipo : {TipoMensaje::ocultar, TipoMensaje::mostrar}) {
      const auto r = rechazo_de(segundo.pedir(mensaje(tipo, prueba::ID_EDGE)));
      EXPECT_NE(r.find("pid " + std::to_string(hijo)), std::string::npos) << r;
    }
    const auto r = rechazo_de(segundo.pedir(Mensaje{TipoMensaje::mostrar_todo, {}}));
    EXPECT_NE(r.find("pid " + std::to_string(hijo)), std::string::npos) << r;
    EXPECT_EQ(foto(), escondida);
    ::kill(hijo, SIGKILL);
    ::waitpid(hijo, nullptr, 0);
    EXPECT_TRUE(llega([&] { return foto() == antes; }));
    // Now the second may.
    EXPECT_EQ(segundo.pedir(mensaje(TipoMensaje::ocultar, prueba::ID_EDGE)).tipo, TipoMensaje::ok);
    EXPECT_EQ(segundo.pedir(mensaje(TipoMensaje::mostrar, prueba::ID_EDGE)).tipo, TipoMensaje::ok);
    EXPECT_EQ(foto(), antes);
  }
  {
    SCOPED_TRACE("muere a mitad de la petición");
    const pid_t hijo = hijo_que_esconde(s.socket, false);
    ::waitpid(hijo, nullptr, 0);
    EXPECT_TRUE(llega([&] { return foto() == antes; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(foto(), antes);
  }
  sigue_sirviendo(s);
}

TEST_F(ServicioProceso, UnaAvalanchaDeBasuraCortaAlClienteYLosDemasSiguenAtendidos) {
  ServicioEnMarcha s(arbol);
  Cliente dueno(s.socket);
  ASSERT_EQ(dueno.pedir(mensaje(TipoMensaje::ocultar, prueba::ID_EDGE)).tipo, TipoMensaje::ok);
  const auto escondida = foto();
  std::atomic<bool> cortado{false};
  std::thread avalancha([&] {
    Cliente c(s.socket);
    const std::vector<std::uint8_t> basura{'Q', 'S', 1, 2, 0, 0};  // a hide with no identity
    for (int i = 0; i < 20000; ++i) {
      if (!c.enviar_crudo(basura)) {
        cortado.store(true);
        return;
      }
    }
  });
  // Meanwhile another asks, and a flood of good requests is answered one by one.
  Cliente otro(s.socket);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(otro.pedir(Mensaje{TipoMensaje::permiso, {}}).tipo, TipoMensaje::ok);
  avalancha.join();
  EXPECT_TRUE(cortado.load()) << "el servicio no cortó al cliente que solo mandaba basura";
  EXPECT_EQ(foto(), escondida);
  EXPECT_EQ(lineas(dueno.pedir(Mensaje{TipoMensaje::lista, {}})), std::vector<std::string>{prueba::ID_EDGE});
  sigue_sirviendo(s);
}

TEST_F(ServicioProceso, AlArrancarDevuelveLoQueDejoUnServicioMuerto) {
  const auto antes = foto();
  {
    ServicioEnMarcha s(arbol);
    Cliente c(s.socket);
    ASSERT_EQ(c.pedir(mensaje(TipoMensaje::ocultar, prueba::ID_EDGE)).tipo, TipoMensaje::ok);
    ::kill(s.pid, SIGKILL);
    ::waitpid(s.pid, nullptr, 0);
    s.pid = -1;
  }
  EXPECT_TRUE(escondido("hidraw3"));
  ServicioEnMarcha s(arbol);
  sigue_sirviendo(s);
  EXPECT_EQ(foto(), antes) << s.registro();
}

// -- The program's side, through the seams

TEST_F(ServicioProceso, LaOcultacionDelProgramaPasaPorElServicioYSeDevuelveAlCerrar) {
  ServicioEnMarcha s(arbol);
  const auto antes = foto();
  {
    auto nodos = std::make_shared<plataforma::NodosServicio>(s.socket, arbol.raices);
    OcultacionNodos ocultacion(OpcionesNodos{nodos, {}});
    ASSERT_TRUE(ocultacion.es_administrador()) << s.registro();
    const auto mando = ocultacion.buscar_mando(SONY_VID, PID_EDGE);
    ASSERT_TRUE(mando);
    auto scope = ocultacion.mando_oculto((*mando)["deviceInstancePath"].get<std::string>());
    EXPECT_TRUE(escondido("hidraw3"));
    EXPECT_EQ(ocultacion.dispositivos_ocultos(), std::vector<std::string>{prueba::ID_EDGE});
    // Unplugged and plugged again while hidden: renewing hides the new nodes.
    arbol.desenchufar(prueba::edge_fisico());
    arbol.enchufar(prueba::edge_fisico());
    EXPECT_FALSE(escondido("hidraw3"));
    scope.renovar();
    EXPECT_TRUE(escondido("hidraw3"));
    EXPECT_THROW(ocultacion.ocultar_dispositivo(ID_AJENO), std::runtime_error);
    s.negar();
    EXPECT_FALSE(ocultacion.es_administrador());
    s.permitir(::getuid());
    // Leaving the scope would give it back; dropping the connection does so too (a crash).
  }
  EXPECT_TRUE(llega([&] { return foto() == antes; })) << s.registro();
}

// desocultar as the service's client: nothing left to give back while the service runs, and a
// refusal naming the program that still holds the controller.
TEST_F(ServicioProceso, DesocultarPideAlServicioQueLoDevuelvaTodo) {
  ServicioEnMarcha s(arbol);
  auto desocultar = [&] {
    const std::string orden = std::string(QUORREL_BIN_DIR "/desocultar --servicio ") + s.socket.string() + " 2>&1";
    FILE* f = ::popen(orden.c_str(), "r");
    std::string salida;
    char b[256];
    while (std::fgets(b, sizeof b, f)) salida += b;
    const int estado = ::pclose(f);
    return std::make_pair(WEXITSTATUS(estado), salida);
  };
  auto [estado, salida] = desocultar();
  EXPECT_EQ(estado, 0) << salida;
  EXPECT_NE(salida.find("No hay ningun mando escondido."), std::string::npos) << salida;

  const pid_t hijo = hijo_que_esconde(s.socket, true);
  ASSERT_GT(hijo, 0);
  std::tie(estado, salida) = desocultar();
  EXPECT_EQ(estado, 1);
  EXPECT_NE(salida.find("sigue en marcha (pid " + std::to_string(hijo) + ")"), std::string::npos) << salida;
  EXPECT_TRUE(escondido("hidraw3"));
  ::kill(hijo, SIGKILL);
  ::waitpid(hijo, nullptr, 0);
  EXPECT_TRUE(llega([&] { return !escondido("hidraw3"); }));
}

// A thread of this process that waits until told, and its kernel id.
class HiloPropio {
 public:
  HiloPropio() : _hilo([this] {
      tid.store(::gettid());
      std::unique_lock l(_m);
      _cv.wait(l, [this] { return _fin; });
    }) {
    while (tid.load() == 0) std::this_thread::yield();
  }
  ~HiloPropio() {
    {
      std::lock_guard l(_m);
      _fin = true;
    }
    _cv.notify_all();
    _hilo.join();
  }
  std::atomic<pid_t> tid{0};

 private:
  std::mutex _m;
  std::condition_variable _cv;
  bool _fin = false;
  std::thread _hilo;
};

TEST_F(ServicioProceso, ElServicioSubeSoloLosHilosDelClienteDentroDeLosLimitesDelIntermediario) {
  ServicioEnMarcha s(arbol);
  HiloPropio hilo;
  const pid_t ajeno = ::fork();
  if (ajeno == 0) {
    ::pause();
    ::_exit(0);
  }
  auto pide = [&](TipoMensaje tipo, std::int64_t tid, int valor) {
    return rechazo_de(Cliente(s.socket).pedir(mensaje_hilo(tipo, {tid, valor})));
  };
  const bool raiz = ::geteuid() == 0;
  auto normal = [&] { return (::sched_getscheduler(hilo.tid) & ~SCHED_RESET_ON_FORK) == SCHED_OTHER; };
  // A process whose real-time time is not bounded as the broker's is gets none (shown while
  // this one's limit is still above it: lowering a hard limit is for good).
  rlimit l{};
  ::getrlimit(RLIMIT_RTTIME, &l);
  if (l.rlim_max == RLIM_INFINITY || l.rlim_max > MAX_RTTIME_US) {
    const std::string r = pide(TipoMensaje::tiempo_real, hilo.tid, 5);
    EXPECT_NE(r.find("RLIMIT_RTTIME"), std::string::npos) << r;
    EXPECT_TRUE(normal());
  }
  l = rlimit{100000, 100000};
  ASSERT_EQ(::setrlimit(RLIMIT_RTTIME, &l), 0);
  const struct {
    const char* caso;
    TipoMensaje tipo;
    std::int64_t hilo;
    int valor;
    const char* motivo;
  } casos[] = {
      {"un hilo de otro proceso", TipoMensaje::tiempo_real, ajeno, 5, "no es del proceso"},
      {"un hilo que no existe", TipoMensaje::tiempo_real, 0x7FFFFFF0, 5, "no es del proceso"},
      {"una prioridad por encima del límite", TipoMensaje::tiempo_real, hilo.tid, MAX_PRIORIDAD_TIEMPO_REAL + 1,
       "fuera del límite"},
      {"prioridad 0", TipoMensaje::tiempo_real, hilo.tid, 0, "fuera del límite"},
      {"un nice por debajo del límite", TipoMensaje::prioridad_alta, hilo.tid, MIN_NICE - 1, "fuera del límite"},
      {"un nice que no sube", TipoMensaje::prioridad_alta, hilo.tid, 3, "fuera del límite"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const std::string r = pide(c.tipo, c.hilo, c.valor);
    EXPECT_NE(r.find(c.motivo), std::string::npos) << r;
    EXPECT_TRUE(normal());
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(hilo.tid)), 0);
  }
  s.negar();
  EXPECT_NE(pide(TipoMensaje::tiempo_real, hilo.tid, 5).find("no tiene una sesión"), std::string::npos);
  s.permitir(::getuid());
  ::kill(ajeno, SIGKILL);
  ::waitpid(ajeno, nullptr, 0);

  // The program's concesor: it bounds its own RLIMIT_RTTIME and the priority it asks for, and
  // the service grants it where it has the right (root; a test run as a user stops at the
  // system's refusal, past every check of the service's own).
  auto concesor = plataforma::concesor_servicio(s.socket);
  EXPECT_EQ(concesor->nombre(), "servicio");
  const bool dado = concesor->tiempo_real(hilo.tid, 50);
  if (raiz) {
    ASSERT_TRUE(dado) << s.registro();
    EXPECT_EQ(::sched_getscheduler(hilo.tid) & ~SCHED_RESET_ON_FORK, SCHED_RR);
    sched_param p{};
    ::sched_getparam(hilo.tid, &p);
    EXPECT_EQ(p.sched_priority, MAX_PRIORIDAD_TIEMPO_REAL);
    EXPECT_TRUE(concesor->prioridad_alta(hilo.tid, -40));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(hilo.tid)), MIN_NICE);
    const sched_param cero{};
    ::sched_setscheduler(hilo.tid, SCHED_OTHER, &cero);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(hilo.tid), 0);
  } else {
    EXPECT_FALSE(dado);
    EXPECT_NE(pide(TipoMensaje::tiempo_real, hilo.tid, 5).find("el sistema no dio"), std::string::npos);
  }
  EXPECT_FALSE(plataforma::concesor_servicio(arbol.raiz / "no-hay.sock")->tiempo_real(hilo.tid, 5));
  sigue_sirviendo(s);
}

// A HID backend whose every open fails, as hidapi's does for a node moved out of /dev.
class HidSinNodos final : public plataforma::Hid {
 public:
  std::vector<plataforma::InfoHid> enumerar() override { return {}; }
  std::unique_ptr<plataforma::DispositivoHid> abrir(const std::string& path) override {
    throw plataforma::ErrorAperturaHid(path + ": No such file or directory");
  }
};

TEST_F(ServicioProceso, ElMandoEscondidoSeVuelveAAbrirPorElServicioYSoloPorQuienLoEscondio) {
  ServicioEnMarcha s(arbol);
  auto nodos = std::make_shared<plataforma::NodosServicio>(s.socket, arbol.raices);
  auto hid = plataforma::hid_por_servicio(std::make_shared<HidSinNodos>(), nodos);
  const auto nodo = (arbol.raices.dev / "hidraw3").string();
  // Nothing hidden yet: the backend's own error, untouched.
  try {
    hid->abrir(nodo);
    FAIL();
  } catch (const plataforma::ErrorAperturaHid& e) {
    EXPECT_EQ(std::string(e.what()), nodo + ": No such file or directory");
  }
  nodos->ocultar(prueba::ID_EDGE);
  ASSERT_TRUE(escondido("hidraw3"));
  const auto guardado = plataforma::NodosOcultos(arbol.raices).ruta_oculta(nodo);
  ASSERT_TRUE(guardado);

  // The descriptor is the hidden node itself: what is written through it lands there.
  auto d = hid->abrir(nodo);
  ASSERT_TRUE(d);
  const std::vector<std::uint8_t> salida{0x31, 0x02, 0x03};
  EXPECT_TRUE(d->escribir(salida));
  d->cerrar();
  {
    std::ifstream f(*guardado, std::ios::binary);
    std::string inicio(3, '\0');
    f.read(inicio.data(), 3);
    EXPECT_EQ(inicio, "\x31\x02\x03");
  }
  // Another controller's node, and another client's request: nothing is opened.
  EXPECT_THROW(hid->abrir((arbol.raices.dev / "hidraw6").string()), plataforma::ErrorAperturaHid);
  Cliente otro(s.socket);
  EXPECT_NE(rechazo_de(otro.pedir(mensaje(TipoMensaje::abrir, prueba::ID_EDGE))).find("no tiene escondido"),
            std::string::npos);
  EXPECT_TRUE(otro.recibir(100) == std::nullopt);

  // Given back: the node is in /dev again, where the reader opens it itself.
  nodos->mostrar(prueba::ID_EDGE);
  try {
    hid->abrir(nodo);
    FAIL();
  } catch (const plataforma::ErrorAperturaHid& e) {
    EXPECT_NE(std::string(e.what()).find("no tiene escondido"), std::string::npos) << e.what();
  }
  sigue_sirviendo(s);
}

TEST(ServicioAusente, ElProgramaLoNotaSinEsperar) {
  EXPECT_FALSE(plataforma::servicio_disponible("/nonexistent/quorrel.sock"));
  plataforma::BusDs4Servicio bus("/nonexistent/quorrel.sock");
  try {
    bus.crear_objetivo();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no responde"), std::string::npos) << e.what();
  }
}

// The kernel's side of /dev/uhid, played by the test.
class UhidFalso {
 public:
  explicit UhidFalso(const fs::path& ruta) {
    escucha = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const auto d = direccion(ruta);
    ::bind(escucha, reinterpret_cast<const sockaddr*>(&d), sizeof d);
    ::listen(escucha, 4);
  }
  ~UhidFalso() {
    if (fd >= 0) ::close(fd);
    ::close(escucha);
  }
  bool aceptar() {
    pollfd p{escucha, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    fd = ::accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0;
  }
  std::optional<uhid_event> leer(std::uint32_t tipo) {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
      uhid_event ev{};
      if (::read(fd, &ev, sizeof ev) <= 0) return std::nullopt;
      if (ev.type == tipo) return ev;
    }
  }
  void escribir(const uhid_event& ev) { ASSERT_EQ(::write(fd, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev)); }

  int escucha = -1;
  int fd = -1;
};

TEST_F(ServicioProceso, ElMandoVirtualSeHaceConElDescriptorDelServicioYLlevaInformesEnAmbosSentidos) {
  ServicioEnMarcha s(arbol);
  UhidFalso kernel(s.uhid);
  plataforma::BusDs4Servicio bus(s.socket);
  std::mutex m;
  std::vector<std::vector<std::uint8_t>> salidas;
  plataforma::OpcionesObjetivoDs4 o;
  o.al_recibir_salida = [&](std::span<const std::uint8_t> b) {
    std::lock_guard lock(m);
    salidas.emplace_back(b.begin(), b.end());
  };
  o.calibracion.assign(DS4_CALIBRACION_LEN, 0x33);
  o.calibracion[0] = DS4_CALIBRACION_ID;
  auto pad = bus.crear_objetivo(o);
  ASSERT_TRUE(kernel.aceptar()) << s.registro();
  auto creado = kernel.leer(UHID_CREATE2);
  ASSERT_TRUE(creado);
  const auto desc = descriptor_ds4();
  EXPECT_EQ(std::vector<std::uint8_t>(creado->u.create2.rd_data, creado->u.create2.rd_data + creado->u.create2.rd_size),
            std::vector<std::uint8_t>(desc.begin(), desc.end()));
  EXPECT_EQ(creado->u.create2.vendor, SONY_VID);
  EXPECT_EQ(creado->u.create2.product, PID_DUALSHOCK4_V1);

  // The calibration this client gave answers the kernel's request.
  uhid_event pide{};
  pide.type = UHID_GET_REPORT;
  pide.u.get_report.id = 7;
  pide.u.get_report.rnum = DS4_CALIBRACION_ID;
  pide.u.get_report.rtype = UHID_FEATURE_REPORT;
  kernel.escribir(pide);
  auto respuesta = kernel.leer(UHID_GET_REPORT_REPLY);
  ASSERT_TRUE(respuesta);
  EXPECT_EQ(respuesta->u.get_report_reply.id, 7u);
  EXPECT_EQ(std::vector<std::uint8_t>(respuesta->u.get_report_reply.data,
                                      respuesta->u.get_report_reply.data + respuesta->u.get_report_reply.size),
            o.calibracion);

  // The game's output report reaches this client.
  uhid_event salida{};
  salida.type = UHID_OUTPUT;
  salida.u.output.size = DS4_SALIDA_LEN;
  salida.u.output.data[0] = DS4_SALIDA_ID;
  salida.u.output.data[4] = 200;  // rumble
  kernel.escribir(salida);
  ASSERT_TRUE(llega([&] {
    std::lock_guard lock(m);
    return !salidas.empty();
  }));
  {
    std::lock_guard lock(m);
    ASSERT_EQ(salidas[0].size(), DS4_SALIDA_LEN);
    EXPECT_EQ(salidas[0][0], DS4_SALIDA_ID);
    EXPECT_EQ(salidas[0][4], 200);
  }

  // The client's state reaches the kernel as the family's report.
  pad->pulsar(BotonDs4::DS4_BUTTON_CROSS);
  pad->poner_bytes(10, 20, 30, 40, 50, 60);
  pad->enviar();
  auto entrada = kernel.leer(UHID_INPUT2);
  ASSERT_TRUE(entrada);
  ASSERT_EQ(entrada->u.input2.size, DS4_ENTRADA_LEN);
  auto leido = leer_entrada_ds4(std::span(entrada->u.input2.data, DS4_ENTRADA_LEN));
  ASSERT_TRUE(leido);
  EXPECT_EQ(*leido, pad->reporte());

  pad->soltar();
  EXPECT_TRUE(kernel.leer(UHID_DESTROY)) << s.registro();
  sigue_sirviendo(s);
}

}  // namespace
}  // namespace quorrel::servicio
