// The start-up feature reports of both families on both transports, on any bytes (Bluetooth's
// also with the CRC mended): a refused report changes nothing; whatever calibration an accepted
// one gives, the extreme raw motion values read through it stay finite, and a stand-in's
// report made from it is read back without a fault.

#include <algorithm>
#include <span>
#include <vector>

#include "apoyo_mando_fuzz.hpp"
#include "mando/crc.hpp"
#include "mando/familias.hpp"

namespace {

// Full reports with every motion field at a 16-bit extreme.
std::vector<std::uint8_t> extremo(quorrel::Disposicion d, std::int16_t v) {
  quorrel::PadState s;
  s.movimiento.presente = true;
  std::vector<std::uint8_t> r;
  if (d == quorrel::Disposicion::dualsense) {
    const auto b = quorrel::reporte_dualsense(s);
    r.assign(b.begin(), b.end());
    for (std::size_t i = 16; i < 28; i += 2) {
      r[i] = static_cast<std::uint8_t>(v & 0xFF);
      r[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
  } else {
    quorrel::ReporteDs4 rep;
    rep.sensores.giro = {v, v, v};
    rep.sensores.acel = {v, v, v};
    const auto b = quorrel::reporte_usb_ds4(rep, 0);
    r.assign(b.begin(), b.end());
  }
  return r;
}

void probar(quorrel::Disposicion d, quorrel::Transporte t, std::span<const std::uint8_t> bytes) {
  const quorrel::FamiliaMando& f = quorrel::familia(d);
  quorrel::DatosMando datos;
  if (f.leer_caracteristica(t, quorrel::PID_DUALSENSE, bytes, datos) != quorrel::Rechazo::ninguno) {
    QUORREL_EXIGIR(datos == quorrel::DatosMando{});
    return;
  }
  for (std::int16_t v : {std::int16_t{-32768}, std::int16_t{32767}, std::int16_t{0}}) {
    quorrel::PadState s;
    QUORREL_EXIGIR(f.analizar(quorrel::Transporte::usb, extremo(d, v), s, datos.calibracion) ==
                   quorrel::Rechazo::ninguno);
    quorrel::fuzz::exigir_estado_valido(s);
  }
  const auto otra = quorrel::caracteristica_calibracion_dualsense(t, datos.calibracion);
  quorrel::DatosMando vuelta;
  QUORREL_EXIGIR(quorrel::leer_caracteristica_dualsense(t, quorrel::PID_DUALSENSE, otra, vuelta) ==
                 quorrel::Rechazo::ninguno);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  using quorrel::Disposicion;
  using quorrel::Transporte;
  for (Disposicion d : {Disposicion::dualsense, Disposicion::dualshock4}) {
    for (Transporte t : {Transporte::usb, Transporte::bluetooth}) {
      probar(d, t, std::span(datos, n));
      if (t == Transporte::bluetooth && n >= 5) {
        std::vector<std::uint8_t> r(datos, datos + n);
        quorrel::poner_crc(quorrel::SEMILLA_CRC_CARACTERISTICA, r);
        probar(d, t, r);
      }
    }
  }
  return 0;
}
