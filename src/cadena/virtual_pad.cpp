#include "cadena/virtual_pad.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "comun/numeros.hpp"

#include <mutex>

namespace quorrel {

using plataforma::BotonDs4;
using plataforma::CrucetaDs4;
using plataforma::EspecialDs4;

namespace {

// The two tables indexed by button, so that applying a state walks only the buttons it holds.
struct Tablas {
  std::array<std::uint16_t, NUM_BOTONES> flag{};
  std::array<std::uint8_t, NUM_BOTONES> especial{};
};

constexpr Tablas construir_tablas() {
  Tablas t;
  for (const auto& [boton, flag] : ACTION_TO_DS4) {
    t.flag[static_cast<std::size_t>(boton)] = static_cast<std::uint16_t>(flag);
  }
  for (const auto& [boton, especial] : ACTION_TO_DS4_SPECIAL) {
    t.especial[static_cast<std::size_t>(boton)] = static_cast<std::uint8_t>(especial);
  }
  return t;
}
constexpr Tablas TABLAS = construir_tablas();

std::uint8_t a_byte(double x) {
  if (!(x >= 0.0)) return 0;  // NaN included
  if (x >= 255.0) return 255;
  return static_cast<std::uint8_t>(redondear_par(x));
}

}  // namespace

CrucetaDs4 direccion_cruceta(bool arriba, bool abajo, bool izquierda, bool derecha) {
  const unsigned clave = (arriba ? 8u : 0u) | (abajo ? 4u : 0u) | (izquierda ? 2u : 0u) |
                         (derecha ? 1u : 0u);
  switch (clave) {
    case 0b1000: return CrucetaDs4::DS4_BUTTON_DPAD_NORTH;
    case 0b1001: return CrucetaDs4::DS4_BUTTON_DPAD_NORTHEAST;
    case 0b0001: return CrucetaDs4::DS4_BUTTON_DPAD_EAST;
    case 0b0101: return CrucetaDs4::DS4_BUTTON_DPAD_SOUTHEAST;
    case 0b0100: return CrucetaDs4::DS4_BUTTON_DPAD_SOUTH;
    case 0b0110: return CrucetaDs4::DS4_BUTTON_DPAD_SOUTHWEST;
    case 0b0010: return CrucetaDs4::DS4_BUTTON_DPAD_WEST;
    case 0b1010: return CrucetaDs4::DS4_BUTTON_DPAD_NORTHWEST;
    default: return CrucetaDs4::DS4_BUTTON_DPAD_NONE;
  }
}

CrucetaDs4 direccion_cruceta(Botones b) {
  return direccion_cruceta(b.contiene(Boton::DPAD_UP), b.contiene(Boton::DPAD_DOWN),
                           b.contiene(Boton::DPAD_LEFT), b.contiene(Boton::DPAD_RIGHT));
}

// A NaN from a broken computation centres the stick instead of pushing it to one end.
std::uint8_t virtual_pad_interno::_a_byte_eje(double v) {
  return std::isnan(v) ? 128 : a_byte(128.0 + v * 127.0);
}

std::uint8_t virtual_pad_interno::_a_byte_gatillo(double v) { return a_byte(v * 255.0); }

struct VirtualPad::EfectosJuego {
  std::mutex m;
  EstadoEfectos e;
};

VirtualPad::VirtualPad(std::shared_ptr<plataforma::BusDs4> bus, AlEfectos al_efectos)
    : _bus(std::move(bus)), _al_efectos(std::move(al_efectos)) {
  if (!_bus) throw std::invalid_argument("el mando virtual necesita un bus");
}

VirtualPad::~VirtualPad() {
  try {
    disconnect();
  } catch (...) {
  }
}

void VirtualPad::connect() {
  if (_objetivo) return;
  plataforma::OpcionesObjetivoDs4 op;
  // The units of the motion this controller reports, which the game's drivers read back.
  const auto cal = calibracion_virtual_ds4();
  op.calibracion.assign(cal.begin(), cal.end());
  auto efectos = std::make_shared<EfectosJuego>();
  if (_al_efectos) {
    op.al_recibir_salida = [efectos, al = _al_efectos](std::span<const std::uint8_t> r) {
      EstadoEfectos e;
      {
        std::lock_guard<std::mutex> lock(efectos->m);
        if (aplicar_salida_ds4(r, efectos->e) != Rechazo::ninguno) return;  // not one that sets effects
        e = efectos->e;
      }
      try {
        al(e);
      } catch (...) {
        // the bus's thread must not fail: a receiver that does loses this report only
      }
    };
  }
  try {
    _objetivo = _bus->crear_objetivo(op);
  } catch (const std::exception& e) {
    throw ViGEmNoDisponible(std::string("no se pudo crear el mando virtual: ") + e.what() +
                            ". Comprueba que ViGEmBus este instalado.");
  } catch (...) {
    throw ViGEmNoDisponible(
        "no se pudo crear el mando virtual: error desconocido. Comprueba que ViGEmBus este "
        "instalado.");
  }
  if (!_objetivo) {
    throw ViGEmNoDisponible(
        "no se pudo crear el mando virtual: el bus no dio ningun mando. Comprueba que ViGEmBus "
        "este instalado.");
  }
  _efectos = std::move(efectos);
  _conectado.store(true, std::memory_order_release);
}

void VirtualPad::disconnect() {
  if (!_objetivo) return;
  std::exception_ptr fallo;
  try {
    apply(PadState{});
    _objetivo->reiniciar();
    _objetivo->enviar();
  } catch (...) {
    fallo = std::current_exception();
  }
  // Unplugged whatever happened above: a controller that cannot be driven must not stay in
  // the game as one that never moves.
  auto objetivo = std::move(_objetivo);
  _conectado.store(false, std::memory_order_release);
  try {
    objetivo->soltar();
  } catch (...) {
    if (!fallo) fallo = std::current_exception();
  }
  // Unplugged, the game can no longer stop what it started.
  if (auto efectos = std::move(_efectos); efectos && _al_efectos) {
    EstadoEfectos e;
    {
      std::lock_guard<std::mutex> lock(efectos->m);
      e = efectos->e;
    }
    e.motor_fuerte = 0;
    e.motor_debil = 0;
    try {
      _al_efectos(e);
    } catch (...) {
    }
  }
  if (fallo) std::rethrow_exception(fallo);
}

plataforma::ReporteDs4 VirtualPad::report() const {
  if (!_objetivo) throw ViGEmNoDisponible(virtual_pad_interno::NO_CONECTADO);
  return _objetivo->reporte();
}

void VirtualPad::apply(const PadState& estado) {
  if (!_objetivo) throw ViGEmNoDisponible(virtual_pad_interno::NO_CONECTADO);
  auto& o = *_objetivo;
  o.reiniciar();
  for (std::uint32_t bits = estado.buttons.bits(); bits != 0; bits &= bits - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(bits));
    if (TABLAS.flag[i] != 0) o.pulsar(static_cast<BotonDs4>(TABLAS.flag[i]));
    if (TABLAS.especial[i] != 0) o.pulsar_especial(static_cast<EspecialDs4>(TABLAS.especial[i]));
  }
  o.poner_cruceta(direccion_cruceta(estado.buttons));
  using virtual_pad_interno::_a_byte_eje;
  using virtual_pad_interno::_a_byte_gatillo;
  o.poner_bytes(_a_byte_eje(estado.lx), _a_byte_eje(-estado.ly), _a_byte_eje(estado.rx),
                _a_byte_eje(-estado.ry), _a_byte_gatillo(estado.l2), _a_byte_gatillo(estado.r2));
  o.poner_sensores(sensores_ds4(estado));
  o.enviar();
}

}  // namespace quorrel
