// The guest side of the kernel tests: runs inside a qemu guest booted from an initramfs, with
// /dev/uhid and the kernel's own HID drivers, and prints its findings on the console, one line
// each, starting with "QK ":
//   QK INFO <case> <text>        what the kernel reported (drivers, names, ids, timings)
//   QK FALLO <case> <text>       one mismatch
//   QK CASO <case> OK|FALLO      the verdict of a case
//   QK LATENCIA <figures>        the latency measurement
//   QK ARCHIVO / B64 / ARCHIVO-FIN  a file brought out for the host (traspaso.hpp)
// Usage: quorrel-invitado CASE...   with CASE one of pad, cadena, bluetooth, vibracion, movimiento,
// retraso, ocultacion, servicio, latencia.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "comun/json.hpp"
#include "mando/familias.hpp"
#include "mando/sony_dualsense.hpp"
#include "mando/sony_dualshock4.hpp"
#include "cadena/virtual_pad.hpp"
#include "apoyo_invitado.hpp"
#include "caso_sdl.hpp"
#include "caso_servicio_sony.hpp"
#include "mando_edge.hpp"
#include "nodos.hpp"
#include "traspaso.hpp"
#include "ocultacion/ocultacion.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "ocultacion/ocultacion_nodos.hpp"
#include "plataforma/linux/bus_ds4_uhid.hpp"
#include "plataforma/linux/plataforma_linux.hpp"

namespace {

using namespace quorrel;
using namespace quorrel::kernel;
using namespace std::chrono_literals;

// --- What the game should see -----------------------------------------------------------------

// The keys of the Linux gamepad interface, by the button of this system that should produce
// them. The touchpad click comes out on the controller's touchpad node.
struct TeclaBoton {
  Boton boton;
  int tecla;
};
constexpr TeclaBoton TECLAS[] = {
    {Boton::CROSS, BTN_SOUTH},    {Boton::CIRCLE, BTN_EAST},   {Boton::TRIANGLE, BTN_NORTH},
    {Boton::SQUARE, BTN_WEST},    {Boton::L1, BTN_TL},         {Boton::R1, BTN_TR},
    {Boton::L2, BTN_TL2},         {Boton::R2, BTN_TR2},        {Boton::CREATE, BTN_SELECT},
    {Boton::OPTIONS, BTN_START},  {Boton::L3, BTN_THUMBL},     {Boton::R3, BTN_THUMBR},
    {Boton::PS, BTN_MODE},        {Boton::TOUCHPAD, BTN_LEFT},
};
constexpr int EJES[] = {ABS_X, ABS_Y, ABS_RX, ABS_RY, ABS_Z, ABS_RZ, ABS_HAT0X, ABS_HAT0Y};

// The part of a frame the checks compare: the eight axes above and the keys of TECLAS.
Cuadro recorte(const Cuadro& c) {
  Cuadro r;
  for (int e : EJES) {
    const auto it = c.ejes.find(e);
    r.ejes[e] = it == c.ejes.end() ? -999 : it->second;
  }
  for (const auto& t : TECLAS) {
    if (c.teclas.count(t.tecla)) r.teclas.insert(t.tecla);
  }
  r.cuando = c.cuando;
  return r;
}

// The frame a game should read for a state that the virtual pad is given: axis bytes as the
// virtual pad writes them, the hat from the d-pad names, the keys from TECLAS.
Cuadro cuadro_de(const PadState& s) {
  VirtualPad v(std::make_shared<plataforma::BusDs4Simulado>());
  v.connect();
  v.apply(s);
  const auto r = v.report();
  Cuadro c;
  c.ejes = {{ABS_X, r.bThumbLX}, {ABS_Y, r.bThumbLY}, {ABS_RX, r.bThumbRX},
            {ABS_RY, r.bThumbRY}, {ABS_Z, r.bTriggerL}, {ABS_RZ, r.bTriggerR}};
  const bool ar = s.pressed(Boton::DPAD_UP), ab = s.pressed(Boton::DPAD_DOWN);
  const bool iz = s.pressed(Boton::DPAD_LEFT), de = s.pressed(Boton::DPAD_RIGHT);
  c.ejes[ABS_HAT0X] = (ar && ab) || (iz && de) ? 0 : (de ? 1 : 0) - (iz ? 1 : 0);
  c.ejes[ABS_HAT0Y] = (ar && ab) || (iz && de) ? 0 : (ab ? 1 : 0) - (ar ? 1 : 0);
  for (const auto& t : TECLAS) {
    if (s.pressed(t.boton)) c.teclas.insert(t.tecla);
  }
  return c;
}

std::string texto(const Cuadro& c) {
  std::string t = "X" + std::to_string(c.ejes.at(ABS_X)) + " Y" + std::to_string(c.ejes.at(ABS_Y)) +
                  " RX" + std::to_string(c.ejes.at(ABS_RX)) + " RY" +
                  std::to_string(c.ejes.at(ABS_RY)) + " Z" + std::to_string(c.ejes.at(ABS_Z)) +
                  " RZ" + std::to_string(c.ejes.at(ABS_RZ)) + " HAT" +
                  std::to_string(c.ejes.at(ABS_HAT0X)) + "," + std::to_string(c.ejes.at(ABS_HAT0Y)) +
                  " teclas";
  for (int k : c.teclas) t += " " + std::to_string(k);
  return t;
}

void informar_dispositivo(Informe& inf, const char* quien, const DispositivoHidBus& d) {
  std::string t = std::string(quien) + " " + d.id + " driver=" + d.driver;
  for (const auto& e : d.entradas) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x:%04x", e.vendor, e.product);
    t += " [" + e.nombre + " " + ids + " " + e.evento + "]";
  }
  for (const auto& r : d.hidraw) t += " " + r;
  inf.info(t);
}

// --- Case 1: the virtual pad bound by the kernel's driver ------------------------------------

// What a game that talks to the virtual pad's hidraw node finds: the ids, the descriptor, and
// the feature reports a DualShock 4 answers (calibration, pairing, firmware, address).
void comprobar_hidraw_pad(Informe& inf, const LectorHidraw& crudo) {
  const auto i = crudo.info();
  if (i.bus != 0x03 || i.vendor != SONY_VID || i.product != PID_DUALSHOCK4_V1) {
    inf.fallo("hidraw ids: bus " + std::to_string(i.bus) + " " + std::to_string(i.vendor) + ":" +
              std::to_string(i.product));
  }
  const auto d = crudo.descriptor();
  const auto propio = descriptor_ds4();
  if (!std::equal(d.begin(), d.end(), propio.begin(), propio.end())) {
    inf.fallo("hidraw gives a descriptor of " + std::to_string(d.size()) + " bytes, not ours");
  }
  const std::pair<std::uint8_t, std::size_t> caracteristicas[] = {
      {DS4_CALIBRACION_ID, DS4_CALIBRACION_LEN},
      {DS4_EMPAREJADO_ID, DS4_EMPAREJADO_LEN},
      {DS4_FIRMWARE_ID, DS4_FIRMWARE_LEN},
      {DS4_MAC_ID, DS4_MAC_LEN},
  };
  std::vector<std::vector<std::uint8_t>> dadas;
  for (const auto& [id, largo] : caracteristicas) {
    dadas.push_back(crudo.caracteristica(id, largo));
    const auto& r = dadas.back();
    if (r.size() != largo || r[0] != id) {
      inf.fallo("feature report " + std::to_string(id) + " through hidraw: " +
                std::to_string(r.size()) + " bytes");
    }
  }
  // The pairing and address reports carry the same address.
  if (dadas[1].size() > 6 && dadas[3].size() > 6 &&
      !std::equal(dadas[1].begin() + 1, dadas[1].begin() + 7, dadas[3].begin() + 1)) {
    inf.fallo("the pairing and address feature reports give different addresses");
  }
}

