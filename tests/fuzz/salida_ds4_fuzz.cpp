// A game's output report to the virtual DualShock 4, on any bytes (Bluetooth 0x11 also with the
// CRC mended): a refused report changes nothing, and what an accepted one sets is written to a
// physical DualShock 4 and read back unchanged.

#include <algorithm>
#include <array>
#include <span>

#include "apoyo_fuzz.hpp"
#include "mando/crc.hpp"
#include "mando/sony_dualshock4.hpp"

namespace {

void aplicar(std::span<const std::uint8_t> d) {
  const quorrel::EstadoEfectos antes{.motor_fuerte = 7, .motor_debil = 8, .luz = {1, 2, 3}, .luces_jugador = 4};
  quorrel::EstadoEfectos e = antes;
  if (quorrel::aplicar_salida_ds4(d, e) != quorrel::Rechazo::ninguno) {
    QUORREL_EXIGIR(e == antes);
    return;
  }
  QUORREL_EXIGIR(e.luces_jugador == antes.luces_jugador);
  for (quorrel::Transporte t : {quorrel::Transporte::usb, quorrel::Transporte::bluetooth}) {
    quorrel::EstadoEfectos vuelta{.luces_jugador = 4};
    QUORREL_EXIGIR(quorrel::aplicar_salida_ds4(quorrel::salida_dualshock4(e, t).datos(), vuelta) ==
                   quorrel::Rechazo::ninguno);
    QUORREL_EXIGIR(vuelta == e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  aplicar(std::span(datos, n));
  std::array<std::uint8_t, quorrel::DS4_SALIDA_BT_LEN> r{};
  std::copy_n(datos, std::min(n, r.size()), r.begin());
  r[0] = quorrel::DS4_SALIDA_BT_ID;
  quorrel::poner_crc(quorrel::SEMILLA_CRC_SALIDA, r);
  aplicar(r);
  return 0;
}
