// The controller reader's report parser, on any bytes, in both layouts: a report is refused or
// gives a state within range (the stick range is nominal: a raw 0 reads as -128/127 on X and
// +128/127 on Y, since the centre is 128), never anything else.

#include <cmath>
#include <span>

#include "apoyo_fuzz.hpp"
#include "cadena/lector.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  for (auto d : {quorrel::Disposicion::dualsense, quorrel::Disposicion::dualshock4}) {
    try {
      const quorrel::PadState s = quorrel::parse_report(std::span<const std::uint8_t>(datos, n), d);
      for (double eje : {s.lx, s.ly, s.rx, s.ry}) QUORREL_EXIGIR(std::fabs(eje) <= 128.0 / 127.0);
      for (double g : {s.l2, s.r2}) QUORREL_EXIGIR(g >= 0.0 && g <= 1.0);
    } catch (const quorrel::ReporteInvalido&) {
    }
  }
  return 0;
}