bool caso_pad() {
  Informe inf("pad");
  try {
    VirtualPad pad(std::make_shared<plataforma::BusDs4Uhid>());
    pad.connect();
    auto d = esperar_dispositivo(SONY_VID, PID_DUALSHOCK4_V1, NODOS_SONY, true, 15s);
    if (!d) {
      inf.fallo("the kernel bound no driver to the virtual pad, or it has no event node");
      return inf.cerrar();
    }
    informar_dispositivo(inf, "virtual", *d);
    for (const auto& e : d->entradas) {
      if (e.vendor != SONY_VID || e.product != PID_DUALSHOCK4_V1) {
        inf.fallo("input node " + e.evento + " carries other ids");
      }
    }
    LectorEventos lector(d->entradas);
    LectorHidraw crudo(d->hidraw.at(0));
    comprobar_hidraw_pad(inf, crudo);
    for (int e : EJES) {
      const auto it = lector.rangos().find(e);
      const Rango esperado = e == ABS_HAT0X || e == ABS_HAT0Y ? Rango{-1, 1} : Rango{0, 255};
      if (it == lector.rangos().end()) {
        inf.fallo("axis " + std::to_string(e) + " not declared");
      } else if (it->second.minimo != esperado.minimo || it->second.maximo != esperado.maximo) {
        inf.fallo("axis " + std::to_string(e) + " range " + std::to_string(it->second.minimo) +
                  ".." + std::to_string(it->second.maximo));
      }
    }
    for (const auto& t : TECLAS) {
      if (!lector.teclas_declaradas().count(t.tecla)) {
        inf.fallo(std::string("key for ") + std::string(nombre_boton(t.boton)) + " not declared");
      }
    }

    // Each state, and the axes it must give, written out by hand (0xFF is "as at rest").
    struct Paso {
      const char* nombre;
      PadState s;
      int x, y, rx, ry, z, rz, hx, hy;
    };
    const Paso pasos[] = {
        {"rest", {}, 128, 128, 128, 128, 0, 0, 0, 0},
        {"lx +1", estado({}, 1.0), 255, 128, 128, 128, 0, 0, 0, 0},
        {"lx -1", estado({}, -1.0), 1, 128, 128, 128, 0, 0, 0, 0},
        {"ly +1 (up)", estado({}, 0, 1.0), 128, 1, 128, 128, 0, 0, 0, 0},
        {"ly -1", estado({}, 0, -1.0), 128, 255, 128, 128, 0, 0, 0, 0},
        {"rx +1", estado({}, 0, 0, 1.0), 128, 128, 255, 128, 0, 0, 0, 0},
        {"rx -1", estado({}, 0, 0, -1.0), 128, 128, 1, 128, 0, 0, 0, 0},
        {"ry +1 (up)", estado({}, 0, 0, 0, 1.0), 128, 128, 128, 1, 0, 0, 0, 0},
        {"ry -1", estado({}, 0, 0, 0, -1.0), 128, 128, 128, 255, 0, 0, 0, 0},
        {"l2 half", estado({}, 0, 0, 0, 0, 0.5), 128, 128, 128, 128, 128, 0, 0, 0},
        {"l2 full", estado({}, 0, 0, 0, 0, 1.0), 128, 128, 128, 128, 255, 0, 0, 0},
        {"r2 half", estado({}, 0, 0, 0, 0, 0, 0.5), 128, 128, 128, 128, 0, 128, 0, 0},
        {"r2 full", estado({}, 0, 0, 0, 0, 0, 1.0), 128, 128, 128, 128, 0, 255, 0, 0},
        {"up", estado({Boton::DPAD_UP}), 128, 128, 128, 128, 0, 0, 0, -1},
        {"up right", estado({Boton::DPAD_UP, Boton::DPAD_RIGHT}), 128, 128, 128, 128, 0, 0, 1, -1},
        {"right", estado({Boton::DPAD_RIGHT}), 128, 128, 128, 128, 0, 0, 1, 0},
        {"down right", estado({Boton::DPAD_DOWN, Boton::DPAD_RIGHT}), 128, 128, 128, 128, 0, 0, 1, 1},
        {"down", estado({Boton::DPAD_DOWN}), 128, 128, 128, 128, 0, 0, 0, 1},
        {"down left", estado({Boton::DPAD_DOWN, Boton::DPAD_LEFT}), 128, 128, 128, 128, 0, 0, -1, 1},
        {"left", estado({Boton::DPAD_LEFT}), 128, 128, 128, 128, 0, 0, -1, 0},
        {"up left", estado({Boton::DPAD_UP, Boton::DPAD_LEFT}), 128, 128, 128, 128, 0, 0, -1, -1},
        {"up down (rest)", estado({Boton::DPAD_UP, Boton::DPAD_DOWN}), 128, 128, 128, 128, 0, 0, 0, 0},
        {"mute and function buttons (nothing)",
         estado({Boton::MUTE, Boton::FN_LEFT, Boton::FN_RIGHT}), 128, 128, 128, 128, 0, 0, 0, 0},
    };
    std::vector<std::pair<std::string, PadState>> todos;
    for (const auto& p : pasos) todos.emplace_back(p.nombre, p.s);
    for (const auto& t : TECLAS) {
      todos.emplace_back(std::string(nombre_boton(t.boton)), estado({t.boton}));
    }
    PadState todo = estado({}, 0.25, -0.5, -0.75, 1.0, 0.2, 0.9);
    for (const auto& t : TECLAS) todo.buttons.poner(t.boton);
    todos.emplace_back("every button with the sticks and triggers", todo);

    for (std::size_t i = 0; i < todos.size(); ++i) {
      const auto& [nombre, s] = todos[i];
      Cuadro esperado = cuadro_de(s);
      if (i < std::size(pasos)) {  // the hand-written axes must agree with the mapping too
        const auto& p = pasos[i];
        const std::map<int, int> a_mano = {{ABS_X, p.x},   {ABS_Y, p.y},   {ABS_RX, p.rx},
                                           {ABS_RY, p.ry}, {ABS_Z, p.z},   {ABS_RZ, p.rz},
                                           {ABS_HAT0X, p.hx}, {ABS_HAT0Y, p.hy}};
        if (esperado.ejes != a_mano) {
          inf.fallo(nombre + ": the virtual pad writes " + texto(esperado));
        }
        esperado.ejes = a_mano;
      }
      // Sent again and again, as the passthrough loop does: a driver may hold back part of a
      // report's events until the next report.
      const auto fin = Reloj::now() + 2s;
      bool visto = false;
      while (!visto && Reloj::now() < fin) {
        pad.apply(s);
        lector.leer(4ms);
        visto = recorte(lector.actual()) == esperado;
      }
      // A game reading hidraw gets the very bytes the virtual pad wrote (the counter aside).
      auto ultimo = crudo.ultimo(50ms);
      auto bytes = reporte_usb_ds4(pad.report(), 0);
      if (ultimo.size() != bytes.size()) {
        inf.fallo(nombre + ": hidraw gives a report of " + std::to_string(ultimo.size()) + " bytes");
      } else {
        ultimo[7] &= 0x03;
        if (!std::equal(ultimo.begin(), ultimo.begin() + 10, bytes.begin())) {
          inf.fallo(nombre + ": hidraw gives " + hex_de(std::span(ultimo).first(10)) + " for " +
                    hex_de(std::span(bytes).first(10)));
        }
      }
      if (!visto) {
        inf.fallo(nombre + ": expected " + texto(esperado) + ", the node gives " +
                  texto(recorte(lector.actual())));
      }
    }
    pad.disconnect();
    if (!esperar_ausencia(SONY_VID, PID_DUALSHOCK4_V1, 5s)) {
      inf.fallo("the virtual pad is still on the bus after disconnect");
    }
  } catch (const std::exception& e) {
    inf.fallo(std::string("error: ") + e.what());
  }
  return inf.cerrar();
}

// --- The chain: stand-in -> quorrel -> virtual pad --------------------------------------------

// Sends the stand-in's current state at a fixed rate on its own thread and keeps every report
// it sent with its time, so that the replay tool can be given exactly the same session.
class Emisor {
 public:
  struct Envio {
    Reloj::time_point t;
    ReporteEdge r;
  };

  explicit Emisor(double hz) : _periodo(std::chrono::duration_cast<Reloj::duration>(
                                   std::chrono::duration<double>(1.0 / hz))) {}
  ~Emisor() { parar(); }

  void enchufar(std::shared_ptr<SalidaEdge> m) {
    std::lock_guard lock(_m);
    _mando = std::move(m);
  }
  std::shared_ptr<SalidaEdge> desenchufar() {
    std::lock_guard lock(_m);
    return std::exchange(_mando, nullptr);
  }
  void poner(const PadState& s) {
    std::lock_guard lock(_m);
    _estado = s;
  }
  // Sends the report `f(n)` for report number n instead of the current state.
  void generar(std::function<ReporteEdge(std::uint64_t)> f) {
    std::lock_guard lock(_m);
    _generador = std::move(f);
  }
  void grabar(bool si) {
    std::lock_guard lock(_m);
    _grabando = si;
  }
  std::vector<Envio> grabados() {
    std::lock_guard lock(_m);
    return _envios;
  }
  void reservar(std::size_t n) {
    std::lock_guard lock(_m);
    _envios.reserve(n);
  }

