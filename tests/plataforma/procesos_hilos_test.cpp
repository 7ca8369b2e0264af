#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/linux/procesos_posix.hpp"

namespace quorrel::plataforma {
namespace {

using namespace std::chrono_literals;

// One thread feeds the child while another stops it, as a feed worker and a stop command do.
TEST(ProcesoConEntradaHilos, DetenerMientrasOtroHiloEscribe) {
  struct Caso {
    std::vector<std::string> argv;
    bool lee;
  };
  const Caso casos[] = {{{QUORREL_HIJO_PRUEBAS, "copiar", "/dev/null"}, true},  // a reader
                        {{QUORREL_HIJO_PRUEBAS, "dormir", "60000"}, false}};   // one that never reads
  for (const auto& c : casos) {
    ProcesoConEntrada p(c.argv);
    std::atomic<int> escritas{0};
    std::thread alimentador([&] {
      while (p.escribir_linea(std::string(512, 'x'), 50ms)) ++escritas;
    });
    while (escritas.load() < 5 && c.lee) std::this_thread::yield();
    p.detener(500ms);
    alimentador.join();  // the writer sees false and ends
    EXPECT_TRUE(p.termino()) << c.argv[1];
    EXPECT_FALSE(p.escribir_linea("despues")) << c.argv[1];
  }
}

}  // namespace
}  // namespace quorrel::plataforma
