#include "plataforma/pantalla.hpp"

#include <string>

namespace quorrel::plataforma {

SinPantalla::SinPantalla(const std::string& detalle)
    : std::runtime_error("no se pudo capturar la pantalla: " + detalle), _detalle(detalle) {}

void comprobar_dentro(const Rectangulo& r, const TamanoPantalla& t) {
  auto texto = [&] {
    return "el rectángulo (" + std::to_string(r.izquierda) + ", " + std::to_string(r.arriba) +
           ", " + std::to_string(r.ancho) + " x " + std::to_string(r.alto) + ")";
  };
  if (r.ancho <= 0 || r.alto <= 0) throw SinPantalla(texto() + " está vacío");
  // In 64 bits, so that a huge width cannot wrap round into the screen.
  const long long derecha = static_cast<long long>(r.izquierda) + r.ancho;
  const long long abajo = static_cast<long long>(r.arriba) + r.alto;
  if (r.izquierda < 0 || r.arriba < 0 || derecha > t.ancho || abajo > t.alto) {
    throw SinPantalla(texto() + " se sale de la pantalla de " + std::to_string(t.ancho) + " x " +
                      std::to_string(t.alto));
  }
}

}  // namespace quorrel::plataforma