  void arrancar() {
    _hilo = std::thread([this] {
      auto plazo = Reloj::now();
      std::uint64_t n = 0;
      while (!_parar.load()) {
        {
          std::lock_guard lock(_m);
          if (_mando) {
            const auto r = _generador ? _generador(n) : reporte_edge(_estado, static_cast<std::uint8_t>(n));
            const auto t = Reloj::now();
            if (_mando->enviar(r) && _grabando) _envios.push_back({t, r});
            ++n;
          }
        }
        plazo += _periodo;
        const auto ahora = Reloj::now();
        if (plazo < ahora) plazo = ahora;  // no catch-up bursts after a stall
        std::this_thread::sleep_until(plazo);
      }
    });
  }
  void parar() {
    _parar = true;
    if (_hilo.joinable()) _hilo.join();
  }

 private:
  Reloj::duration _periodo;
  std::mutex _m;
  std::shared_ptr<SalidaEdge> _mando;
  PadState _estado;
  std::function<ReporteEdge(std::uint64_t)> _generador;
  bool _grabando = false;
  std::vector<Envio> _envios;
  std::atomic<bool> _parar{false};
  std::thread _hilo;
};

// The settings of the chain case: aim shaping, rapid fire on R2 with its lightbar, and R1 bound
// to a macro that holds CROSS.
constexpr const char* AJUSTES_CADENA = R"({
  "aim_moldeado": true, "aim_zona_muerta": 0.1, "aim_expo": 0.6, "aim_anti_zona_muerta": 0.05,
  "rapid_fire": true, "rf_on_ms": 30.0, "rf_gap_ms": 30.0, "luz_rapid_fire": true,
  "triggers": {"R1": "Mantener"}
})";
constexpr const char* MACROS_CADENA = R"({
  "Mantener": {"steps": [["CROSS", 60000, 0]]}
})";
// Everything off but the pass-through: the latency figure and the hiding case.
constexpr const char* AJUSTES_PASO = R"({"baja_latencia": true, "rapid_fire": false, "triggers": {}})";

struct Tramo {
  const char* nombre;
  PadState s;
  int ms;
};

// The states the engine gives for `envios` according to the replay tool, one per report, and
// the last lightbar colour it painted.
struct Oraculo {
  std::vector<std::pair<double, Cuadro>> cuadros;  // session time, frame
  std::optional<std::array<int, 3>> luz;
};

Oraculo preguntar_al_simulador(const std::vector<Emisor::Envio>& envios, Reloj::time_point t0,
                               Informe& inf) {
  Oraculo o;
  const std::string sesion = "/tmp/sesion.jsonl", salida = "/tmp/sesion.out";
  {
    std::ofstream f(sesion, std::ios::trunc);
    for (const auto& e : envios) {
      const double t = std::chrono::duration<double>(e.t - t0).count();
      f << "{\"t\": " << std::to_string(t) << ", \"reporte\": \"" << hex_de(e.r) << "\"}\n";
    }
  }
  const std::string orden = std::string(BIN) + "/quorrel-sim --ajustes /tmp/sim/ajustes.json --macros /tmp/sim/macros.json < " +
                            sesion + " > " + salida + " 2>/tmp/sesion.err";
  if (std::system(orden.c_str()) != 0) {
    inf.fallo("quorrel-sim failed: " + ultimas_lineas("/tmp/sesion.err", 3));
    return o;
  }
  std::ifstream f(salida);
  for (std::string l; std::getline(f, l);) {
    const Json j = Json::parse(l, nullptr, false);
    if (j.is_discarded() || !j.contains("lx")) {
      inf.fallo("quorrel-sim line: " + l);
      continue;
    }
    o.cuadros.emplace_back(j["t"].get<double>(), cuadro_de(estado_de_salida(j)));
    if (j.contains("luz")) o.luz = j["luz"].get<std::array<int, 3>>();
  }
  return o;
}

// Whether `mando` received the lightbar report with `color` as the reader writes it.
// On Bluetooth the report is 0x31 and every offset lies two bytes later.
bool luz_recibida(const MandoEdge& mando, const std::array<int, 3>& color) {
  for (const auto& s : mando.salidas()) {
    std::size_t o = 0;
    if (s.size() == DS_SALIDA_BT_LEN && s[0] == DS_SALIDA_BT_ID) {
      o = 2;
    } else if (s.size() != LUZ_REPORT_LEN || s[0] != LUZ_REPORT_ID) {
      continue;
    }
    if ((s[o + 2] & 0x04) && s[o + 45] == color[0] && s[o + 46] == color[1] && s[o + 47] == color[2]) return true;
  }
  return false;
}

// The normal mode of the program without its panel: hidapi on hidraw in, uhid out. A program
// that has a panel window runs this chain headless with --terminal, and says so in its help.
const std::vector<std::string>& argumentos_quorrel() {
  static const std::vector<std::string> args = [] {
    sistema(std::string(BIN) + "/quorrel --help > /tmp/quorrel-ayuda.txt 2>&1");
    std::ifstream f("/tmp/quorrel-ayuda.txt");
    std::stringstream ayuda;
    ayuda << f.rdbuf();
    return ayuda.str().find("--terminal") != std::string::npos ? std::vector<std::string>{"--terminal"}
                                                               : std::vector<std::string>{};
  }();
  return args;
}

// The settings and macro files of a run, beside quorrel (where it reads its user files) and in
// /tmp/sim for quorrel-sim.
void escribir_perfiles(const char* ajustes, const char* macros) {
  ::mkdir((std::string(BIN) + "/profiles").c_str(), 0755);
  ::mkdir("/tmp/sim", 0755);
  for (const auto& carpeta : {std::string(BIN) + "/profiles", std::string("/tmp/sim")}) {
    escribir_archivo(carpeta + "/ajustes.json", ajustes);
    escribir_archivo(carpeta + "/macros.json", macros);
  }
}

// Sets up the stand-in, the user files and quorrel; tears them down on destruction.
struct Montaje {
  explicit Montaje(double hz) : emisor(hz) {}
  Emisor emisor;
  std::shared_ptr<MandoEdge> mando;
  pid_t quorrel = -1;
  std::string registro = "/tmp/quorrel.log";
  int retraso_ms = 0;  // the chain's own fault, for the case that shows the timing check works
  bool bluetooth = false;  // the stand-in on Bluetooth (report 0x31 with its CRC)
  std::string grabar;      // quorrel records its session into this folder (--grabar) when set

  ~Montaje() {
    if (quorrel > 0) parar_proceso(quorrel, std::chrono::seconds(5));
    emisor.parar();
  }

  // The virtual pad once the chain is up; nothing (with the reason in `inf`) when it did not come.
  std::optional<DispositivoHidBus> levantar(Informe& inf, const char* ajustes, const char* macros) {
    escribir_perfiles(ajustes, macros);
    mando = std::make_shared<MandoEdge>(1, bluetooth);
    auto fisico = esperar_dispositivo(EDGE_VID, EDGE_PID, NODOS_SONY, true, 15s);
    if (!fisico) {
      inf.fallo("the stand-in got no driver, event node or hidraw node");
      return std::nullopt;
    }
    informar_dispositivo(inf, "stand-in", *fisico);
    std::string pedidas;
    for (auto id : mando->pedidas()) pedidas += " " + std::to_string(id);
    inf.info("feature reports asked for:" + pedidas);
    emisor.enchufar(mando);
    emisor.arrancar();
    auto argumentos = argumentos_quorrel();
    if (!grabar.empty()) argumentos.insert(argumentos.end(), {"--grabar", grabar});
    quorrel = lanzar_quorrel(argumentos, registro, retraso_ms);
    auto virtual_pad = esperar_dispositivo(SONY_VID, PID_DUALSHOCK4_V1, NODOS_SONY, true, 30s);
    if (!virtual_pad) {
      inf.fallo("quorrel plugged no virtual pad in: " + ultimas_lineas(registro, 5));
      return std::nullopt;
    }
    informar_dispositivo(inf, "virtual", *virtual_pad);
    // The reader found the stand-in on hidraw by its ids and names it by its product.
    if (ultimas_lineas(registro, 50).find("mando: DualSense Edge") == std::string::npos) {
      inf.fallo("quorrel did not name the stand-in as a DualSense Edge: " + ultimas_lineas(registro, 3));
    }
    return virtual_pad;
  }
};

