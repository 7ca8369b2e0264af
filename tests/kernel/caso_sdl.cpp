#include "caso_sdl.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cadena/virtual_pad.hpp"
#include "comun/json.hpp"
#include "mando/sony_dualsense.hpp"
#include "mando/sony_dualshock4.hpp"
#include "apoyo_invitado.hpp"
#include "mando_edge.hpp"
#include "nodos.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "traspaso.hpp"

namespace quorrel::kernel {
namespace {

using namespace std::chrono_literals;

constexpr const char* CASO = "sdl";

Informe informe(CASO);
void info(const std::string& t) { informe.info(t); }
void fallo(const std::string& t) { informe.fallo(t); }

// The pass-through with the aim shaping of the chain case (so that the game must read what the
// engine gave, not what the stand-in sent); the game owns the lightbar.
constexpr const char* AJUSTES = R"({
  "baja_latencia": true, "rapid_fire": false, "luz_rapid_fire": false, "luz_duenio": "juego",
  "triggers": {}, "aim_moldeado": true, "aim_zona_muerta": 0.1, "aim_expo": 0.6,
  "aim_anti_zona_muerta": 0.05
})";

// The stand-in's current state sent at 500 reports a second, motion and touch included.
class Emisor {
 public:
  explicit Emisor(std::shared_ptr<MandoEdge> mando) : _mando(std::move(mando)) {
    _hilo = std::thread([this] {
      const auto cal = calibracion_edge();
      auto plazo = Reloj::now();
      for (std::uint8_t n = 0; !_parar.load(); ++n) {
        PadState s;
        {
          std::lock_guard lock(_m);
          s = _estado;
        }
        s.seq = n;
        s.movimiento.marca_us = static_cast<std::uint32_t>(n) * 2000u;
        _mando->enviar(reporte_dualsense(s, cal));
        plazo += 2ms;
        const auto ahora = Reloj::now();
        if (plazo < ahora) plazo = ahora;
        std::this_thread::sleep_until(plazo);
      }
    });
  }
  ~Emisor() {
    _parar = true;
    _hilo.join();
  }
  void poner(const PadState& s) {
    std::lock_guard lock(_m);
    _estado = s;
  }

 private:
  std::shared_ptr<MandoEdge> _mando;
  std::mutex _m;
  PadState _estado;
  std::atomic<bool> _parar{false};
  std::thread _hilo;
};

