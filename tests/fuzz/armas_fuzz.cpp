// The weapon file's loader on any text; what it keeps is written and read back unchanged.

#include "almacen/armas.hpp"
#include "apoyo_fuzz.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorrel::fuzz::silenciar_salida();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  const auto& ruta = quorrel::fuzz::escribir_entrada("armas.json", datos, n);
  const quorrel::TablaArmas tabla = quorrel::armas::cargar(quorrel::fuzz::disco(), ruta);
  const std::string texto = quorrel::armas::texto(tabla);
  const auto& otra = quorrel::fuzz::escribir_entrada(
      "armas.json", reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size());
  const quorrel::TablaArmas leida = quorrel::armas::cargar(quorrel::fuzz::disco(), otra);
  QUORREL_EXIGIR(quorrel::armas::texto(leida) == texto);
  return 0;
}
