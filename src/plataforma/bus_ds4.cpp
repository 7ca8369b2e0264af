#include "plataforma/bus_ds4.hpp"

#include <mutex>

#include "plataforma/linux/bus_ds4_uhid.hpp"

namespace quorrel::plataforma {

namespace {
std::mutex& cerrojo() {
  static std::mutex m;
  return m;
}
std::shared_ptr<BusDs4>& elegido() {
  static std::shared_ptr<BusDs4> bus;
  return bus;
}
}  // namespace

void usar_bus_ds4(std::shared_ptr<BusDs4> bus) {
  std::lock_guard<std::mutex> lock(cerrojo());
  elegido() = std::move(bus);
}

std::shared_ptr<BusDs4> bus_ds4_activo() {
  std::lock_guard<std::mutex> lock(cerrojo());
  if (!elegido()) elegido() = std::make_shared<BusDs4Uhid>();
  return elegido();
}

}  // namespace quorrel::plataforma
