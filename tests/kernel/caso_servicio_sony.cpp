#include "caso_servicio_sony.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cadena/passthrough.hpp"
#include "mando_edge.hpp"
#include "nodos.hpp"
#include "ocultacion/ocultacion_nodos.hpp"
#include "plataforma/linux/cliente_servicio_linux.hpp"
#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::kernel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* CASO = "servicio_sony";
constexpr const char* BIN = "/q/bin";
constexpr const char* SOCKET = "/run/quorrel-servicio-sony.sock";
constexpr const char* REESCONDIDO = "/tmp/reescondido-sony";
constexpr uid_t USUARIO = 1000;    // an ordinary user with a session on the seat
constexpr std::uint8_t MAC = 0x53;  // the stand-in's address: the same identity after the re-plug
// The DualSense driver's gamepad, touchpad and motion sensors.
constexpr std::size_t EVENTOS = 3;

int g_fallos = 0;
void info(const std::string& t) { std::printf("QK INFO %s %s\n", CASO, t.c_str()); }
void fallo(const std::string& t) {
  ++g_fallos;
  std::printf("QK FALLO %s %s\n", CASO, t.c_str());
}

template <class F>
bool esperar_que(F f, std::chrono::milliseconds plazo) {
  const auto fin = Reloj::now() + plazo;
  while (!f()) {
    if (Reloj::now() >= fin) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string leer(const std::string& ruta) {
  std::ifstream f(ruta);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string cola(const std::string& ruta) {
  const std::string t = leer(ruta);
  return t.size() > 300 ? t.substr(t.size() - 300) : t;
}

void sistema(const std::string& orden) { [[maybe_unused]] const int r = std::system(orden.c_str()); }

// Whether another ordinary user can open `ruta` (it exists in /dev and its rights let them).
bool otro_puede_abrir(const std::string& ruta) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Every node of the stand-in as sysfs names it: hidraw, the event nodes, the joystick nodes.
struct NodosMando {
  std::vector<std::string> todos;
  std::size_t eventos = 0, js = 0;
};

std::optional<NodosMando> nodos_del_mando(const std::string& id) {
  const fs::path hid = fs::path("/sys/bus/hid/devices") / id;
  NodosMando n;
  std::error_code ec;
  for (const auto& r : fs::directory_iterator(hid / "hidraw", ec)) n.todos.push_back("/dev/" + r.path().filename().string());
  for (const auto& e : fs::directory_iterator(hid / "input", ec)) {
    for (const auto& s : fs::directory_iterator(e.path(), ec)) {
      const std::string nombre = s.path().filename().string();
      if (nombre.starts_with("event")) ++n.eventos;
      else if (nombre.starts_with("js")) ++n.js;
      else continue;
      n.todos.push_back("/dev/input/" + nombre);
    }
  }
  if (n.todos.empty()) return std::nullopt;
  return n;
}

// Plugs the stand-in in and waits for the DualSense driver and joydev to give it every node,
// open to the seat's user as the desktop's device rules make them.
std::optional<NodosMando> enchufar(std::unique_ptr<MandoEdge>& mando) {
  mando = std::make_unique<MandoEdge>(MAC);
  const auto d = esperar_dispositivo(EDGE_VID, EDGE_PID, EVENTOS, true, 15s);
  if (!d) return std::nullopt;
  std::optional<NodosMando> n;
  esperar_que([&] {
    n = nodos_del_mando(d->id);
    if (!n || n->js == 0) return false;
    for (const auto& x : n->todos) {
      if (!fs::exists(x)) return false;
    }
    return true;
  }, 5s);
  if (n) {
    std::string lista;
    for (const auto& x : n->todos) lista += " " + x;
    info("stand-in " + d->id + " driver=" + d->driver + ":" + lista);
    for (const auto& x : n->todos) ::chmod(x.c_str(), 0666);
  }
  return n;
}

void comprobar_escondidos(const NodosMando& n, const std::string& cuando) {
  for (const auto& x : n.todos) {
    if (fs::exists(x)) fallo(cuando + ": " + x + " is still in /dev");
    if (otro_puede_abrir(x)) fallo(cuando + ": another user can open " + x);
  }
}

// The chain as the ordinary user runs it through the service, with the composition's HID seam
// (a hidden controller reopened through the service) and the reader's hook that hides whatever
// controller it opens. Writes to REESCONDIDO how long hiding a reopened controller took.
[[noreturn]] void cadena_de_usuario() {
  try {
    auto nodos = std::make_shared<plataforma::NodosServicio>(SOCKET);
    auto ocultacion = std::make_shared<OcultacionNodos>(OpcionesNodos{nodos, {}});
    auto m = std::make_shared<std::mutex>();
    auto oculto = std::make_shared<std::optional<MandoOculto>>();
    Passthrough::Opciones o;
    o.hz = 500;
    o.hid = plataforma::hid_por_servicio(plataforma::hid_hidapi(), nodos);
    o.bus = std::make_shared<plataforma::BusDs4Servicio>(SOCKET);
    o.reintento_s = 0.1;
    o.on_opened = [=](const plataforma::InfoHid& info) {
      const auto t0 = Reloj::now();
      std::lock_guard lock(*m);
      std::string resultado;
      try {
        if (!*oculto) {
          const auto r = ocultacion->buscar_mando(info.vendor_id, info.product_id);
          if (!r) throw std::runtime_error("the hiding backend does not list " + info.path);
          oculto->emplace(ocultacion->mando_oculto((*r)["deviceInstancePath"].get<std::string>()));
          return;
        }
        (*oculto)->renovar();
        resultado = std::to_string(std::chrono::duration<double, std::milli>(Reloj::now() - t0).count());
      } catch (const std::exception& e) {
        resultado = std::string("error ") + e.what();
      }
      std::ofstream(std::string(REESCONDIDO) + ".tmp") << resultado;
      ::rename((std::string(REESCONDIDO) + ".tmp").c_str(), REESCONDIDO);
    };
    Passthrough p(std::move(o));
    p.start();
    for (;;) ::pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cadena del usuario: %s\n", e.what());
  }
  ::_exit(1);
}

void caso() {
  sistema("insmod /mod/hid-playstation.ko 2>/dev/null");
  if (std::system("insmod /mod/joydev.ko") != 0) {
    fallo("joydev could not be loaded");
    return;
  }
  ::mkdir("/tmp/sesiones-sony", 0755);
  std::ofstream("/tmp/sesiones-sony/c1") << "UID=1000\nACTIVE=1\nSTATE=active\nREMOTE=0\nSEAT=seat0\n";
  pid_t servicio = ::fork();
  if (servicio == 0) {
    const int fd = ::open("/tmp/servicio-sony.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, 2);
    const std::string programa = std::string(BIN) + "/quorrel-servicio";
    ::execl(programa.c_str(), programa.c_str(), "--socket", SOCKET, "--sesiones", "/tmp/sesiones-sony",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_t cadena = -1;
  std::unique_ptr<MandoEdge> mando;
  try {
    if (!esperar_que([] { return fs::exists(SOCKET); }, 5s)) throw std::runtime_error("the service did not listen");
    auto nodos = enchufar(mando);
    if (!nodos || nodos->eventos != EVENTOS || nodos->js == 0) {
      throw std::runtime_error("the stand-in did not get a hidraw node, three event nodes and a joystick node");
    }
    for (const auto& x : nodos->todos) {
      if (!otro_puede_abrir(x)) fallo("before the chain: another user cannot open " + x);
    }

    cadena = ::fork();
    if (cadena == 0) {
      const int fd = ::open("/tmp/cadena-sony.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) ::dup2(fd, 2);
      if (::setgid(USUARIO) != 0 || ::setuid(USUARIO) != 0) ::_exit(2);
      cadena_de_usuario();
    }
    if (!esperar_que([&] { return !fs::exists(nodos->todos.front()); }, 30s)) {
      fallo("the user's chain did not get the controller hidden: " + cola("/tmp/cadena-sony.log") + " / " +
            cola("/tmp/servicio-sony.log"));
    }
    comprobar_escondidos(*nodos, "while the user's chain runs");

    // Re-plugged while hidden: the reader reopens it and has it hidden again at once.
    mando.reset();
    if (!esperar_ausencia(EDGE_VID, EDGE_PID, 5s)) fallo("the stand-in did not go away");
    ::unlink(REESCONDIDO);
    nodos = enchufar(mando);
    if (!nodos) {
      fallo("the re-plugged stand-in got no nodes");
    } else if (!esperar_que([] { return fs::exists(REESCONDIDO); }, 30s)) {
      fallo("the reader did not reopen the re-plugged controller: " + cola("/tmp/cadena-sony.log"));
    } else {
      const std::string t = leer(REESCONDIDO);
      info("hidden again " + t + " ms after the reader reopened it");
      char* fin = nullptr;
      const double ms = std::strtod(t.c_str(), &fin);
      if (fin == t.c_str() || ms > 200.0) fallo("hiding the reopened controller: " + t);
      comprobar_escondidos(*nodos, "after the re-plug");
    }

    // The user's chain killed: the service gives every node back by itself.
    ::kill(cadena, SIGKILL);
    ::waitpid(cadena, nullptr, 0);
    cadena = -1;
    // (back with the rights they had: those of a node hidden before the test opened it are root's)
    if (nodos && !esperar_que([&] {
          for (const auto& x : nodos->todos) {
            if (!fs::exists(x)) return false;
          }
          return true;
        }, 2s)) {
      fallo("the controller was not given back after the SIGKILL: " + cola("/tmp/servicio-sony.log"));
    }
  } catch (const std::exception& e) {
    fallo(std::string("error: ") + e.what() + " / " + cola("/tmp/servicio-sony.log"));
  }
  if (cadena > 0) {
    ::kill(cadena, SIGKILL);
    ::waitpid(cadena, nullptr, 0);
  }
  mando.reset();
  ::kill(servicio, SIGTERM);
  int st = 0;
  if (!esperar_que([&] { return ::waitpid(servicio, &st, WNOHANG) == servicio; }, 5s)) {
    ::kill(servicio, SIGKILL);
    ::waitpid(servicio, nullptr, 0);
    fallo("the service did not stop cleanly: " + cola("/tmp/servicio-sony.log"));
  }
  // The other cases count the Sony drivers' nodes without joystick ones.
  sistema("rmmod joydev 2>/dev/null");
}

}  // namespace

bool caso_servicio_sony() {
  g_fallos = 0;
  caso();
  std::printf("QK CASO %s %s\n", CASO, g_fallos == 0 ? "OK" : "FALLO");
  std::fflush(stdout);
  return g_fallos == 0;
}

}  // namespace quorrel::kernel
