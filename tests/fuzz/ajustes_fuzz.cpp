// The settings file's loader on any text, then the record written back and read again: loading
// never fails, and what it saves loads back to the same record.

#include "almacen/ajustes.hpp"
#include "apoyo_fuzz.hpp"
#include "comun/json.hpp"
#include "plataforma/archivos.hpp"
#include "comun/json.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorrel::fuzz::silenciar_salida();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  const auto& ruta = quorrel::fuzz::escribir_entrada("ajustes.json", datos, n);
  const quorrel::EngineConfig c = quorrel::ajustes::cargar(quorrel::fuzz::disco(), ruta);
  const std::string texto = quorrel::texto_json(quorrel::a_json(c));
  quorrel::EngineConfig otra;
  const auto r = quorrel::desde_json(otra, quorrel::analizar_json(texto));
  QUORREL_EXIGIR(r.desconocidos.empty() && r.rechazados.empty());
  QUORREL_EXIGIR(quorrel::a_json(otra) == quorrel::a_json(c));
  return 0;
}