// The bounds, from the figures of both kernels in software emulation with the two boots side by
// side on a loaded machine: the chain's changes had medians of 1.5 to 11 ms a session and now and
// then one took 20 to 65 ms (the latency case: p50 0.6 to 0.9 ms, p99 2.5 to 7 ms, worst 7 to
// 29 ms). A chain 20 ms slower had medians of 24 to 26 ms.
constexpr double PLAZO_CAMBIO_MS = 15.0;   // the median change
constexpr double PLAZO_MAXIMO_MS = 100.0;  // every change

// How soon each state change of the stand-in reached the game side: at the first report of each
// stretch, the frame the replay tool gives for it, and the first frame equal to it on the
// virtual pad from then on (frame times are the kernel's event times). Changes the engine makes
// by itself (rapid fire, macros) are left out: their phase is the engine's clock, not a report's.
struct Plazos {
  std::vector<double> ms;  // sorted
  std::size_t cambios = 0;
  std::size_t tarde = 0;     // later than PLAZO_CAMBIO_MS, or missing
  std::size_t perdidos = 0;  // later than PLAZO_MAXIMO_MS, or missing
  // Every change within the loose bound and the median within the tight one: the emulated
  // machine now and then holds one change up for tens of ms, a slower chain holds up all.
  bool a_tiempo() const { return perdidos == 0 && !ms.empty() && percentil(0.5) <= PLAZO_CAMBIO_MS; }
  double percentil(double q) const {
    return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  }
};


Plazos medir_plazos(const Oraculo& o, const std::vector<Cuadro>& vistos, Reloj::time_point t0,
                    const std::vector<double>& inicios) {
  Plazos p;
  for (double inicio : inicios) {
    // The first report of the stretch, and the frame the chain was on before it.
    std::size_t i = 0;
    while (i < o.cuadros.size() && o.cuadros[i].first < inicio) ++i;
    if (i == 0 || i >= o.cuadros.size() || o.cuadros[i].second == o.cuadros[i - 1].second) continue;
    const auto& [ts, c] = o.cuadros[i];
    ++p.cambios;
    const auto t = t0 + std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(ts));
    std::optional<double> ms;
    for (const auto& v : vistos) {
      // A frame event is stamped a little before the report's own send time is taken.
      if (v.cuando >= t - 1ms && recorte(v) == c) {
        ms = std::max(0.0, std::chrono::duration<double, std::milli>(v.cuando - t).count());
        break;
      }
    }
    if (!ms || *ms > PLAZO_CAMBIO_MS) ++p.tarde;
    if (!ms || *ms > PLAZO_MAXIMO_MS) ++p.perdidos;
    if (ms) p.ms.push_back(*ms);
  }
  std::sort(p.ms.begin(), p.ms.end());
  return p;
}

std::string texto_plazos(const Plazos& p) {
  char t[200];
  std::snprintf(t, sizeof t, "%zu changes, p50 %.1f ms (bound %.0f), max %.1f ms, %zu past %.0f ms, %zu past %.0f ms or missing",
                p.cambios, p.percentil(0.5), PLAZO_CAMBIO_MS, p.ms.empty() ? 0.0 : p.ms.back(), p.tarde,
                PLAZO_CAMBIO_MS, p.perdidos, PLAZO_MAXIMO_MS);
  return t;
}

// The chain case's session: a stretch of each kind of input, recorded, and what the replay tool
// gives for exactly those reports.
struct Sesion {
  Reloj::time_point t0;
  std::vector<Cuadro> vistos;
  Oraculo oraculo;
  Plazos plazos;
};

struct Tramos {
  static constexpr std::size_t N = 8;
  std::array<Tramo, N> t;
};

Tramos tramos_cadena() {
  return {{{
      {"rest", {}, 500},
      {"aim stick half right and up", estado({}, 0, 0, 0.5, 0.3), 500},
      {"aim stick far left, move stick right", estado({}, 0.4, 0, -0.9, -0.2), 500},
      {"R2 held (rapid fire)", estado({Boton::R2}, 0, 0, 0, 0, 0, 1.0), 500},
      {"R1 held (bound to a macro)", estado({Boton::R1}), 500},
      {"buttons, d-pad and L2", estado({Boton::SQUARE, Boton::L1, Boton::DPAD_UP, Boton::DPAD_LEFT}, 0, 0, 0, 0, 0.7), 500},
      {"cross with mute and a function button", estado({Boton::CROSS, Boton::MUTE, Boton::FN_RIGHT}), 500},
      {"rest again", {}, 500},
  }}};
}

// Plays the stretches, compares the frames of the second half of each (when the chain has
// settled on it) with the replay's, as sets, and measures how soon each change came through.
Sesion jugar_sesion(Montaje& m, LectorEventos& lector, Informe& inf, bool comparar) {
  const auto tramos = tramos_cadena();
  Sesion ses;
  // Let the engine see rest first, then record the session.
  m.emisor.poner({});
  lector.leer(200ms);
  const Cuadro al_empezar = recorte(lector.actual());
  m.emisor.grabar(true);
  ses.t0 = Reloj::now();
  std::vector<std::pair<Reloj::time_point, Reloj::time_point>> ventanas;
  std::vector<double> inicios;
  auto t = ses.t0;
  for (const auto& tr : tramos.t) {
    m.emisor.poner(tr.s);
    // Every report sent from now on carries the new state.
    inicios.push_back(std::chrono::duration<double>(Reloj::now() - ses.t0).count());
    const auto fin = t + std::chrono::milliseconds(tr.ms);
    ventanas.emplace_back(t + std::chrono::milliseconds(tr.ms / 2), fin - 10ms);
    while (Reloj::now() < fin) {
      lector.leer(std::chrono::duration_cast<std::chrono::milliseconds>(fin - Reloj::now()) + 1ms, &ses.vistos);
    }
    t = fin;
  }
  m.emisor.grabar(false);
  ses.oraculo = preguntar_al_simulador(m.emisor.grabados(), ses.t0, inf);
  ses.plazos = medir_plazos(ses.oraculo, ses.vistos, ses.t0, inicios);
  if (!comparar) return ses;

  for (std::size_t i = 0; i < tramos.t.size(); ++i) {
    const auto [desde, hasta] = ventanas[i];
    const double d = std::chrono::duration<double>(desde - ses.t0).count();
    const double h = std::chrono::duration<double>(hasta - ses.t0).count();
    std::set<Cuadro> esperados, observados;
    for (const auto& [ts, c] : ses.oraculo.cuadros) {
      if (ts >= d && ts <= h) esperados.insert(c);
    }
    // The frame in force when the window opens counts, and every frame inside it.
    std::optional<Cuadro> vigente = al_empezar;
    for (const auto& c : ses.vistos) {
      if (c.cuando <= desde) vigente = recorte(c);
      if (c.cuando > desde && c.cuando <= hasta) observados.insert(recorte(c));
    }
    observados.insert(*vigente);
    if (esperados != observados) {
      std::string t_e, t_o;
      for (const auto& c : esperados) t_e += " {" + texto(c) + "}";
      for (const auto& c : observados) t_o += " {" + texto(c) + "}";
      inf.fallo(std::string(tramos.t[i].nombre) + ": quorrel-sim gives" + t_e + "; the virtual pad gave" + t_o);
    }
  }
  if (inf.fallos() > 0) {
    inf.info("quorrel: " + ultimas_lineas(m.registro, 4));
    inf.info("quorrel-sim: " + ultimas_lineas("/tmp/sesion.out", 2));
  }
  inf.info("session: " + std::to_string(m.emisor.grabados().size()) + " reports, " +
           std::to_string(ses.vistos.size()) + " frames on the virtual pad");
  inf.info("timing: " + texto_plazos(ses.plazos));
  if (ses.plazos.cambios < 6) inf.fallo("the session made too few state changes to time");
  return ses;
}

