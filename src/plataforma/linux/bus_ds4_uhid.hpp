#pragma once
// The virtual bus on Linux: each target is a DualShock 4 created through the kernel's user-space
// HID device (/dev/uhid). It presents Sony's vendor id and the DualShock 4 product id on USB, so
// the kernel's own driver binds it and games, and hidraw enumeration, see a DualShock 4. The
// reports, their descriptor and their bytes are the family's (mando/sony_dualshock4.hpp).

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "mando/familias.hpp"
#include "plataforma/bus_ds4.hpp"

namespace quorrel::plataforma {

// The physical location every virtual pad of this bus gives the kernel: how the hiding code tells
// it from a controller that a user-space transport (a Bluetooth daemon, say) made through uhid.
inline constexpr const char* PHYS_PAD_VIRTUAL = "quorrel/uhid";

class BusDs4Uhid : public BusDs4 {
 public:
  // Opens the descriptor that stands for /dev/uhid, read-write; returns -1 with errno set on
  // failure. Each target opens its own.
  using Abridor = std::function<int()>;

  // Without an opener, /dev/uhid is opened.
  explicit BusDs4Uhid(Abridor abrir = {});

  // Throws std::runtime_error with "/dev/uhid: " and the system's error text when the device
  // cannot be opened or the controller cannot be created.
  using BusDs4::crear_objetivo;
  std::unique_ptr<ObjetivoDs4> crear_objetivo(const OpcionesObjetivoDs4& opciones) override;

 private:
  Abridor _abrir;
};

}  // namespace quorrel::plataforma
