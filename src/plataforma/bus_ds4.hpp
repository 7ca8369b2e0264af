#pragma once
// The virtual bus that presents a DualShock 4 to games: a target holds one report, which the
// virtual controller edits in place and submits; creating a target plugs the controller in and
// releasing it unplugs it.

#include <cstdint>
#include <memory>

namespace quorrel::plataforma {

// Button flags of the held report. The values are this program's own; each implementation of
// the bus maps them onto its wire format.
enum class BotonDs4 : std::uint16_t {
  DS4_BUTTON_CROSS = 1u << 0,
  DS4_BUTTON_CIRCLE = 1u << 1,
  DS4_BUTTON_SQUARE = 1u << 2,
  DS4_BUTTON_TRIANGLE = 1u << 3,
  DS4_BUTTON_SHOULDER_LEFT = 1u << 4,
  DS4_BUTTON_SHOULDER_RIGHT = 1u << 5,
  DS4_BUTTON_TRIGGER_LEFT = 1u << 6,
  DS4_BUTTON_TRIGGER_RIGHT = 1u << 7,
  DS4_BUTTON_THUMB_LEFT = 1u << 8,
  DS4_BUTTON_THUMB_RIGHT = 1u << 9,
  DS4_BUTTON_OPTIONS = 1u << 10,
  DS4_BUTTON_SHARE = 1u << 11,
};

enum class EspecialDs4 : std::uint8_t {
  DS4_SPECIAL_BUTTON_PS = 1u << 0,
  DS4_SPECIAL_BUTTON_TOUCHPAD = 1u << 1,
};

// D-pad direction; rest is a position of its own, never "no bits".
enum class CrucetaDs4 : std::uint8_t {
  DS4_BUTTON_DPAD_NONE,
  DS4_BUTTON_DPAD_NORTH,
  DS4_BUTTON_DPAD_NORTHEAST,
  DS4_BUTTON_DPAD_EAST,
  DS4_BUTTON_DPAD_SOUTHEAST,
  DS4_BUTTON_DPAD_SOUTH,
  DS4_BUTTON_DPAD_SOUTHWEST,
  DS4_BUTTON_DPAD_WEST,
  DS4_BUTTON_DPAD_NORTHWEST,
};

// The report a target holds. Default-built it is the neutral report: sticks centred (128),
// triggers released, no button, d-pad at rest.
struct ReporteDs4 {
  std::uint8_t bThumbLX = 128;
  std::uint8_t bThumbLY = 128;
  std::uint8_t bThumbRX = 128;
  std::uint8_t bThumbRY = 128;
  std::uint8_t bTriggerL = 0;
  std::uint8_t bTriggerR = 0;
  std::uint16_t botones = 0;    // BotonDs4 flags
  std::uint8_t especiales = 0;  // EspecialDs4 flags
  CrucetaDs4 cruceta = CrucetaDs4::DS4_BUTTON_DPAD_NONE;

  bool tiene(BotonDs4 b) const { return (botones & static_cast<std::uint16_t>(b)) != 0; }
  bool tiene(EspecialDs4 e) const { return (especiales & static_cast<std::uint8_t>(e)) != 0; }
  bool operator==(const ReporteDs4&) const = default;
};

// One plugged-in virtual DualShock 4. Editing the held report touches nothing outside this
// object; only `enviar` reaches the bus. Destroying a target that was not released releases it.
class ObjetivoDs4 {
 public:
  virtual ~ObjetivoDs4() = default;
  ObjetivoDs4(const ObjetivoDs4&) = delete;
  ObjetivoDs4& operator=(const ObjetivoDs4&) = delete;

  void reiniciar() { _reporte = ReporteDs4{}; }
  void pulsar(BotonDs4 b) { _reporte.botones |= static_cast<std::uint16_t>(b); }
  void pulsar_especial(EspecialDs4 e) { _reporte.especiales |= static_cast<std::uint8_t>(e); }
  void poner_cruceta(CrucetaDs4 c) { _reporte.cruceta = c; }
  void poner_bytes(std::uint8_t lx, std::uint8_t ly, std::uint8_t rx, std::uint8_t ry,
                   std::uint8_t gatillo_l, std::uint8_t gatillo_r) {
    _reporte.bThumbLX = lx;
    _reporte.bThumbLY = ly;
    _reporte.bThumbRX = rx;
    _reporte.bThumbRY = ry;
    _reporte.bTriggerL = gatillo_l;
    _reporte.bTriggerR = gatillo_r;
  }
  const ReporteDs4& reporte() const { return _reporte; }

  // Submits the held report to the bus. Throws std::runtime_error (or a subclass) on failure.
  virtual void enviar() = 0;
  // Unplugs the controller. Idempotent; throws on failure, after which the target is released
  // all the same.
  virtual void soltar() = 0;

 protected:
  ObjetivoDs4() = default;

 private:
  ReporteDs4 _reporte;
};

class BusDs4 {
 public:
  virtual ~BusDs4() = default;
  // Connects to the bus and plugs a new virtual DualShock 4 in. Throws std::runtime_error whose
  // message is the bus's own error text when the bus is missing or refuses.
  virtual std::unique_ptr<ObjetivoDs4> crear_objetivo() = 0;
};

// The process-wide bus that a virtual controller uses unless it is given one. The composition
// root chooses it once at start; until then it is the machine's real bus.
void usar_bus_ds4(std::shared_ptr<BusDs4> bus);
std::shared_ptr<BusDs4> bus_ds4_activo();

}  // namespace quorrel::plataforma