// The timing check itself under test: the same chain with every pass 20 ms slower must fail it.
bool caso_cadena_retrasada() {
  Informe inf("retraso");
  try {
    Montaje m(500.0);
    m.retraso_ms = 20;
    auto virtual_pad = m.levantar(inf, AJUSTES_CADENA, MACROS_CADENA);
    if (!virtual_pad) return inf.cerrar();
    LectorEventos lector(virtual_pad->entradas);
    const auto ses = jugar_sesion(m, lector, inf, false);
    inf.info("timing with 20 ms added: " + texto_plazos(ses.plazos));
    // On a loaded host this session now and then times one change fewer (seen: 5 of 6); four,
    // all late, still show the check at work.
    if (ses.plazos.cambios < 4) inf.fallo("the session made too few state changes to time");
    if (ses.plazos.a_tiempo()) inf.fallo("a chain 20 ms slower went unnoticed: " + texto_plazos(ses.plazos));
  } catch (const std::exception& e) {
    inf.fallo(std::string("error: ") + e.what());
  }
  return inf.cerrar();
}

// The timing of one more session on a chain of its own (fresh, so that the replay's oracle fits
// it exactly as it fits the first session).
Plazos medir_en_otra_cadena(bool bluetooth, Informe& inf) {
  Montaje m(500.0);
  m.bluetooth = bluetooth;
  auto virtual_pad = m.levantar(inf, AJUSTES_CADENA, MACROS_CADENA);
  if (!virtual_pad) return {};
  LectorEventos lector(virtual_pad->entradas);
  const Plazos p = jugar_sesion(m, lector, inf, false).plazos;
  parar_proceso(m.quorrel, std::chrono::seconds(10));
  m.quorrel = -1;
  esperar_ausencia(SONY_VID, PID_DUALSHOCK4_V1, 5s);
  return p;
}

// `bluetooth`: the same session with the stand-in on Bluetooth, through the same oracle.
bool caso_cadena(bool bluetooth = false) {
  Informe inf(bluetooth ? "bluetooth" : "cadena");
  Plazos plazos;
  try {
    Montaje m(500.0);
    m.bluetooth = bluetooth;
    m.grabar = std::string("/tmp/grabacion-") + (bluetooth ? "bluetooth" : "cadena");
    auto virtual_pad = m.levantar(inf, AJUSTES_CADENA, MACROS_CADENA);
    if (!virtual_pad) return inf.cerrar();
    auto lector = std::make_unique<LectorEventos>(virtual_pad->entradas);
    const auto ses = jugar_sesion(m, *lector, inf, true);
    plazos = ses.plazos;
    const auto& oraculo = ses.oraculo;

    // The lightbar that the replay painted reaches the stand-in as the reader writes it.
    if (!oraculo.luz) {
      inf.fallo("quorrel-sim painted no lightbar for this session");
    } else if (!esperar_que([&] { return luz_recibida(*m.mando, *oraculo.luz); }, 3s)) {
      inf.fallo("the stand-in never received the lightbar report with the rapid-fire colour (" +
                std::to_string(m.mando->salidas().size()) + " output reports)");
    }

    // Unplugged mid-session: the virtual pad goes away...
    m.emisor.poner(estado({}, 0.5));
    lector->leer(100ms);
    lector.reset();
    const auto t_fuera = Reloj::now();
    auto viejo = m.emisor.desenchufar();
    viejo.reset();
    m.mando.reset();
    if (!esperar_ausencia(SONY_VID, PID_DUALSHOCK4_V1, 10s)) {
      inf.fallo("the virtual pad stayed after the stand-in was unplugged");
    } else {
      inf.info("virtual pad gone " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - t_fuera).count()) + " ms after the unplug");
    }
    // ...and comes back with it, carrying the states again and painting the lightbar again.
    m.mando = std::make_shared<MandoEdge>(2, bluetooth);
    const auto t_dentro = Reloj::now();
    m.emisor.enchufar(m.mando);
    auto de_vuelta = esperar_dispositivo(SONY_VID, PID_DUALSHOCK4_V1, NODOS_SONY, true, 20s);
    if (!de_vuelta) {
      inf.fallo("the virtual pad did not come back with the stand-in: " + ultimas_lineas(m.registro, 5));
    } else {
      inf.info("virtual pad back " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - t_dentro).count()) + " ms after the plug");
      LectorEventos otra_vez(de_vuelta->entradas);
      const int x = cuadro_de(estado({}, 0.5)).ejes.at(ABS_X);
      if (!otra_vez.esperar([&](const Cuadro& c) { return c.ejes.count(ABS_X) && c.ejes.at(ABS_X) == x; }, 5s)) {
        inf.fallo("after the plug the virtual pad does not carry the stand-in's state: " + texto(recorte(otra_vez.actual())));
      }
      if (oraculo.luz && !esperar_que([&] { return luz_recibida(*m.mando, *oraculo.luz); }, 3s)) {
        inf.fallo("the lightbar was not written again to the stand-in plugged back in");
      }
    }

    const int salida = parar_proceso(m.quorrel, std::chrono::seconds(10));
    m.quorrel = -1;
    if (salida != 0) inf.fallo("quorrel ended with " + std::to_string(salida) + ": " + ultimas_lineas(m.registro, 5));
    if (!esperar_ausencia(SONY_VID, PID_DUALSHOCK4_V1, 5s)) {
      inf.fallo("the virtual pad stayed after quorrel stopped");
    }
    // quorrel's own recording of the run and what the game side read of the session, for the
    // host to replay and compare.
    std::vector<Cuadro> juego;
    for (const auto& c : ses.vistos) juego.push_back(recorte(c));
    if (const auto e = sacar_grabacion(bluetooth ? "bluetooth" : "cadena", m.grabar, juego); !e.empty()) inf.fallo(e);
  } catch (const std::exception& e) {
    inf.fallo(std::string("error: ") + e.what());
  }
  // The emulated machine now and then stalls a whole session; a slow chain is slow in every one
  // (the delayed case checks that a chain 20 ms slower fails a session). The first chain and its
  // stand-in are gone by now.
  for (int intento = 2; !plazos.a_tiempo() && inf.fallos() == 0 && intento <= 3; ++intento) {
    inf.info("timing late, session played again on a fresh chain: " + texto_plazos(plazos));
    try {
      plazos = medir_en_otra_cadena(bluetooth, inf);
    } catch (const std::exception& e) {
      inf.fallo(std::string("error: ") + e.what());
    }
  }
  if (!plazos.a_tiempo()) inf.fallo("state changes reached the game late: " + texto_plazos(plazos));
  return inf.cerrar();
}

// --- Rumble: game -> virtual pad -> quorrel -> stand-in ---------------------------------------

// A game's rumble through the kernel's own force feedback: the event node of the virtual pad
// that offers FF_RUMBLE, an effect uploaded and played.
class Vibrador {
 public:
  explicit Vibrador(const std::vector<EntradaInput>& entradas) {
    for (const auto& e : entradas) {
      const int fd = ::open(e.evento.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      unsigned long bits[(FF_MAX + 1 + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))] = {};
      if (::ioctl(fd, EVIOCGBIT(EV_FF, sizeof bits), bits) >= 0 &&
          (bits[FF_RUMBLE / (8 * sizeof(unsigned long))] >> (FF_RUMBLE % (8 * sizeof(unsigned long)))) & 1) {
        _fd = fd;
        nodo = e.evento;
        return;
      }
      ::close(fd);
    }
  }
  ~Vibrador() {
    if (_fd >= 0) ::close(_fd);
  }
  Vibrador(const Vibrador&) = delete;
  Vibrador& operator=(const Vibrador&) = delete;
  bool valido() const { return _fd >= 0; }

  // Uploads (or updates) the rumble effect and plays it; false on a refusal.
  bool tocar(std::uint16_t fuerte, std::uint16_t debil) {
    ff_effect ef{};
    ef.type = FF_RUMBLE;
    ef.id = static_cast<std::int16_t>(_efecto);
    ef.u.rumble.strong_magnitude = fuerte;
    ef.u.rumble.weak_magnitude = debil;
    ef.replay.length = 60000;
    if (::ioctl(_fd, EVIOCSFF, &ef) < 0) return false;
    _efecto = ef.id;
    return jugar(1);
  }
  bool parar() { return jugar(0); }

  std::string nodo;

