// The DualSense's Bluetooth input report 0x31, on any bytes: as they come (nearly always a CRC
// refusal) and with the CRC mended, so that the fields behind it are reached. A refused report
// leaves the state alone; an accepted one is within range, read through the nominal calibration
// and through a stand-in's.

#include <algorithm>
#include <array>
#include <span>

#include "apoyo_mando_fuzz.hpp"
#include "mando/crc.hpp"
#include "mando/sony_dualsense.hpp"

namespace {

void leer(std::span<const std::uint8_t> d, const quorrel::Calibracion& cal) {
  quorrel::PadState s;
  s.seq = -1;
  if (quorrel::analizar_dualsense(quorrel::Transporte::bluetooth, d, s, cal) == quorrel::Rechazo::ninguno) {
    quorrel::fuzz::exigir_estado_valido(s);
  } else {
    QUORREL_EXIGIR(s == (quorrel::PadState{.seq = -1}));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  quorrel::Calibracion propia;
  propia.giro = {{{0.07, 0.0}, {0.0625, 0.0}, {1080.0, 0.0}}};
  propia.acel = {{{1.0 / 8200, 30.0}, {2.0, -32768.0}, {1.0 / 8000, 0.0}}};
  for (const quorrel::Calibracion& cal : {quorrel::Calibracion{}, propia}) {
    leer(std::span(datos, n), cal);
    std::array<std::uint8_t, quorrel::DS_BT_REPORT_LEN> r{};
    std::copy_n(datos, std::min(n, r.size()), r.begin());
    r[0] = quorrel::DS_BT_REPORT_ID;
    quorrel::poner_crc(quorrel::SEMILLA_CRC_ENTRADA, r);
    leer(r, cal);
  }
  return 0;
}
