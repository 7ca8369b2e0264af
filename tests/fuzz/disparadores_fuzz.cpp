// Trigger keys and trigger maps: the text as one key ("L1+SQUARE"), and as a whole trigger map,
// normalised and evaluated against a few sets of pressed buttons.

#include "apoyo_fuzz.hpp"
#include "comun/json.hpp"
#include "motor/disparadores.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  const std::string_view texto = quorrel::fuzz::como_texto(datos, n);
  const std::vector<std::string> botones = quorrel::disparadores::separar(texto);
  (void)quorrel::disparadores::clave(quorrel::disparadores::ordenar(botones));
  (void)quorrel::disparadores::desconocidos(botones);
  quorrel::Json mapa;
  try {
    mapa = quorrel::analizar_json(texto);
  } catch (const quorrel::JsonInvalido&) {
    mapa = quorrel::Json::object({{std::string(texto), "M"}});
  }
  const auto lista = quorrel::disparadores::normalizar(mapa);
  // The index must answer as the rules read binding by binding do.
  quorrel::disparadores::IndiceDisparadores indice(lista);
  quorrel::Botones pulsados;
  for (int k = 0; k < 5; ++k) {
    (void)quorrel::disparadores::efectivos(lista, pulsados);
    const quorrel::Botones tragados = quorrel::disparadores::tragados(lista, pulsados);
    indice.consultar(pulsados);
    std::vector<std::size_t> esperados;
    for (std::size_t i = 0; i < lista.size(); ++i) {
      if (quorrel::disparadores::es_efectivo(lista, i, pulsados)) esperados.push_back(i);
    }
    if (indice.efectivos() != esperados || indice.tragados() != tragados) __builtin_trap();
    pulsados.poner(k == 0 ? quorrel::Boton::L1 : k == 1 ? quorrel::Boton::SQUARE
                          : k == 2 ? quorrel::Boton::FN_LEFT : quorrel::Boton::R1);
  }
  return 0;
}
