#include "app/consola.hpp"

#include <iostream>

namespace quorrel::app {

SumideroConsola::SumideroConsola(std::ostream& avisos) : _avisos(avisos) {}

void SumideroConsola::recibir(const Mensaje& mensaje) {
  // Flushed line by line: the lines interleave with the program's own output in the order said.
  switch (mensaje.nivel) {
    case Nivel::aviso:
      _avisos << "AVISO: " << mensaje.texto << std::endl;
      break;
    case Nivel::nota:
      std::cout << mensaje.texto << std::endl;
      break;
    case Nivel::error:
      std::cerr << mensaje.texto << std::endl;
      break;
  }
}

}  // namespace quorrel::app
