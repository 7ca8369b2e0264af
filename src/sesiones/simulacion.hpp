#pragma once
// The replay tool's work: turning one input line into one output line through the engine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motor/engine.hpp"
#include "ajustes/engine_config.hpp"

namespace quorrel::sim {

// Writes one setting the way the panel's setting command does: an unknown name is refused; a
// boolean field takes the value's truth, a numeric field the value read as a number; the rest
// is stored as it comes. Returns the error text, or nothing when stored. A value outside the
// field's range is reported as escribir_campo reports it.
std::optional<std::string> escribir_ajuste(EngineConfig& config, std::string_view nombre,
                                           const Json& valor,
                                           std::vector<std::string>* fuera_de_rango = nullptr);

// One tick of a replay: its time, the state the engine got and the one it gave.
struct TickSimulado {
  double t = 0.0;
  PadState entrada;
  PadState salida;
};

class Simulacion {
 public:
  // Attaches a lightbar painter that records each tick's colour, and takes the learner's report
  // as the replay begins: a state line carries the report only when a tick changed it.
  explicit Simulacion(Engine& motor);

  // One input line (1-based `numero`) to its output line; nothing for a blank line.
  std::optional<std::string> procesar(std::string_view linea, long numero);
  // The same, appending the output line (without its newline) to `salida`; false for a blank
  // line, which appends nothing.
  bool procesar(std::string_view linea, long numero, std::string& salida);
  // The tick the last line made, if it was a state or report line that ticked.
  const std::optional<TickSimulado>& ultimo_tick() const { return _tick; }

 private:
  std::string _general(std::string_view linea, long numero);
  // `extras`: the parts beyond sticks and buttons the line gave (sesiones::Extra), echoed.
  void _estado(double t, const PadState& entrada, std::string& out, unsigned extras = 0);
  std::string _lanzar(double t, const Json& objeto);
  std::string _ajuste(double t, const Json& objeto);
  std::string _arma(double t, const Json& objeto);
  std::string _calibrar(double t, const Json& objeto);

  Engine& _motor;
  std::optional<TickSimulado> _tick;
  std::optional<Color> _luz;  // painted during the current tick
  Retroceso::FotoEstado _foto;  // the values the report was last built from
  Retroceso::FotoEstado _foto_nueva;  // this tick's, in storage reused from tick to tick
  std::string _ai;              // the learner's report as last shown (or as the replay began)
};

}  // namespace quorrel::sim