 private:
  bool jugar(int valor) {
    input_event ev{};
    ev.type = EV_FF;
    ev.code = static_cast<std::uint16_t>(_efecto);
    ev.value = valor;
    return ::write(_fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
  }
  int _fd = -1;
  int _efecto = -1;
};

// Whether the stand-in's latest output report (the DualSense's 0x02) carries these motor levels:
// the light, right motor at byte 3, the heavy, left one at byte 4.
bool motores_recibidos(const MandoEdge& mando, int fuerte, int debil) {
  const auto salidas = mando.salidas();
  for (auto it = salidas.rbegin(); it != salidas.rend(); ++it) {
    if (it->size() != LUZ_REPORT_LEN || (*it)[0] != LUZ_REPORT_ID) continue;
    return (*it)[4] == fuerte && (*it)[3] == debil;
  }
  return false;
}

bool caso_vibracion() {
  Informe inf("vibracion");
  try {
    Montaje m(500.0);
    auto virtual_pad = m.levantar(inf, AJUSTES_PASO, "{}");
    if (!virtual_pad) return inf.cerrar();
    Vibrador juego(virtual_pad->entradas);
    if (!juego.valido()) {
      inf.fallo("no event node of the virtual pad offers FF_RUMBLE");
      return inf.cerrar();
    }
    inf.info("rumble node " + juego.nodo);
    // The kernel's drivers write the top byte of each magnitude: 0xC000 -> 192, 0x4000 -> 64.
    const auto t0 = Reloj::now();
    if (!juego.tocar(0xC000, 0x4000)) inf.fallo(std::string("the effect could not be played: ") + std::strerror(errno));
    if (!esperar_que([&] { return motores_recibidos(*m.mando, 192, 64); }, 3s)) {
      inf.fallo("the stand-in never received output report 0x02 with the motors at 192/64 (" +
                std::to_string(m.mando->salidas().size()) + " output reports)");
    } else {
      inf.info("rumble reached the stand-in " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - t0).count()) +
               " ms after the effect was played");
    }
    juego.parar();
    if (!esperar_que([&] { return motores_recibidos(*m.mando, 0, 0); }, 3s)) {
      inf.fallo("the motors were not stopped on the stand-in when the effect stopped");
    }
    // Playing again, then switching the chain off: the motors stop with it.
    juego.tocar(0x8000, 0xFFFF);
    if (!esperar_que([&] { return motores_recibidos(*m.mando, 128, 255); }, 3s)) {
      inf.fallo("the second effect (128/255) did not reach the stand-in");
    }
    const int salida = parar_proceso(m.quorrel, std::chrono::seconds(10));
    m.quorrel = -1;
    if (salida != 0) inf.fallo("quorrel ended with " + std::to_string(salida) + ": " + ultimas_lineas(m.registro, 5));
    if (!motores_recibidos(*m.mando, 0, 0)) inf.fallo("quorrel stopped with the stand-in's motors running");
  } catch (const std::exception& e) {
    inf.fallo(std::string("error: ") + e.what());
  }
  return inf.cerrar();
}

// --- Motion and touch: stand-in -> quorrel -> the virtual pad's motion and touchpad nodes -----

