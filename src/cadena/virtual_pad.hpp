#pragma once
// The controller that games see: a virtual DualShock 4 whose report is made equal to a PadState
// (buttons, d-pad, both sticks, both analog triggers, motion, touch and battery) and submitted to
// the virtual bus; the game's output reports to it (rumble, lightbar) come back as one effects
// state.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "mando/efectos.hpp"
#include "mando/pad_state.hpp"
#include "plataforma/bus_ds4.hpp"

namespace quorrel {

// The virtual bus is missing, the controller cannot be created, or it is used unplugged.
// The message is shown to the user unchanged.
class ViGEmNoDisponible : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BotonADs4 {
  Boton boton;
  plataforma::BotonDs4 flag;
};
inline constexpr std::array<BotonADs4, 12> ACTION_TO_DS4 = {{
    {Boton::CROSS, plataforma::BotonDs4::DS4_BUTTON_CROSS},
    {Boton::CIRCLE, plataforma::BotonDs4::DS4_BUTTON_CIRCLE},
    {Boton::SQUARE, plataforma::BotonDs4::DS4_BUTTON_SQUARE},
    {Boton::TRIANGLE, plataforma::BotonDs4::DS4_BUTTON_TRIANGLE},
    {Boton::L1, plataforma::BotonDs4::DS4_BUTTON_SHOULDER_LEFT},
    {Boton::R1, plataforma::BotonDs4::DS4_BUTTON_SHOULDER_RIGHT},
    {Boton::L2, plataforma::BotonDs4::DS4_BUTTON_TRIGGER_LEFT},
    {Boton::R2, plataforma::BotonDs4::DS4_BUTTON_TRIGGER_RIGHT},
    {Boton::L3, plataforma::BotonDs4::DS4_BUTTON_THUMB_LEFT},
    {Boton::R3, plataforma::BotonDs4::DS4_BUTTON_THUMB_RIGHT},
    {Boton::OPTIONS, plataforma::BotonDs4::DS4_BUTTON_OPTIONS},
    {Boton::CREATE, plataforma::BotonDs4::DS4_BUTTON_SHARE},
}};

struct BotonAEspecial {
  Boton boton;
  plataforma::EspecialDs4 especial;
};
inline constexpr std::array<BotonAEspecial, 2> ACTION_TO_DS4_SPECIAL = {{
    {Boton::PS, plataforma::EspecialDs4::DS4_SPECIAL_BUTTON_PS},
    {Boton::TOUCHPAD, plataforma::EspecialDs4::DS4_SPECIAL_BUTTON_TOUCHPAD},
}};

// Buttons the DualShock 4 does not have: they never reach the game.
inline constexpr Botones SIN_EQUIVALENTE{Boton::MUTE, Boton::FN_LEFT, Boton::FN_RIGHT};

// The d-pad direction for the four directions held. Every combination outside the eight
// directions (nothing, up with down, left with right, three or four held) is the rest position.
plataforma::CrucetaDs4 direccion_cruceta(bool arriba, bool abajo, bool izquierda, bool derecha);
plataforma::CrucetaDs4 direccion_cruceta(Botones botones);

namespace virtual_pad_interno {
// Stick value (-1..1) to report byte: clamp(0, 255, round(128 + v * 127)), halves to even.
std::uint8_t _a_byte_eje(double v);
// Trigger travel (0..1) to report byte: clamp(0, 255, round(v * 255)), halves to even.
std::uint8_t _a_byte_gatillo(double v);
inline constexpr const char* NO_CONECTADO = "el mando virtual no esta conectado";
}  // namespace virtual_pad_interno

// No lock: the loop thread applies states; connecting and disconnecting come from the loop
// thread or from its owner, never at once. `connected` may be read from any thread.
class VirtualPad {
 public:
  // The game's effects: every output report it sends the plugged-in controller, read into one
  // state (what a report does not set keeps its value), on the bus's thread; and once more with
  // the motors stopped when the controller is unplugged. It must return quickly.
  using AlEfectos = std::function<void(const EstadoEfectos&)>;

  // Throws std::invalid_argument without a bus.
  explicit VirtualPad(std::shared_ptr<plataforma::BusDs4> bus, AlEfectos al_efectos = {});
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;
  // Unplugs a controller still plugged in (neutral reports first); errors are dropped here.
  ~VirtualPad();

  // Plugs the virtual controller in unless it already is. Throws `ViGEmNoDisponible` with
  // "no se pudo crear el mando virtual: {e}. Comprueba que ViGEmBus este instalado.".
  void connect();
  // Sends the neutral state, then the bus's neutral report once more, then unplugs. Does nothing
  // if unplugged. The controller is unplugged afterwards even when one of those steps fails;
  // the failure is then passed on.
  void disconnect();
  bool connected() const { return _conectado.load(std::memory_order_acquire); }

  // The report held by the plugged-in controller. Throws `ViGEmNoDisponible` when unplugged.
  plataforma::ReporteDs4 report() const;
  // Makes the report equal to `estado` and submits it. Throws `ViGEmNoDisponible` when
  // unplugged; a failed submit passes the bus's error on.
  void apply(const PadState& estado);

 private:
  struct EfectosJuego;  // one plugged-in controller's, shared with the bus's thread
  std::shared_ptr<plataforma::BusDs4> _bus;
  AlEfectos _al_efectos;
  std::shared_ptr<EfectosJuego> _efectos;
  std::unique_ptr<plataforma::ObjetivoDs4> _objetivo;
  std::atomic<bool> _conectado{false};
};

// Scoped use: connects on construction, disconnects on destruction. An error thrown while it is
// alive passes through untouched (a failed disconnect during that unwinding is dropped).
class PadConectado {
 public:
  explicit PadConectado(VirtualPad& pad) : _pad(pad), _excepciones(std::uncaught_exceptions()) {
    _pad.connect();
  }
  PadConectado(const PadConectado&) = delete;
  PadConectado& operator=(const PadConectado&) = delete;
  ~PadConectado() noexcept(false) {
    if (std::uncaught_exceptions() > _excepciones) {
      try {
        _pad.disconnect();
      } catch (...) {
      }
    } else {
      _pad.disconnect();
    }
  }
  VirtualPad& pad() { return _pad; }

 private:
  VirtualPad& _pad;
  int _excepciones;
};

}  // namespace quorrel
