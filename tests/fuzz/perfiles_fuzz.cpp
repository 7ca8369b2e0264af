// The named-profile file's loader on any text, then every profile applied to a settings record.

#include "almacen/perfiles.hpp"
#include "apoyo_fuzz.hpp"
#include "comun/json.hpp"
#include "plataforma/archivos.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorrel::fuzz::silenciar_salida();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  const auto& ruta = quorrel::fuzz::escribir_entrada("perfiles.json", datos, n);
  const quorrel::perfiles::TablaPerfiles tabla = quorrel::perfiles::cargar(quorrel::fuzz::disco(), ruta, std::nullopt);
  quorrel::EngineConfig config;
  for (const auto& [nombre, perfil] : tabla.items()) {
    (void)nombre;
    (void)quorrel::perfiles::aplicar(config, perfil);
  }
  (void)quorrel::texto_json(quorrel::a_json(config));
  (void)quorrel::texto_json(quorrel::perfiles::desde_config(config));
  return 0;
}
