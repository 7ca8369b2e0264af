#include "plataforma/temporizador.hpp"

#include <thread>

namespace quorrel::plataforma {

void Temporizador::dormir(std::chrono::nanoseconds espera) {
  if (espera.count() > 0) std::this_thread::sleep_for(espera);
}

}  // namespace quorrel::plataforma
