// The macro file's loader on any text, then every macro it kept played through the engine:
// started from the panel, by R2 and by every trigger, over a second of ticks.

#include "apoyo_fuzz.hpp"
#include "motor/engine.hpp"
#include "motor/macros.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorrel::fuzz::silenciar_salida();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  const auto& ruta = quorrel::fuzz::escribir_entrada("macros.json", datos, n);
  quorrel::TablaMacros tabla = quorrel::macros::cargar(quorrel::fuzz::disco(), ruta, std::nullopt);
  (void)quorrel::texto_json(tabla.a_json());
  quorrel::EngineConfig config;
  quorrel::Json triggers = quorrel::Json::object();
  const char* botones[] = {"CROSS", "L1+R1", "SQUARE+CIRCLE+TRIANGLE", "FN_LEFT"};
  std::size_t i = 0;
  for (const auto& e : tabla) {
    if (i >= std::size(botones)) break;
    triggers[botones[i++]] = e.nombre;
  }
  config.triggers = triggers;
  quorrel::TablaArmas armas;
  quorrel::Engine motor(tabla, config, armas);
  double t = 0.0;
  for (const auto& e : tabla) motor.lanzar(e.nombre, t);
  quorrel::PadState s;
  s.r2 = 1.0;
  for (auto b : {quorrel::Boton::CROSS, quorrel::Boton::L1, quorrel::Boton::R1, quorrel::Boton::SQUARE,
                 quorrel::Boton::CIRCLE, quorrel::Boton::TRIANGLE, quorrel::Boton::FN_LEFT, quorrel::Boton::R2}) {
    s.buttons.poner(b);
  }
  for (int k = 0; k < 250; ++k, t += 0.004) {
    const quorrel::PadState out = motor.transform(k < 150 ? s : quorrel::PadState{}, t);
    for (double eje : {out.lx, out.ly, out.rx, out.ry}) QUORREL_EXIGIR(eje >= -1.0 && eje <= 1.0);
  }
  return 0;
}
