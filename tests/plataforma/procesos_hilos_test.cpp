#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plataforma/linux/procesos_posix.hpp"

namespace quorrel::plataforma {
namespace {

using namespace std::chrono_literals;

// One thread feeds the child while another stops it, as a feed worker and a stop command do.
TEST(ProcesoConEntradaHilos, DetenerMientrasOtroHiloEscribe) {
  for (const char* orden : {"cat >/dev/null", "sleep 60"}) {  // a reader, and one that never reads
    ProcesoConEntrada p({"sh", "-c", orden});
    std::atomic<int> escritas{0};
    std::thread alimentador([&] {
      while (p.escribir_linea(std::string(512, 'x'), 50ms)) ++escritas;
    });
    while (escritas.load() < 5 && std::string(orden) != "sleep 60") std::this_thread::yield();
    p.detener(500ms);
    alimentador.join();  // the writer sees false and ends
    EXPECT_TRUE(p.termino()) << orden;
    EXPECT_FALSE(p.escribir_linea("despues")) << orden;
  }
}

}  // namespace
}  // namespace quorrel::plataforma
