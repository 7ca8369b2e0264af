// The DualShock 4's input reports, on any bytes: USB 0x01 and Bluetooth 0x11, as they come and
// (Bluetooth) with the CRC mended. A refused report leaves the state alone; an accepted one is
// within range, whatever count of touch reports it claims.

#include <algorithm>
#include <array>
#include <span>

#include "apoyo_mando_fuzz.hpp"
#include "mando/crc.hpp"
#include "mando/sony_dualshock4.hpp"

namespace {

void leer(quorrel::Transporte t, std::span<const std::uint8_t> d) {
  static const quorrel::Calibracion cal = quorrel::calibracion_de_virtual_ds4();
  quorrel::PadState s;
  s.seq = -1;
  if (quorrel::analizar_dualshock4(t, d, s, cal) == quorrel::Rechazo::ninguno) {
    quorrel::fuzz::exigir_estado_valido(s);
  } else {
    QUORREL_EXIGIR(s == (quorrel::PadState{.seq = -1}));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  leer(quorrel::Transporte::usb, std::span(datos, n));
  leer(quorrel::Transporte::bluetooth, std::span(datos, n));
  std::array<std::uint8_t, quorrel::DS4_BT_REPORT_LEN> r{};
  std::copy_n(datos, std::min(n, r.size()), r.begin());
  r[0] = quorrel::DS4_BT_REPORT_ID;
  quorrel::poner_crc(quorrel::SEMILLA_CRC_ENTRADA, r);
  leer(quorrel::Transporte::bluetooth, r);
  return 0;
}
