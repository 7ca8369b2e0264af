#pragma once
// The virtual bus that presents a DualShock 4 to games: a target holds one report, which the
// virtual controller edits in place and submits; creating a target plugs the controller in and
// releasing it unplugs it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "mando/sony_dualshock4.hpp"

namespace quorrel::plataforma {

// The held report and its flags belong to the DualShock 4's family.
using quorrel::BotonDs4;
using quorrel::CrucetaDs4;
using quorrel::EspecialDs4;
using quorrel::ReporteDs4;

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
  // Motion, touch and battery (`sensores_ds4` of a state).
  void poner_sensores(const quorrel::SensoresDs4& s) { _reporte.sensores = s; }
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

// The game's output reports to the virtual controller (report id first, as the bus got them),
// handed over on the bus's own thread as they arrive. It must return quickly and never throw.
using ReceptorSalidaDs4 = std::function<void(std::span<const std::uint8_t>)>;

// What a new virtual controller is plugged in with.
struct OpcionesObjetivoDs4 {
  // Where the game's output reports go (rumble, lightbar); empty drops them.
  ReceptorSalidaDs4 al_recibir_salida;
  // The reply to the calibration feature request (report 0x02, id first); empty answers with
  // the family's fixed calibration.
  std::vector<std::uint8_t> calibracion;
};

class BusDs4 {
 public:
  virtual ~BusDs4() = default;
  // Connects to the bus and plugs a new virtual DualShock 4 in. Throws std::runtime_error whose
  // message is the bus's own error text when the bus is missing or refuses.
  virtual std::unique_ptr<ObjetivoDs4> crear_objetivo(const OpcionesObjetivoDs4& opciones) = 0;
  std::unique_ptr<ObjetivoDs4> crear_objetivo() { return crear_objetivo(OpcionesObjetivoDs4{}); }
};

}  // namespace quorrel::plataforma