// The current value of axis `codigo` of an event node.
std::optional<int> valor_eje(const std::string& nodo, int codigo) {
  const int fd = ::open(nodo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  input_absinfo info{};
  const bool ok = ::ioctl(fd, EVIOCGABS(codigo), &info) >= 0;
  ::close(fd);
  return ok ? std::optional<int>(info.value) : std::nullopt;
}

// The values of multitouch axis `codigo` in the node's first slots.
std::vector<int> valores_mt(const std::string& nodo, int codigo, std::size_t ranuras) {
  const int fd = ::open(nodo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<std::int32_t> buf(1 + ranuras, 0);
  buf[0] = codigo;
  const bool ok = ::ioctl(fd, EVIOCGMTSLOTS(buf.size() * sizeof(std::int32_t)), buf.data()) >= 0;
  ::close(fd);
  if (!ok) return {};
  return std::vector<int>(buf.begin() + 1, buf.end());
}

std::string nodo_que_termina(const std::vector<EntradaInput>& entradas, std::string_view fin) {
  for (const auto& e : entradas) {
    if (e.nombre.size() >= fin.size() && e.nombre.compare(e.nombre.size() - fin.size(), fin.size(), fin) == 0) {
      return e.evento;
    }
  }
  return {};
}

// The kernel's units on both drivers: 1024 a degree a second, 8192 a g; the DualShock 4's pad
// is 1920 x 942. The tolerance covers the stand-in's own steps (its calibration gives about
// 0.06 °/s and 1/8192 g a step), the virtual pad's (1/16 °/s, 1/8192 g) and one touch step
// of each pad: 0.15 °/s, 0.0005 g and 2 touch units.
constexpr double GIRO_KERNEL = 1024.0, ACEL_KERNEL = 8192.0;
constexpr double TOL_GIRO = 0.15, TOL_ACEL = 0.0005;
constexpr int TOL_TACTIL = 2;

bool caso_movimiento() {
  Informe inf("movimiento");
  try {
    Montaje m(500.0);
    auto virtual_pad = m.levantar(inf, AJUSTES_PASO, "{}");
    if (!virtual_pad) return inf.cerrar();
    const std::string nodo_mov = nodo_que_termina(virtual_pad->entradas, "Motion Sensors");
    const std::string nodo_tactil = nodo_que_termina(virtual_pad->entradas, "Touchpad");
    if (nodo_mov.empty() || nodo_tactil.empty()) {
      inf.fallo("the virtual pad has no motion or touchpad node");
      return inf.cerrar();
    }
    struct Pose {
      std::array<float, 3> giro, acel;
      std::array<float, 4> toques;  // x0, y0, x1, y1
    };
    const Pose poses[] = {
        {{100.0f, -250.5f, 30.25f}, {0.5f, -1.0f, 0.25f}, {0.25f, 0.75f, 0.9f, 0.1f}},
        {{-1500.0f, 0.0f, 812.0f}, {-2.5f, 0.0f, 1.75f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    };
    for (const Pose& p : poses) {
      PadState s;
      s.movimiento.giro_x = p.giro[0];
      s.movimiento.giro_y = p.giro[1];
      s.movimiento.giro_z = p.giro[2];
      s.movimiento.acel_x = p.acel[0];
      s.movimiento.acel_y = p.acel[1];
      s.movimiento.acel_z = p.acel[2];
      s.movimiento.presente = true;
      s.tactil[0] = {true, 5, p.toques[0], p.toques[1]};
      s.tactil[1] = {true, 6, p.toques[2], p.toques[3]};
      const auto cal = calibracion_edge();
      m.emisor.generar([s, cal](std::uint64_t n) {
        PadState e = s;
        e.seq = static_cast<int>(n & 0xFF);
        e.movimiento.marca_us = static_cast<std::uint32_t>(n * 2000);
        return reporte_dualsense(e, cal);
      });
      std::this_thread::sleep_for(400ms);
      const int ejes_giro[] = {ABS_RX, ABS_RY, ABS_RZ}, ejes_acel[] = {ABS_X, ABS_Y, ABS_Z};
      for (int i = 0; i < 3; ++i) {
        const auto g = valor_eje(nodo_mov, ejes_giro[i]);
        const auto a = valor_eje(nodo_mov, ejes_acel[i]);
        if (!g || std::abs(*g / GIRO_KERNEL - p.giro[i]) > TOL_GIRO) {
          inf.fallo("gyro axis " + std::to_string(i) + ": the game reads " + (g ? std::to_string(*g / GIRO_KERNEL) : "nothing") +
                    " °/s for " + std::to_string(p.giro[i]));
        }
        if (!a || std::abs(*a / ACEL_KERNEL - p.acel[i]) > TOL_ACEL) {
          inf.fallo("accelerometer axis " + std::to_string(i) + ": the game reads " +
                    (a ? std::to_string(*a / ACEL_KERNEL) : "nothing") + " g for " + std::to_string(p.acel[i]));
        }
      }
      const auto xs = valores_mt(nodo_tactil, ABS_MT_POSITION_X, 2);
      const auto ys = valores_mt(nodo_tactil, ABS_MT_POSITION_Y, 2);
      const auto ids = valores_mt(nodo_tactil, ABS_MT_TRACKING_ID, 2);
      if (xs.size() != 2 || ys.size() != 2 || ids.size() != 2) {
        inf.fallo("the touchpad node gives no slots");
        continue;
      }
      for (std::size_t k = 0; k < 2; ++k) {
        const int ex = static_cast<int>(std::lround(p.toques[2 * k] * (DS4_TACTIL_ANCHO - 1)));
        const int ey = static_cast<int>(std::lround(p.toques[2 * k + 1] * (DS4_TACTIL_ALTO - 1)));
        if (ids[k] < 0 || std::abs(xs[k] - ex) > TOL_TACTIL || std::abs(ys[k] - ey) > TOL_TACTIL) {
          inf.fallo("touch " + std::to_string(k) + ": the game reads (" + std::to_string(xs[k]) + ", " +
                    std::to_string(ys[k]) + ") id " + std::to_string(ids[k]) + " for (" + std::to_string(ex) +
                    ", " + std::to_string(ey) + ")");
        }
      }
    }
    // Fingers lifted: no contact is left on the pad.
    m.emisor.generar([](std::uint64_t n) { return reporte_dualsense(PadState{.seq = static_cast<int>(n & 0xFF)}); });
    std::this_thread::sleep_for(300ms);
    for (int id : valores_mt(nodo_tactil, ABS_MT_TRACKING_ID, 2)) {
      if (id >= 0) inf.fallo("a contact stayed on the virtual pad after the fingers were lifted");
    }
    inf.info("motion node " + nodo_mov + ", touchpad node " + nodo_tactil);
  } catch (const std::exception& e) {
    inf.fallo(std::string("error: ") + e.what());
  }
  return inf.cerrar();
}

// --- Case 3: hiding the physical controller ------------------------------------------------

std::vector<std::string> nodos_de(const DispositivoHidBus& d) {
  std::vector<std::string> v = d.hidraw;
  for (const auto& e : d.entradas) v.push_back(e.evento);
  return v;
}

// Checks that every node in `nodos` can (or cannot) be opened by another program.
void comprobar_acceso(Informe& inf, const std::vector<std::string>& nodos, bool abrible,
                      const std::string& cuando) {
  for (const auto& n : nodos) {
    if (otro_puede_abrir(n) != abrible) {
      inf.fallo(cuando + ": another program " + (abrible ? "cannot" : "can") + " open " + n);
    }
  }
}

// The controller is a real USB device here (hiding leaves devices made through uhid alone).
// Switching on hides it and then starts the chain, as the panel does; while the engine runs no
// other program may open its nodes, the virtual pad's stay, and the chain still carries the
// controller. Switching off gives every node back; so does the emergency tool after a run that
// was killed while hiding.
bool caso_ocultacion() {
  Informe inf("ocultacion");
  try {
    escribir_perfiles(AJUSTES_PASO, "{}");
    Emisor emisor(500.0);
    auto gadget = std::make_shared<MandoGadget>();
    auto fisico = esperar_dispositivo(EDGE_VID, PID_SIN_DRIVER, 1, true, 15s);
    if (!fisico) {
      inf.fallo("the USB stand-in got no driver, event node or hidraw node");
      return inf.cerrar();
    }
    informar_dispositivo(inf, "stand-in", *fisico);
    const auto nodos = nodos_de(*fisico);
    // Open to every user, as a desktop's device rules make a player's controller.
    for (const auto& n : nodos) ::chmod(n.c_str(), 0666);
    comprobar_acceso(inf, nodos, true, "before switching on");
    emisor.poner(estado({}, 0.5));
    emisor.enchufar(gadget);
    emisor.arrancar();

    auto backend = ocultacion_de_plataforma(plataforma::plataforma_linux());
    const auto registro = backend->buscar_mando(EDGE_VID, PID_SIN_DRIVER);
    if (!registro) {
      inf.fallo("the hiding backend does not list the stand-in as a game device");
      return inf.cerrar();
    }
    const std::string identidad = (*registro)["deviceInstancePath"].get<std::string>();
    inf.info("identity " + identidad);
    const int x = cuadro_de(estado({}, 0.5)).ejes.at(ABS_X);
    {
      MandoOculto oculto(*backend, identidad);
      const pid_t quorrel = lanzar_quorrel(argumentos_quorrel(), "/tmp/quorrel-oculto.log");
      auto pad = esperar_dispositivo(SONY_VID, PID_DUALSHOCK4_V1, NODOS_SONY, true, 30s);
      if (!pad) {
        inf.fallo("quorrel plugged no virtual pad in while the controller was hidden: " +
                  ultimas_lineas("/tmp/quorrel-oculto.log", 5));
      } else {
        informar_dispositivo(inf, "virtual", *pad);
        comprobar_acceso(inf, nodos, false, "while the engine runs");
        const auto nodos_pad = nodos_de(*pad);
        for (const auto& n : nodos_pad) ::chmod(n.c_str(), 0666);
        comprobar_acceso(inf, nodos_pad, true, "the virtual pad while the engine runs");
        LectorEventos lector(pad->entradas);
        if (!lector.esperar([&](const Cuadro& c) { return c.ejes.count(ABS_X) && c.ejes.at(ABS_X) == x; }, 5s)) {
          inf.fallo("the hidden controller's state does not reach the virtual pad: " +
                    texto(recorte(lector.actual())));
        }
      }
      const int salida = parar_proceso(quorrel, std::chrono::seconds(10));
      if (salida != 0) inf.fallo("quorrel ended with " + std::to_string(salida));
      oculto.salir();
    }
    comprobar_acceso(inf, nodos, true, "after switching off");

    // A run killed while the controller is hidden; the emergency tool gives the nodes back.
    const pid_t victima = ::fork();
    if (victima == 0) {
      try {
        MandoOculto oculto(*backend, identidad);
        std::printf("QK INFO ocultacion hidden by process %d\n", ::getpid());
        std::fflush(stdout);
        ::pause();
      } catch (...) {
      }
      ::_exit(1);
    }
    const bool escondido = esperar_que([&] { return !otro_puede_abrir(nodos.at(0)); }, 5s);
    ::kill(victima, SIGKILL);
    ::waitpid(victima, nullptr, 0);
    if (!escondido) inf.fallo("the process to be killed did not hide the controller");
    comprobar_acceso(inf, nodos, false, "after the SIGKILL");
    const std::string orden = std::string(BIN) + "/desocultar > /tmp/desocultar.log 2>&1";
    if (std::system(orden.c_str()) != 0) {
      inf.fallo("desocultar failed: " + ultimas_lineas("/tmp/desocultar.log", 3));
    }
    comprobar_acceso(inf, nodos, true, "after desocultar");
    emisor.desenchufar();
    emisor.parar();
  } catch (const std::exception& e) {
    inf.fallo(std::string("error: ") + e.what());
  }
  return inf.cerrar();
}

// --- The system service -----------------------------------------------------------------------

constexpr uid_t USUARIO = 1000;  // an ordinary user with a session on the seat
constexpr const char* SOCKET = "/run/quorrel-servicio.sock";
constexpr const char* REESCONDIDO = "/tmp/reescondido";

bool caso_servicio() {
  Informe inf("servicio");
  pid_t servicio = -1;
  pid_t cadena = -1;
  try {
    // A gadget answers no feature report, so the Sony drivers cannot bind it: without them the
    // generic driver takes a controller with a product id of the family table (the DualSense).
    for (const char* m : {"hid_playstation", "hid_sony"}) {
      sistema(std::string("rmmod ") + m + " 2>/dev/null");
    }
    // logind's word that the user has a session on the seat.
    ::mkdir("/tmp/sesiones", 0755);
    escribir_archivo("/tmp/sesiones/c1", "UID=1000\nACTIVE=1\nSTATE=active\nREMOTE=0\nSEAT=seat0\n");
    ::chmod("/dev/uhid", 0600);  // root's alone: the user's chain cannot make a pad by itself
    servicio = lanzar_servicio(SOCKET, "/tmp/sesiones", "/tmp/servicio.log");
    if (!esperar_que([] { struct stat st {}; return ::stat(SOCKET, &st) == 0; }, 5s)) {
      inf.fallo("the service did not listen: " + ultimas_lineas("/tmp/servicio.log", 3));
      throw std::runtime_error("no service");
    }
    Emisor emisor(500.0);
    auto gadget = std::make_shared<MandoGadget>(PID_DUALSENSE);
    auto enchufado = [&]() -> std::vector<std::string> {
      auto d = esperar_dispositivo(SONY_VID, PID_DUALSENSE, 1, true, 15s);
      if (!d) return {};
      auto nodos = nodos_de(*d);
      // Open to the seat's user, as the desktop's device rules make them.
      for (const auto& n : nodos) ::chmod(n.c_str(), 0666);
      return nodos;
    };
    auto nodos = enchufado();
    if (nodos.empty()) {
      inf.fallo("the USB stand-in got no hidraw or event node");
      throw std::runtime_error("no stand-in");
    }
    emisor.poner(estado({}, 0.5));
    emisor.enchufar(gadget);
    emisor.arrancar();

    cadena = lanzar_cadena_de_usuario(USUARIO, SOCKET, REESCONDIDO, false, "/tmp/cadena.log");
    // On the HID bus: made through the service, since the user cannot open /dev/uhid. Without
    // the Sony drivers no driver may bind it (the kernel keeps the DualShock 4 for them).
    if (!esperar_que([] { return !dispositivos_hid(SONY_VID, PID_DUALSHOCK4_V1).empty(); }, 30s)) {
      inf.fallo("no virtual pad through the service: " + ultimas_lineas("/tmp/cadena.log", 3) + " / " +
                ultimas_lineas("/tmp/servicio.log", 3));
    } else {
      inf.info("virtual " + dispositivos_hid(SONY_VID, PID_DUALSHOCK4_V1).front().id);
    }
    if (!esperar_que([&] { return !otro_puede_abrir(nodos.at(0)); }, 5s)) {
      inf.fallo("the user's chain did not get the controller hidden: " + ultimas_lineas("/tmp/servicio.log", 3));
    }
    comprobar_acceso(inf, nodos, false, "while the user's chain runs");

    // Re-plugged while hidden: the reader reopens it and has it hidden again at once.
    emisor.desenchufar();
    gadget.reset();
    if (!esperar_ausencia(SONY_VID, PID_DUALSENSE, 5s)) inf.fallo("the stand-in did not go away");
    ::unlink(REESCONDIDO);
    gadget = std::make_shared<MandoGadget>(PID_DUALSENSE);
    emisor.enchufar(gadget);
    nodos = enchufado();
    if (nodos.empty()) {
      inf.fallo("the re-plugged stand-in got no hidraw or event node");
    } else if (!esperar_que([] { struct stat st {}; return ::stat(REESCONDIDO, &st) == 0; }, 30s)) {
      // (an emulated machine on a loaded host takes seconds to tell the reader of the new device)
      inf.fallo("the reader did not reopen the re-plugged controller: " + ultimas_lineas("/tmp/cadena.log", 3));
    } else {
      const std::string t = leer_texto(REESCONDIDO);
      inf.info("hidden again " + t + " ms after the reader reopened it");
      char* fin = nullptr;
      const double ms = std::strtod(t.c_str(), &fin);
      if (fin == t.c_str() || ms > 200.0) inf.fallo("hiding the reopened controller: " + t);
      comprobar_acceso(inf, nodos, false, "after the re-plug");
    }

    // The user's chain killed: the service gives the controller back by itself.
    ::kill(cadena, SIGKILL);
    ::waitpid(cadena, nullptr, 0);
    cadena = -1;
    if (!nodos.empty() && !esperar_que([&] { return otro_puede_abrir(nodos.at(0)); }, 2s)) {
      inf.fallo("the controller was not given back after the SIGKILL: " + ultimas_lineas("/tmp/servicio.log", 3));
    }
    comprobar_acceso(inf, nodos, true, "after the SIGKILL");
    if (!esperar_ausencia(SONY_VID, PID_DUALSHOCK4_V1, 5s)) inf.fallo("the virtual pad stayed after the SIGKILL");
    emisor.desenchufar();
    emisor.parar();
  } catch (const std::exception& e) {
    if (inf.fallos() == 0) inf.fallo(std::string("error: ") + e.what());
  }
  if (cadena > 0) {
    ::kill(cadena, SIGKILL);
    ::waitpid(cadena, nullptr, 0);
  }
  if (servicio > 0 && parar_proceso(servicio, std::chrono::seconds(5)) != 0) {
    inf.fallo("the service did not stop cleanly: " + ultimas_lineas("/tmp/servicio.log", 3));
  }
  // The Sony drivers back for the cases that follow, in the order init loaded them.
  for (const char* m : {"hid-sony", "hid-playstation"}) {
    sistema(std::string("insmod /mod/") + m + ".ko 2>/dev/null");
  }
  return inf.cerrar();
}

// --- Latency through the kernel -------------------------------------------------------------

// Stand-in report written -> virtual pad event read, at 1000 reports a second. Each report
// carries a value in the left stick X byte that the pass-through keeps; a value comes back 200
// reports later at the soonest, so each event matches the last report that carried it.
bool latencia(double segundos) {
  Informe inf("latencia");
  try {
    Montaje m(1000.0);
    auto virtual_pad = m.levantar(inf, AJUSTES_PASO, "{}");
    if (!virtual_pad) return inf.cerrar();
    const auto valor = [](std::uint64_t n) { return static_cast<std::uint8_t>(28 + n % 200); };
    m.emisor.reservar(static_cast<std::size_t>(segundos * 1100) + 1000);
    m.emisor.generar([&](std::uint64_t n) {
      PadState s;
      auto r = reporte_edge(s, static_cast<std::uint8_t>(n));
      r[1] = valor(n);
      return r;
    });
    LectorEventos lector(virtual_pad->entradas);
    lector.leer(500ms);  // warm up
    std::vector<std::pair<Reloj::time_point, int>> leidos;
    leidos.reserve(static_cast<std::size_t>(segundos * 1100));
    m.emisor.grabar(true);
    const auto fin = Reloj::now() + std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(segundos));
    int ultimo = lector.actual().ejes.count(ABS_X) ? lector.actual().ejes.at(ABS_X) : -1;
    while (Reloj::now() < fin) {
      lector.leer(50ms);
      const int x = lector.actual().ejes.count(ABS_X) ? lector.actual().ejes.at(ABS_X) : -1;
      if (x != ultimo) {
        leidos.emplace_back(Reloj::now(), x);
        ultimo = x;
      }
    }
    m.emisor.grabar(false);
    const auto envios = m.emisor.grabados();
    std::vector<double> us;
    std::size_t j = 0;
    std::array<std::optional<Reloj::time_point>, 256> ultimo_envio{};
    for (const auto& [tl, x] : leidos) {
      while (j < envios.size() && envios[j].t <= tl) {
        ultimo_envio[envios[j].r[1]] = envios[j].t;
        ++j;
      }
      if (x >= 0 && x < 256 && ultimo_envio[x]) {
        us.push_back(std::chrono::duration<double, std::micro>(tl - *ultimo_envio[x]).count());
      }
    }
    std::sort(us.begin(), us.end());
    const auto p = [&](double q) { return us.empty() ? 0.0 : us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))]; };
    std::printf("QK LATENCIA segundos=%.1f enviados=%zu leidos=%zu p50_us=%.0f p99_us=%.0f max_us=%.0f\n",
                segundos, envios.size(), us.size(), p(0.5), p(0.99), us.empty() ? 0.0 : us.back());
    if (us.size() < envios.size() / 10) inf.fallo("too few reports came through to measure");
  } catch (const std::exception& e) {
    inf.fallo(std::string("error: ") + e.what());
  }
  return inf.cerrar();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int fallos = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string caso = argv[i];
    bool ok;
    if (caso == "pad") {
      ok = caso_pad();
    } else if (caso == "cadena") {
      ok = caso_cadena();
    } else if (caso == "ocultacion") {
      ok = caso_ocultacion();
    } else if (caso == "servicio") {
      ok = caso_servicio();
    } else if (caso == "servicio_sony") {
      ok = caso_servicio_sony();
    } else if (caso == "bluetooth") {
      ok = caso_cadena(true);
    } else if (caso == "movimiento") {
      ok = caso_movimiento();
    } else if (caso == "vibracion") {
      ok = caso_vibracion();
    } else if (caso == "retraso") {
      ok = caso_cadena_retrasada();
    } else if (caso == "sdl") {
      ok = caso_sdl();
    } else if (caso == "latencia") {
      ok = latencia(10.0);
    } else {
      std::printf("QK CASO %s FALLO (unknown case)\n", caso.c_str());
      ok = false;
    }
    fallos += ok ? 0 : 1;
  }
  return fallos == 0 ? 0 : 1;
}