// The game: quorrel-juego-sdl with SDL's environment for one path, spoken to line by line.
class Juego {
 public:
  Juego(const std::vector<std::pair<std::string, std::string>>& entorno, const std::string& registro) {
    int entrada[2], salida[2];
    if (::pipe2(entrada, O_CLOEXEC) != 0 || ::pipe2(salida, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    _pid = ::fork();
    if (_pid == 0) {
      ::dup2(entrada[0], 0);
      ::dup2(salida[1], 1);
      const int fd = ::open(registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) ::dup2(fd, 2);
      for (const auto& [k, v] : entorno) ::setenv(k.c_str(), v.c_str(), 1);
      ::setenv("SDL_LOGGING", "*=debug", 1);  // SDL's own account of its drivers, to the log
      char ids[2][8];
      std::snprintf(ids[0], sizeof ids[0], "%04x", SONY_VID);
      std::snprintf(ids[1], sizeof ids[1], "%04x", PID_DUALSHOCK4_V1);
      const std::string programa = std::string(BIN) + "/quorrel-juego-sdl";
      ::execl(programa.c_str(), programa.c_str(), ids[0], ids[1], "20", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(entrada[0]);
    ::close(salida[1]);
    _escribir = entrada[1];
    _leer = salida[0];
  }
  ~Juego() {
    decir("fin");
    ::close(_escribir);
    int st = 0;
    if (!esperar_que([&] { return ::waitpid(_pid, &st, WNOHANG) == _pid; }, 3s)) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, &st, 0);
    }
    ::close(_leer);
  }
  Juego(const Juego&) = delete;
  Juego& operator=(const Juego&) = delete;

  void decir(const std::string& orden) {
    const std::string l = orden + "\n";
    [[maybe_unused]] const ssize_t n = ::write(_escribir, l.data(), l.size());
  }
  // The next line the game prints; nothing when `plazo` runs out or the game ended.
  std::optional<std::string> linea(std::chrono::milliseconds plazo) {
    const auto fin = Reloj::now() + plazo;
    for (;;) {
      if (const auto p = _pendiente.find('\n'); p != std::string::npos) {
        std::string l = _pendiente.substr(0, p);
        _pendiente.erase(0, p + 1);
        return l;
      }
      const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Reloj::now());
      if (falta.count() <= 0) return std::nullopt;
      pollfd p{_leer, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(falta.count())) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(_leer, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      _pendiente.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::optional<std::string> pedir(const std::string& orden) {
    decir(orden);
    return linea(3s);
  }

 private:
  pid_t _pid = -1;
  int _escribir = -1, _leer = -1;
  std::string _pendiente;
};

// What a game reads through SDL's game controller interface.
struct LecturaSdl {
  std::set<std::string> botones;
  std::array<int, 6> ejes{};  // leftx lefty rightx righty lefttrigger righttrigger
};

std::optional<LecturaSdl> leer_estado(const std::string& l) {
  if (l.rfind("E", 0) != 0) return std::nullopt;
  LecturaSdl r;
  std::istringstream s(l.substr(1));
  for (std::string b; s >> b && b != "|";) r.botones.insert(b);
  for (int& e : r.ejes) {
    if (!(s >> e)) return std::nullopt;
  }
  return r;
}

std::string texto(const LecturaSdl& l) {
  std::string t;
  for (const auto& b : l.botones) t += b + " ";
  t += "|";
  for (int e : l.ejes) t += " " + std::to_string(e);
  return t;
}

// SDL's button for each button of the virtual pad's report. The touchpad click is SDL's only
// where its own driver reads the pad: the kernel puts it on the touchpad's node, not the gamepad's.
struct BotonSdl {
  BotonDs4 boton;
  const char* nombre;
};
constexpr BotonSdl BOTONES_SDL[] = {
    {BotonDs4::DS4_BUTTON_CROSS, "a"},           {BotonDs4::DS4_BUTTON_CIRCLE, "b"},
    {BotonDs4::DS4_BUTTON_SQUARE, "x"},          {BotonDs4::DS4_BUTTON_TRIANGLE, "y"},
    {BotonDs4::DS4_BUTTON_SHOULDER_LEFT, "leftshoulder"},
    {BotonDs4::DS4_BUTTON_SHOULDER_RIGHT, "rightshoulder"},
    {BotonDs4::DS4_BUTTON_THUMB_LEFT, "leftstick"}, {BotonDs4::DS4_BUTTON_THUMB_RIGHT, "rightstick"},
    {BotonDs4::DS4_BUTTON_OPTIONS, "start"},     {BotonDs4::DS4_BUTTON_SHARE, "back"},
};

// The virtual pad's report byte as SDL's full-range axis (0 -> -32768, 255 -> 32767), and as
// its trigger (0 -> 0, 255 -> 32767).
int eje_sdl(int b) { return b * 257 - 32768; }
int gatillo_sdl(int b) { return b * 257 * 32767 / 65535; }
// One step of the report byte is 257 of SDL's: each path rounds on its own.
constexpr int TOL_EJE = 260;

LecturaSdl esperado_de(const PadState& salida_motor, bool driver_propio) {
  VirtualPad v(std::make_shared<plataforma::BusDs4Simulado>());
  v.connect();
  v.apply(salida_motor);
  const auto r = v.report();
  LecturaSdl e;
  e.ejes = {eje_sdl(r.bThumbLX), eje_sdl(r.bThumbLY), eje_sdl(r.bThumbRX), eje_sdl(r.bThumbRY),
            gatillo_sdl(r.bTriggerL), gatillo_sdl(r.bTriggerR)};
  for (const auto& b : BOTONES_SDL) {
    if (r.tiene(b.boton)) e.botones.insert(b.nombre);
  }
  if (r.tiene(EspecialDs4::DS4_SPECIAL_BUTTON_PS)) e.botones.insert("guide");
  if (driver_propio && r.tiene(EspecialDs4::DS4_SPECIAL_BUTTON_TOUCHPAD)) e.botones.insert("touchpad");
  using C = CrucetaDs4;
  const C c = r.cruceta;
  if (c == C::DS4_BUTTON_DPAD_NORTH || c == C::DS4_BUTTON_DPAD_NORTHEAST || c == C::DS4_BUTTON_DPAD_NORTHWEST) e.botones.insert("dpup");
  if (c == C::DS4_BUTTON_DPAD_SOUTH || c == C::DS4_BUTTON_DPAD_SOUTHEAST || c == C::DS4_BUTTON_DPAD_SOUTHWEST) e.botones.insert("dpdown");
  if (c == C::DS4_BUTTON_DPAD_WEST || c == C::DS4_BUTTON_DPAD_NORTHWEST || c == C::DS4_BUTTON_DPAD_SOUTHWEST) e.botones.insert("dpleft");
  if (c == C::DS4_BUTTON_DPAD_EAST || c == C::DS4_BUTTON_DPAD_NORTHEAST || c == C::DS4_BUTTON_DPAD_SOUTHEAST) e.botones.insert("dpright");
  return e;
}

bool coincide(const LecturaSdl& leido, const LecturaSdl& esperado) {
  if (leido.botones != esperado.botones) return false;
  for (std::size_t i = 0; i < leido.ejes.size(); ++i) {
    if (std::abs(leido.ejes[i] - esperado.ejes[i]) > TOL_EJE) return false;
  }
  return true;
}

struct Paso {
  std::string nombre;
  PadState s;
};

// The chain case's stretches, then each stick, trigger, d-pad direction and button on its own.
std::vector<Paso> pasos() {
  std::vector<Paso> v = {
      {"rest", {}},
      {"aim stick half right and up", estado({}, 0, 0, 0.5, 0.3)},
      {"aim stick far left, move stick right", estado({}, 0.4, 0, -0.9, -0.2)},
      {"R2 held", estado({Boton::R2}, 0, 0, 0, 0, 0, 1.0)},
      {"R1 held", estado({Boton::R1})},
      {"buttons, d-pad and L2", estado({Boton::SQUARE, Boton::L1, Boton::DPAD_UP, Boton::DPAD_LEFT}, 0, 0, 0, 0, 0.7)},
      {"cross with mute and a function button", estado({Boton::CROSS, Boton::MUTE, Boton::FN_RIGHT})},
      {"lx +1", estado({}, 1.0)},
      {"lx -1", estado({}, -1.0)},
      {"ly +1 (up)", estado({}, 0, 1.0)},
      {"ly -1", estado({}, 0, -1.0)},
      {"rx +1", estado({}, 0, 0, 1.0)},
      {"rx -1", estado({}, 0, 0, -1.0)},
      {"ry +1 (up)", estado({}, 0, 0, 0, 1.0)},
      {"ry -1", estado({}, 0, 0, 0, -1.0)},
      {"l2 half", estado({}, 0, 0, 0, 0, 0.5)},
      {"r2 half", estado({}, 0, 0, 0, 0, 0, 0.5)},
      {"l2 and r2 full", estado({}, 0, 0, 0, 0, 1.0, 1.0)},
      {"up right", estado({Boton::DPAD_UP, Boton::DPAD_RIGHT})},
      {"down", estado({Boton::DPAD_DOWN})},
      {"down left", estado({Boton::DPAD_DOWN, Boton::DPAD_LEFT})},
      {"right", estado({Boton::DPAD_RIGHT})},
  };
  for (Boton b : {Boton::CROSS, Boton::CIRCLE, Boton::SQUARE, Boton::TRIANGLE, Boton::L1, Boton::R1,
                  Boton::L2, Boton::CREATE, Boton::OPTIONS, Boton::L3, Boton::R3, Boton::PS, Boton::TOUCHPAD}) {
    v.push_back({std::string(nombre_boton(b)), estado({b})});
  }
  PadState todo = estado({}, 0.25, -0.5, -0.75, 1.0, 0.2, 0.9);
  for (Boton b : {Boton::CROSS, Boton::CIRCLE, Boton::SQUARE, Boton::TRIANGLE, Boton::L1, Boton::R1,
                  Boton::L2, Boton::R2, Boton::CREATE, Boton::OPTIONS, Boton::L3, Boton::R3, Boton::PS,
                  Boton::TOUCHPAD, Boton::DPAD_UP}) {
    todo.buttons.poner(b);
  }
  v.push_back({"every button with the sticks and triggers", todo});
  return v;
}

// What the engine gives for each step, as the replay tool says: one report each, a second apart.
std::vector<PadState> oraculo(const std::vector<Paso>& ps) {
  const std::string sesion = "/tmp/sdl/sesion.jsonl", salida = "/tmp/sdl/sesion.out";
  {
    std::ofstream f(sesion, std::ios::trunc);
    const auto cal = calibracion_edge();
    for (std::size_t i = 0; i < ps.size(); ++i) {
      PadState s = ps[i].s;
      s.seq = static_cast<int>(i);
      f << "{\"t\": " << i << ", \"reporte\": \"" << hex_de(reporte_dualsense(s, cal)) << "\"}\n";
    }
  }
  const std::string orden = std::string(BIN) + "/quorrel-sim --ajustes /tmp/sdl/ajustes.json --macros /tmp/sdl/macros.json < " +
                            sesion + " > " + salida + " 2>/tmp/sdl/sesion.err";
  if (std::system(orden.c_str()) != 0) {
    fallo("quorrel-sim failed: " + ultimas_lineas("/tmp/sdl/sesion.err", 3));
    return {};
  }
  std::vector<PadState> v;
  std::ifstream f(salida);
  for (std::string l; std::getline(f, l);) {
    const Json j = Json::parse(l, nullptr, false);
    if (j.is_discarded() || !j.contains("lx")) continue;
    v.push_back(estado_de_salida(j));
  }
  if (v.size() != ps.size()) {
    fallo("quorrel-sim gave " + std::to_string(v.size()) + " states for " + std::to_string(ps.size()) + " reports");
    return {};
  }
  return v;
}

// The latest output report 0x02 the stand-in received.
std::optional<std::vector<std::uint8_t>> ultima_salida(const MandoEdge& mando) {
  const auto salidas = mando.salidas();
  for (auto it = salidas.rbegin(); it != salidas.rend(); ++it) {
    if (it->size() == DS_SALIDA_USB_LEN && (*it)[0] == DS_SALIDA_USB_ID) return *it;
  }
  return std::nullopt;
}

// The DualSense's output report: the light, right motor at byte 3, the heavy, left one at byte 4.
bool motores(const MandoEdge& mando, int fuerte, int debil) {
  const auto s = ultima_salida(mando);
  return s && (*s)[4] == fuerte && (*s)[3] == debil;
}

bool luz(const MandoEdge& mando, int r, int g, int b) {
  for (const auto& s : mando.salidas()) {
    if (s.size() == DS_SALIDA_USB_LEN && s[0] == DS_SALIDA_USB_ID && (s[2] & 0x04) && s[45] == r &&
        s[46] == g && s[47] == b) {
      return true;
    }
  }
  return false;
}

// Gyro and accelerometer through SDL's own driver: rad/s and m/s², from the calibration it read
// from the virtual pad. Touch as a fraction of the pad; SDL divides the height by 920, not 942.
constexpr double PI = 3.14159265358979323846, GRAVEDAD = 9.80665;
constexpr double TOL_GIRO_RAD = 0.2 * PI / 180.0, TOL_ACEL_MS2 = 0.002 * GRAVEDAD;
constexpr double TOL_TACTIL_X = 0.002, TOL_TACTIL_Y = 0.03;

void comprobar_sensores(Juego& juego, Emisor& emisor, const std::string& via) {
  const auto s = juego.pedir("sensores");
  info(via + ": sensors (gyro, accelerometer, enabling): " + s.value_or("no answer"));
  if (!s || *s != "S 1 1 0") {
    fallo(via + ": SDL's own driver offers no gyro and accelerometer: " + s.value_or("no answer"));
    return;
  }
  PadState p;
  p.movimiento = {.giro_x = 100.0f, .giro_y = -250.5f, .giro_z = 30.25f,
                  .acel_x = 0.5f, .acel_y = -1.0f, .acel_z = 0.25f};
  p.movimiento.presente = true;
  p.tactil[0] = {true, 5, 0.25f, 0.75f};
  p.tactil[1] = {true, 6, 0.9f, 0.1f};
  emisor.poner(p);
  std::this_thread::sleep_for(400ms);
  const auto m = juego.pedir("movimiento");
  double v[6] = {};
  if (!m || std::sscanf(m->c_str(), "M %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
    fallo(via + ": no motion from SDL: " + m.value_or("no answer"));
  } else {
    const float fis[6] = {p.movimiento.giro_x, p.movimiento.giro_y, p.movimiento.giro_z,
                          p.movimiento.acel_x, p.movimiento.acel_y, p.movimiento.acel_z};
    for (int i = 0; i < 6; ++i) {
      const double esperado = i < 3 ? fis[i] * PI / 180.0 : fis[i] * GRAVEDAD;
      if (std::abs(v[i] - esperado) > (i < 3 ? TOL_GIRO_RAD : TOL_ACEL_MS2)) {
        fallo(via + ": motion axis " + std::to_string(i) + ": SDL reads " + std::to_string(v[i]) + " for " +
              std::to_string(esperado));
      }
    }
  }
  const auto t = juego.pedir("tactil");
  int pads = 0, abajo[2] = {};
  double x[2] = {}, y[2] = {};
  if (!t || std::sscanf(t->c_str(), "T %d %d %lf %lf %d %lf %lf", &pads, &abajo[0], &x[0], &y[0], &abajo[1], &x[1], &y[1]) != 7) {
    fallo(via + ": SDL gives no two touch fingers: " + t.value_or("no answer"));
  } else {
    for (int k = 0; k < 2; ++k) {
      const double ex = std::lround(p.tactil[k].x * (DS4_TACTIL_ANCHO - 1)) / static_cast<double>(DS4_TACTIL_ANCHO);
      const double ey = std::lround(p.tactil[k].y * (DS4_TACTIL_ALTO - 1)) / 920.0;
      if (!abajo[k] || std::abs(x[k] - ex) > TOL_TACTIL_X || std::abs(y[k] - std::min(ey, 1.0)) > TOL_TACTIL_Y) {
        fallo(via + ": touch " + std::to_string(k) + ": SDL reads " + *t);
      }
    }
  }
  emisor.poner({});
}

// One run of the game through one of SDL's paths.
void jugar(const std::string& via, const std::vector<std::pair<std::string, std::string>>& entorno,
           MandoEdge& mando, Emisor& emisor, const std::vector<Paso>& ps, const std::vector<PadState>& motor) {
  const std::string registro = "/tmp/sdl/juego-" + via + ".log";
  const int fallos_antes = informe.fallos();
  Juego juego(entorno, registro);
  // SDL's own account of what it did, when something went wrong.
  struct AlFinal {
    const std::string& registro;
    int antes;
    ~AlFinal() {
      if (informe.fallos() > antes) info("SDL's log: " + ultimas_lineas(registro, 6));
    }
  } al_final{registro, fallos_antes};
  const auto pad = juego.linea(25s);
  const auto nombre = juego.linea(1s);
  const auto hid = juego.linea(1s);
  if (!pad || pad->rfind("PAD ", 0) != 0) {
    fallo(via + ": SDL does not offer the virtual pad as a game controller: " + pad.value_or("no answer") +
          " / " + ultimas_lineas(registro, 4));
    return;
  }
  info(via + ": " + *pad + " / " + nombre.value_or("") + " / " + hid.value_or(""));
  std::istringstream campos(pad->substr(4));
  std::string tipo, ruta;
  campos >> tipo >> ruta;
  const bool propio = ruta.rfind("/dev/hidraw", 0) == 0;
  info(via + ": SDL reads the pad " + (propio ? "with its own PS4 driver on " : "through the kernel's event node ") + ruta);
  if (tipo != "PS4") fallo(via + ": SDL gives the virtual pad the type " + tipo);
  if (!nombre || nombre->find("PS4") == std::string::npos) fallo(via + ": SDL names the pad " + nombre.value_or("nothing"));
  if (!propio && ruta.rfind("/dev/input/event", 0) != 0) fallo(via + ": SDL reads the pad from " + ruta);

  for (std::size_t i = 0; i < ps.size() && i < motor.size(); ++i) {
    const auto esperado = esperado_de(motor[i], propio);
    emisor.poner(ps[i].s);
    std::optional<LecturaSdl> leido;
    const auto fin = Reloj::now() + 3s;
    while (Reloj::now() < fin) {
      const auto l = juego.pedir("estado");
      if (!l) break;
      leido = leer_estado(*l);
      if (leido && coincide(*leido, esperado)) break;
      std::this_thread::sleep_for(10ms);
    }
    if (!leido || !coincide(*leido, esperado)) {
      fallo(via + ": " + ps[i].nombre + ": expected " + texto(esperado) + ", SDL reads " +
            (leido ? texto(*leido) : std::string("nothing")));
    }
  }
  emisor.poner({});

  // The game's rumble: SDL's magnitudes, top byte each, on the stand-in's motors.
  const auto r = juego.pedir("vibrar 49152 16384");
  if (r != "R 0") fallo(via + ": SDL refused the rumble: " + r.value_or("no answer"));
  if (!esperar_que([&] { return motores(mando, 192, 64); }, 3s)) {
    const auto s = ultima_salida(mando);
    fallo(via + ": the stand-in never received output report 0x02 with the motors at 192/64" +
          (s ? ": the last has " + std::to_string((*s)[4]) + "/" + std::to_string((*s)[3]) : std::string()));
  }
  juego.pedir("vibrar 0 0");
  if (!esperar_que([&] { return motores(mando, 0, 0); }, 3s)) fallo(via + ": the motors did not stop with the game's rumble");

  if (!propio) {
    // The kernel's nodes give SDL no lightbar and, in this SDL, no sensors: said, not checked.
    info(via + ": lightbar " + juego.pedir("luz 10 200 30").value_or("no answer") + ", sensors " +
         juego.pedir("sensores").value_or("no answer"));
    return;
  }
  const auto l = juego.pedir("luz 10 200 30");
  if (l != "L 0") fallo(via + ": SDL refused the lightbar: " + l.value_or("no answer"));
  if (!esperar_que([&] { return luz(mando, 10, 200, 30); }, 3s)) {
    fallo(via + ": the game's lightbar (10, 200, 30) did not reach the stand-in");
  }
  comprobar_sensores(juego, emisor, via);
}

}  // namespace

bool caso_sdl() {
  informe = Informe(CASO);
  pid_t quorrel = -1;
  try {
    ::mkdir("/tmp/sdl", 0755);
    ::mkdir((std::string(BIN) + "/profiles").c_str(), 0755);
    for (const auto& carpeta : {std::string(BIN) + "/profiles", std::string("/tmp/sdl")}) {
      escribir_archivo(carpeta + "/ajustes.json", AJUSTES);
      escribir_archivo(carpeta + "/macros.json", "{}");
    }
    const auto ps = pasos();
    const auto motor = oraculo(ps);

    auto mando = std::make_shared<MandoEdge>(3);
    if (!esperar_dispositivo(EDGE_VID, EDGE_PID, NODOS_SONY, true, 15s)) {
      throw std::runtime_error("the stand-in got no driver, event node or hidraw node");
    }
    Emisor emisor(mando);
    const std::string registro = "/tmp/sdl/quorrel.log";
    quorrel = lanzar_quorrel({"--terminal"}, registro);
    const auto pad = esperar_dispositivo(SONY_VID, PID_DUALSHOCK4_V1, NODOS_SONY, true, 30s);
    if (!pad) throw std::runtime_error("quorrel plugged no virtual pad in: " + ultimas_lineas(registro, 5));
    std::string nodos = pad->id;
    for (const auto& e : pad->entradas) nodos += " [" + e.nombre + " " + e.evento + "]";
    for (const auto& h : pad->hidraw) nodos += " " + h;
    info("virtual " + nodos);

    // With no udev in the guest SDL finds devices by scanning /dev itself; it still loads
    // libudev to read a hidraw node's parents.
    const std::vector<std::pair<std::string, std::string>> sin_udev = {
        {"SDL_JOYSTICK_DISABLE_UDEV", "1"}, {"SDL_HIDAPI_JOYSTICK_DISABLE_UDEV", "1"}};
    auto con = [&](std::vector<std::pair<std::string, std::string>> v) {
      v.insert(v.end(), sin_udev.begin(), sin_udev.end());
      return v;
    };
    jugar("hidapi", con({{"SDL_JOYSTICK_HIDAPI", "1"}, {"SDL_JOYSTICK_HIDAPI_PS4", "1"}}), *mando, emisor, ps, motor);
    jugar("evdev", con({{"SDL_JOYSTICK_HIDAPI", "0"}}), *mando, emisor, ps, motor);

    const int salida = parar_proceso(quorrel, 10s);
    quorrel = -1;
    if (salida != 0) fallo("quorrel ended with " + std::to_string(salida) + ": " + ultimas_lineas(registro, 5));
  } catch (const std::exception& e) {
    fallo(std::string("error: ") + e.what());
  }
  if (quorrel > 0) parar_proceso(quorrel, 10s);
  return informe.cerrar();
}

}  // namespace quorrel::kernel
