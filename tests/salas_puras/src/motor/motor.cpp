#include <mutex>
#include <string>

#include "almacen/almacen.hpp"
#include "comun/comun.hpp"

namespace quorrel {
// what a pure room may do: rooms it links, locks, strings
int paso(int x) {
  static std::mutex m;
  std::lock_guard<std::mutex> l(m);
  return doble(x) + static_cast<int>(cargar("x").size());
}
}  // namespace quorrel
