#include "app/composicion.hpp"

#include "plataforma/nativa.hpp"
#include "plataforma/simulado/plataforma_simulada.hpp"

namespace quorrel::app {

plataforma::Plataforma componer_plataforma(bool simulado) {
  plataforma::Plataforma real = plataforma::plataforma_nativa();
  if (simulado) return simular(std::move(real));
  // Chosen once: the system service when it answers, else this process does it itself.
  plataforma::usar_servicio_si_responde(real);
  return real;
}

plataforma::Plataforma simular(plataforma::Plataforma real) {
  return plataforma::plataforma_simulada(std::move(real));
}

}  // namespace quorrel::app
