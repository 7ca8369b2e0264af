#include "app/composicion.hpp"

#include "plataforma/nativa.hpp"
#include "plataforma/simulado/plataforma_simulada.hpp"

namespace quorrel::app {

plataforma::Plataforma componer_plataforma(bool simulado) {
  plataforma::Plataforma real = plataforma::plataforma_nativa();
  return simulado ? simular(std::move(real)) : real;
}

plataforma::Plataforma simular(plataforma::Plataforma real) {
  return plataforma::plataforma_simulada(std::move(real));
}

}  // namespace quorrel::app
