#pragma once
// Joins the physical controller to the virtual one: a loop thread takes the latest physical
// state, passes it through an optional transform and applies it to the virtual DualShock 4 on a
// deadline schedule (500 Hz by default). In low-latency mode each physical report is passed and
// submitted on the reader thread that read it, without waking another thread, and a period
// without reports still gets its pass there. While the physical controller is missing the
// virtual one is unplugged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cadena/lector.hpp"
#include "ajustes/engine_config.hpp"
#include "mando/pad_state.hpp"
#include "cadena/virtual_pad.hpp"
#include "plataforma/bus_ds4.hpp"
#include "plataforma/hid.hpp"
#include "plataforma/temporizador.hpp"

namespace quorrel {

// What the player chose for the game's effects: how strong its rumble reaches the controller
// (1 as the game asks, 0 never), and whether its lightbar colour does.
struct PreferenciasEfectos {
  double escala_vibracion = 1.0;
  bool luz_del_juego = true;
  bool operator==(const PreferenciasEfectos&) const = default;
};

// The player's choice in the settings: `vibracion` percent, and the game's lightbar when
// `luz_duenio` is "juego" and the engine's own lightbar (`luz_rapid_fire`) is off.
PreferenciasEfectos preferencias_de(const EngineConfig& config);

// A motor level of the game scaled by `escala` (held to 0..1): rounded, halves to even.
std::uint8_t escalar_motor(std::uint8_t nivel, double escala);

class Passthrough {
 public:
  // Returns the state to send, or nothing to send the state it was given unchanged.
  using Transform = std::function<std::optional<PadState>(const PadState&)>;
  using AlAviso = std::function<void()>;
  using AlError = std::function<void(const std::string&)>;

  struct Opciones {
    int hz = 500;
    Transform transform;  // runs on the thread that passes (the reader thread in low-latency mode)
    AlAviso on_lost;      // the physical controller went away (reader thread; keep it short)
    AlAviso on_found;     // it came back (reader thread; keep it short)
    // A controller was opened: at start (caller's thread) and after each loss (reader thread).
    DualSenseReader::AlAbrir on_opened;
    bool baja_latencia = true;
    // A pass failed (transform, virtual controller): the error's text, on the thread that passed.
    // Told once per run of failures, and again when the text changes; keep it short.
    AlError on_error;
    std::shared_ptr<plataforma::Hid> hid;     // required
    std::shared_ptr<plataforma::BusDs4> bus;  // required
    double reintento_s = REINTENTO_S;         // the reader's wait between reopening attempts
    // The fine timer and the priority; nullptr: a machine with neither.
    std::shared_ptr<plataforma::Temporizador> temporizador;
    // Every state reaches the game this much later (a delay line, the rate unchanged): a fault
    // put in on purpose, so that a timing check of the whole chain can show that it catches a
    // slow chain. Zero in every normal run.
    std::chrono::milliseconds retraso_prueba{0};
    // Asked at each output report of the game (on the virtual bus's thread; keep it short);
    // empty: the defaults.
    std::function<PreferenciasEfectos()> preferencias_efectos;
    // Every raw report the reader reads, on the reader thread (a session recorder's tap).
    DualSenseReader::AlReporte on_reporte;
  };

  // Throws std::invalid_argument "hz tiene que ser positivo" when hz <= 0, and when the HID
  // backend or the bus is missing. Opens nothing.
  explicit Passthrough(Opciones opciones);
  Passthrough(const Passthrough&) = delete;
  Passthrough& operator=(const Passthrough&) = delete;
  ~Passthrough();  // stop(); errors are dropped here

  int hz() const;
  double periodo() const;  // seconds

  // Takes the fine timer (and in low-latency mode the high priority), starts the reader, plugs
  // the virtual controller in and starts the "passthrough" thread. Throws `PadNoEncontrado` or
  // `ViGEmNoDisponible` after giving back everything it took. Does nothing while running.
  void start();
  // Ends the loop thread (waiting up to 2.0 s), closes the reader, unplugs the virtual
  // controller, gives the timer and the priority back. Harmless when not running. Everything is
  // released even if a step fails; the first failure is then passed on.
  void stop();

  // {"enviados", "retrasos", "leidos", "pad_perdido", "pad_virtual", "timer_fino",
  //  "baja_latencia", "prioridad_alta", "prioridad"}, in this order. "prioridad" says what the
  //  reader and loop threads got and from whom ("tiempo real (RealtimeKit)", "alta
  //  (administrador)", "alta" for the process's class alone, "normal").
  Json stats() const;
  // Switches the mode; the loop obeys from its next pass. While running, switching on takes the
  // high priority if not held and switching off gives it back.
  void set_baja_latencia(bool on);
  bool baja_latencia() const;
  // The last state sent to the game, already transformed; absent before the first send and
  // after the virtual controller was unplugged.
  std::optional<PadState> last_state() const;

  // Failed passes since construction, and the text of the latest one.
  std::int64_t errores() const;
  std::optional<std::string> ultimo_error() const;

  DualSenseReader& reader();
  VirtualPad& pad();

 private:
  struct Nucleo;  // shared with the loop thread, which may outlive a bounded stop
  std::shared_ptr<Nucleo> _nucleo;
};

// What follows "parado: " on the last line of a terminal run, once the chain has stopped: how the
// run ended and its totals. The live flags of the counters (virtual pad plugged in, fine timer,
// priority) are all false by then and would read like failures, so this says instead whether
// passes failed, the controller was lost at the end, most passes were late ("con retrasos: N de
// M pasadas"), or nothing went wrong ("sin fallos").
std::string resumen_parada(const Passthrough& cadena);

// What a counter line of a terminal run says of the game's effects, so that a player without the
// panel sees rumble arrive: the motors' levels as the controller is told them, in percent
// ("vibración: fuerte 75 %, débil 0 %"), and, while the player leaves the lightbar to the game,
// its colour ("; barra de luz: la del juego (255, 0, 64)").
std::string texto_efectos(const EstadoEfectos& efectos, const PreferenciasEfectos& preferencias);

// Scoped use: starts on construction, stops on destruction. An error thrown while it is alive
// passes through untouched (a failed stop during that unwinding is dropped).
class PassthroughEnMarcha {
 public:
  explicit PassthroughEnMarcha(Passthrough& p) : _p(p), _excepciones(std::uncaught_exceptions()) {
    _p.start();
  }
  PassthroughEnMarcha(const PassthroughEnMarcha&) = delete;
  PassthroughEnMarcha& operator=(const PassthroughEnMarcha&) = delete;
  ~PassthroughEnMarcha() noexcept(false) {
    if (std::uncaught_exceptions() > _excepciones) {
      try {
        _p.stop();
      } catch (...) {
      }
    } else {
      _p.stop();
    }
  }
  Passthrough& passthrough() { return _p; }

 private:
  Passthrough& _p;
  int _excepciones;
};

}  // namespace quorrel
