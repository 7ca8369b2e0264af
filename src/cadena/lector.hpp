#pragma once
// Reading the physical Sony controller: discovery, the input report (read by the family of the
// opened model, mando/familias.hpp), and the reader that owns the device, runs the "dualsense"
// thread, publishes the latest state, survives unplugging and writes what other parts ask of the
// controller (the lightbar colour) on its "dualsense-sal" thread as soon as it changes, so that
// a write never waits for the next input report and a slow write never delays a read.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ajustes/engine_config.hpp"
#include "mando/efectos.hpp"
#include "mando/familias.hpp"
#include "mando/pad_state.hpp"
#include "plataforma/hid.hpp"

namespace quorrel {

// The identity the virtual DualShock 4 presents; any device carrying it counts as virtual.
inline constexpr std::uint16_t PID_VIRTUAL_VIGEM = PID_DUALSHOCK4_V1;

inline constexpr double REINTENTO_S = 1.0;
inline constexpr double SILENCIO_MAX_S = 2.0;

// A report that is too short or carries another report id.
class ReporteInvalido : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No usable controller; the message is shown to the user unchanged.
class PadNoEncontrado : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one USB input report (0x01). Throws `ReporteInvalido`; never allocates on success.
PadState parse_report(std::span<const std::uint8_t> datos,
                      Disposicion disposicion = Disposicion::dualsense);

// The physical Sony controllers present, best first (Edge, DualSense, any other Sony product;
// equal ones in enumeration order). Virtual pads are left out.
std::vector<plataforma::InfoHid> buscar_mandos(plataforma::Hid& hid);

// The Sony devices with the virtual pad's identity.
std::vector<plataforma::InfoHid> mandos_virtuales(plataforma::Hid& hid);

namespace lector_interno {
// Whether `ahora` differs enough from `antes` to be worth a callback: `antes` absent, other
// buttons, or any axis or trigger apart by strictly more than `umbral`.
bool _cambio_relevante(const std::optional<PadState>& antes, const PadState& ahora,
                       double umbral = 0.004);
}  // namespace lector_interno

// The display name for a product id: the `PRODUCTOS` name, else "mando Sony 0x....".
std::string nombre_producto(std::uint16_t product_id);

struct EstadisticasLector {
  std::int64_t reportes = 0;  // reports parsed
  std::int64_t errores = 0;   // reports rejected
  Json a_json() const;        // {"reportes": ..., "errores": ...}
  bool operator==(const EstadisticasLector&) const = default;
};

// Reads the controller on its own thread. Only that thread touches the device once started;
// every other member may be called from any thread.
class DualSenseReader {
 public:
  using AlEstado = std::function<void(const PadState&)>;
  using AlAviso = std::function<void()>;
  using AlAbrir = std::function<void(const plataforma::InfoHid&)>;
  // A raw input report that parsed, with the state it gave, before that state is published.
  using AlReporte = std::function<void(std::span<const std::uint8_t>, const PadState&)>;

  struct Opciones {
    AlEstado on_state{};  // on a relevant change only, on the reader thread
    AlAviso on_lost{};    // once each time the controller goes away, on the reader thread
    AlAviso on_found{};   // once each time it is reopened after a loss, on the reader thread
    int timeout_ms = 200;
    std::shared_ptr<plataforma::Hid> hid{};  // required
    // Seconds between attempts to reopen a lost controller (tests of many re-plugs shorten it).
    double reintento_s = REINTENTO_S;
    // A controller was opened (the first time, and each reopening after a loss), on the thread
    // that opened it: the reader's own once it runs. Keep it short.
    AlAbrir on_opened{};
    // On each of the reader's two threads (reading and output) as it starts and as it ends
    // (their scheduling is set there).
    AlAviso al_empezar_hilo{};
    AlAviso al_acabar_hilo{};
    // Every report that parsed, on the reader thread, right after it was published: whoever
    // passes the state on does it here without a second thread's wake-up.
    AlEstado al_reporte{};
    // A read that timed out (nothing arrived within the read time-out), on the reader thread.
    AlAviso al_plazo{};
    // Every report read, on the reader thread (a session recorder's tap); keep it short.
    AlReporte on_reporte{};
  };

  // Throws std::invalid_argument without a HID backend.
  explicit DualSenseReader(Opciones opciones);
  explicit DualSenseReader(AlEstado on_state = {}, AlAviso on_lost = {}, AlAviso on_found = {},
                           int timeout_ms = 200, std::shared_ptr<plataforma::Hid> hid = nullptr);
  DualSenseReader(const DualSenseReader&) = delete;
  DualSenseReader& operator=(const DualSenseReader&) = delete;
  ~DualSenseReader();  // close()

  // Opens the best controller present (closing any handle held). Throws `PadNoEncontrado`.
  plataforma::InfoHid open();
  // Opens first if no handle is held; starts the "dualsense" thread unless it is alive.
  void start();
  // Asks the thread to end and waits up to `timeout_s` for it, then forgets it.
  void stop(double timeout_s = 2.0);
  // stop(), then stops the motors if they may be running, closes and forgets the handle.
  void close();

  PadState state() const;
  std::optional<plataforma::InfoHid> info() const;
  std::string nombre() const;
  EstadisticasLector stats() const;
  // Waits up to `timeout_s` for a new report; true if one arrived (also one published since the
  // previous call). Clears the event. Meant for one consumer.
  bool esperar_reporte(double timeout_s);
  // The read time-out from now on, in ms (at least 1); the run's first read after the current one
  // obeys it.
  void poner_plazo_lectura(int ms);
  // Requests a lightbar colour (truncated toward zero, clamped to 0..255). Never touches the
  // device on the calling thread: the output thread writes the whole effects state (the
  // family's output report for the transport) at once while the reader runs; a refused write
  // is tried again a moment later.
  void pedir_luz(double r, double g, double b);
  // Requests the motors' levels (0 stops them), written the same way. The motors are stopped
  // when the controller is lost (so that it does not shake when it comes back) and by close().
  void pedir_vibracion(std::uint8_t fuerte, std::uint8_t debil);
  // The effects asked for so far (motors stopped and lightbar off before any request).
  EstadoEfectos efectos() const;
  // The colour last written successfully since the last (re)open.
  std::optional<ColorLuz> luz() const;
  // Output writes the controller refused.
  std::int64_t luz_fallos() const;


 private:
  struct Nucleo;  // shared with the reader thread, which may outlive a bounded stop
  std::shared_ptr<Nucleo> _nucleo;
};

// Scoped use: opens on construction, closes on destruction. An error thrown while it is alive
// passes through untouched.
class LectorAbierto {
 public:
  explicit LectorAbierto(DualSenseReader& lector) : _lector(lector) { _lector.open(); }
  LectorAbierto(const LectorAbierto&) = delete;
  LectorAbierto& operator=(const LectorAbierto&) = delete;
  ~LectorAbierto() { _lector.close(); }
  DualSenseReader& lector() { return _lector; }

 private:
  DualSenseReader& _lector;
};

}  // namespace quorrel
