// The hiding client's device listing ("--dev-gaming" output): a list of devices or a clear
// error, whatever the client prints.

#include <stdexcept>

#include "apoyo_fuzz.hpp"
#include "ocultacion/cliente_hidhide.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  try {
    for (const auto& d : quorrel::leer_dispositivos_de_juego(quorrel::fuzz::como_texto(datos, n))) {
      QUORREL_EXIGIR(d.is_object() && d.contains("friendlyName"));
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
