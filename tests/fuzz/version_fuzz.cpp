// The version document: any body gives a result, its failure told in `fallo`, never thrown.

#include "apoyo_fuzz.hpp"
#include "mantenimiento/actualizacion.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  const quorrel::Novedades r = quorrel::leer_novedades(quorrel::fuzz::como_texto(datos, n));
  QUORREL_EXIGIR(!r.hay_version || r.fallo.empty());
  (void)r.a_json().dump();
  return 0;
}
