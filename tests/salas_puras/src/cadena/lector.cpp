#include "cadena/lector.hpp"

#include "plataforma/hid.hpp"

namespace quorrel {
int leer_mando() { return plataforma::abrir_hid(); }
}  // namespace quorrel
