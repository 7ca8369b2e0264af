#include "plataforma/archivos.hpp"

#include <fstream>
#include <sstream>

namespace quorrel::plataforma {
std::string leer(const std::string& ruta) {
  std::ifstream f(ruta);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace quorrel::plataforma
