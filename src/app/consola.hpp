#pragma once
// The sink of the command-line programs: records printed as lines. Warnings as "AVISO: " followed
// by the text, on the stream the program chooses (standard output for the app, standard error for
// the replay tool, whose standard output carries only JSON lines); notices as they are on standard
// output; errors as they are on standard error.

#include <ostream>

#include "comun/diagnostico.hpp"

namespace quorrel::app {

class SumideroConsola : public Sumidero {
 public:
  explicit SumideroConsola(std::ostream& avisos);
  void recibir(const Mensaje& mensaje) override;

 private:
  std::ostream& _avisos;
};

}  // namespace quorrel::app
