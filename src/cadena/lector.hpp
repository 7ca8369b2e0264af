#pragma once
// Reading the physical Sony controller: discovery, the input report byte map, and the reader
// that owns the device, runs the "dualsense" thread, publishes the latest state, survives
// unplugging and writes the lightbar colour that other parts request.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ajustes/engine_config.hpp"
#include "mando/pad_state.hpp"
#include "plataforma/hid.hpp"

namespace quorrel {

inline constexpr std::uint16_t SONY_VID = 0x054C;
inline constexpr std::uint16_t PID_EDGE = 0x0DF2;
inline constexpr std::uint16_t PID_DUALSENSE = 0x0CE6;
inline constexpr std::uint16_t PID_DUALSHOCK4 = 0x09CC;
// The identity the virtual DualShock 4 presents; any device carrying it counts as virtual.
inline constexpr std::uint16_t PID_VIRTUAL_VIGEM = 0x05C4;

// Display names by product id.
inline const std::map<std::uint16_t, std::string_view> PRODUCTOS = {
    {PID_EDGE, "DualSense Edge"},
    {PID_DUALSENSE, "DualSense"},
    {PID_DUALSHOCK4, "DualShock 4"},
};

inline constexpr std::uint8_t USB_REPORT_ID = 1;
inline constexpr std::size_t USB_REPORT_LEN = 64;
inline constexpr std::uint8_t LUZ_REPORT_ID = 2;
inline constexpr std::size_t LUZ_REPORT_LEN = 48;
inline constexpr double REINTENTO_S = 1.0;
inline constexpr double SILENCIO_MAX_S = 2.0;
// Bytes the parser needs from the start of a report.
inline constexpr std::size_t REPORTE_MINIMO = 11;

// A lightbar colour.
struct ColorLuz {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const ColorLuz&) const = default;
};
inline constexpr ColorLuz APAGADA{0, 0, 0};

namespace dualsense_interno {
inline constexpr std::uint8_t LUZ_FLAG1_BARRA = 0x04;  // flag byte (offset 2): colour valid
inline constexpr std::size_t LUZ_OFFSET_FLAG1 = 2;
inline constexpr std::size_t LUZ_OFFSET_ROJO = 45;  // green at 46, blue at 47
}  // namespace dualsense_interno

// One bit of a button byte: (bit, button).
struct BitBoton {
  unsigned bit;
  Boton boton;
};
inline constexpr std::array<BitBoton, 4> BOTONES_BYTE_8 = {{
    {4, Boton::SQUARE}, {5, Boton::CROSS}, {6, Boton::CIRCLE}, {7, Boton::TRIANGLE},
}};
inline constexpr std::array<BitBoton, 8> BOTONES_BYTE_9 = {{
    {0, Boton::L1}, {1, Boton::R1}, {2, Boton::L2}, {3, Boton::R2},
    {4, Boton::CREATE}, {5, Boton::OPTIONS}, {6, Boton::L3}, {7, Boton::R3},
}};
inline constexpr std::array<BitBoton, 5> BOTONES_BYTE_10 = {{
    {0, Boton::PS}, {1, Boton::TOUCHPAD}, {2, Boton::MUTE}, {4, Boton::FN_LEFT}, {5, Boton::FN_RIGHT},
}};

// The d-pad names of each hat value 0..8 (8 = released); values 9..15 add nothing.
inline constexpr std::array<Botones, 9> CRUCETA = {
    Botones{Boton::DPAD_UP},
    Botones{Boton::DPAD_UP, Boton::DPAD_RIGHT},
    Botones{Boton::DPAD_RIGHT},
    Botones{Boton::DPAD_DOWN, Boton::DPAD_RIGHT},
    Botones{Boton::DPAD_DOWN},
    Botones{Boton::DPAD_DOWN, Boton::DPAD_LEFT},
    Botones{Boton::DPAD_LEFT},
    Botones{Boton::DPAD_UP, Boton::DPAD_LEFT},
    Botones{},
};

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

// Where a model keeps its controls in input report 0x01. The DualSense and the Edge share one
// layout; a DualShock 4 keeps the face buttons and the hat at byte 5 and its trigger travel at
// bytes 8 and 9, and has no mute or function buttons.
enum class Disposicion { dualsense, dualshock4 };

// The layout of a Sony product: the DualShock 4's for 0x09CC, the DualSense's for any other.
Disposicion disposicion_de(std::uint16_t product_id);

// Parses one USB input report (0x01). Throws `ReporteInvalido`; never allocates on success.
PadState parse_report(std::span<const std::uint8_t> datos,
                      Disposicion disposicion = Disposicion::dualsense);

// The physical Sony controllers present, best first (Edge, DualSense, any other Sony product;
// equal ones in enumeration order). Virtual pads are left out.
std::vector<plataforma::InfoHid> buscar_mandos();
std::vector<plataforma::InfoHid> buscar_mandos(plataforma::Hid& hid);

// The Sony devices with the virtual pad's identity.
std::vector<plataforma::InfoHid> mandos_virtuales();
std::vector<plataforma::InfoHid> mandos_virtuales(plataforma::Hid& hid);

// Whether `ahora` differs enough from `antes` to be worth a callback: `antes` absent, other
// buttons, or any axis or trigger apart by strictly more than `umbral`.
bool _cambio_relevante(const std::optional<PadState>& antes, const PadState& ahora,
                       double umbral = 0.004);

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

  struct Opciones {
    AlEstado on_state{};  // on a relevant change only, on the reader thread
    AlAviso on_lost{};    // once each time the controller goes away, on the reader thread
    AlAviso on_found{};   // once each time it is reopened after a loss, on the reader thread
    int timeout_ms = 200;
    std::shared_ptr<plataforma::Hid> hid{};  // nullptr: the process-wide backend, taken at build time
  };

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
  // stop(), then closes and forgets the handle.
  void close();

  PadState state() const;
  std::optional<plataforma::InfoHid> info() const;
  std::string nombre() const;
  EstadisticasLector stats() const;
  // Waits up to `timeout_s` for a new report; true if one arrived (also one published since the
  // previous call). Clears the event. Meant for one consumer.
  bool esperar_reporte(double timeout_s);
  // Requests a lightbar colour (truncated toward zero, clamped to 0..255). Never touches the device.
  void pedir_luz(double r, double g, double b);
  // The colour last written successfully since the last (re)open.
  std::optional<ColorLuz> luz() const;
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
