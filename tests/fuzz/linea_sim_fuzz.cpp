// The replay tool's input: each line of the text through one replay, as quorrel-sim reads its
// standard input. Every line gives one JSON line (or nothing for a blank one).

#include <memory>

#include "apoyo_fuzz.hpp"
#include "comun/json.hpp"
#include "motor/engine.hpp"
#include "motor/macros.hpp"
#include "sesiones/simulacion.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorrel::fuzz::silenciar_salida();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  quorrel::EngineConfig config;
  quorrel::TablaMacros tabla = quorrel::macros::tabla_integrada();
  quorrel::TablaArmas armas;
  armas.poner("Fusil", quorrel::PerfilArma{});
  quorrel::Engine motor(tabla, config, armas);
  quorrel::sim::Simulacion simulacion(motor);
  std::string_view texto = quorrel::fuzz::como_texto(datos, n);
  long numero = 0;
  while (!texto.empty()) {
    const auto fin = texto.find('\n');
    const std::string_view linea = texto.substr(0, fin);
    texto = fin == std::string_view::npos ? std::string_view{} : texto.substr(fin + 1);
    if (auto salida = simulacion.procesar(linea, ++numero)) {
      QUORREL_EXIGIR(quorrel::analizar_json(*salida).is_object());
    }
  }
  return 0;
}
