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
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apoyo_invitado.hpp"
#include "mando_edge.hpp"
#include "nodos.hpp"

namespace quorrel::kernel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* CASO = "servicio_sony";
constexpr const char* SOCKET = "/run/quorrel-servicio-sony.sock";
constexpr const char* REESCONDIDO = "/tmp/reescondido-sony";
constexpr uid_t USUARIO = 1000;    // an ordinary user with a session on the seat
constexpr std::uint8_t MAC = 0x53;  // the stand-in's address: the same identity after the re-plug
// The DualSense driver's gamepad, touchpad and motion sensors.
constexpr std::size_t EVENTOS = 3;

Informe informe(CASO);
void info(const std::string& t) { informe.info(t); }
void fallo(const std::string& t) { informe.fallo(t); }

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

void caso() {
  sistema("insmod /mod/hid-playstation.ko 2>/dev/null");
  if (std::system("insmod /mod/joydev.ko") != 0) {
    fallo("joydev could not be loaded");
    return;
  }
  ::mkdir("/tmp/sesiones-sony", 0755);
  std::ofstream("/tmp/sesiones-sony/c1") << "UID=1000\nACTIVE=1\nSTATE=active\nREMOTE=0\nSEAT=seat0\n";
  pid_t servicio = lanzar_servicio(SOCKET, "/tmp/sesiones-sony", "/tmp/servicio-sony.log");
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

    // With the composition's HID seam: a hidden controller reopened through the service.
    cadena = lanzar_cadena_de_usuario(USUARIO, SOCKET, REESCONDIDO, true, "/tmp/cadena-sony.log");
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
  if (parar_proceso(servicio, 5s) == -1) {
    fallo("the service did not stop cleanly: " + cola("/tmp/servicio-sony.log"));
  }
  // The other cases count the Sony drivers' nodes without joystick ones.
  sistema("rmmod joydev 2>/dev/null");
}

}  // namespace

bool caso_servicio_sony() {
  informe = Informe(CASO);
  caso();
  return informe.cerrar();
}

}  // namespace quorrel::kernel
