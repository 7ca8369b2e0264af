// A process killed with SIGKILL at random moments while it hides and shows the controller: the
// leftover check that follows puts every node back, none lost, none doubled, nothing left over.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "../apoyo/arbol_dispositivos.hpp"
#include "plataforma/linux/nodos_ocultos_linux.hpp"

namespace quorrel::plataforma {
namespace {

namespace fs = std::filesystem;
using prueba::ArbolDispositivos;

constexpr int MUERTES = 200;

// Plain files standing for nodes, and, as root, real character nodes.
class MuerteTest : public ::testing::TestWithParam<bool> {};

TEST_P(MuerteTest, TrasCadaMuerteLaComprobacionDeRestosLoDevuelveTodo) {
  const bool reales = GetParam();
  if (reales && ::geteuid() != 0)
    GTEST_SKIP() << "making character nodes needs root; run the suite as root";
  {
    // The tree in memory, as /run and /dev are: a disk's flushes would only slow rounds down.
    ArbolDispositivos arbol(reales, prueba::carpeta_en_memoria());
    arbol.enchufar(prueba::edge_virtual());
    arbol.enchufar(prueba::edge_fisico());
    arbol.enchufar(prueba::raton());
    const auto antes = ArbolDispositivos::foto(arbol.raices.dev);
    const NodosOcultos nodos(arbol.raices);
    std::mt19937 azar(20261221);  // a fixed seed: a failure comes back on the next run
    // Kills spread over about two rounds of hiding and showing, however fast this disk is.
    const auto inicio = std::chrono::steady_clock::now();
    nodos.ocultar(prueba::ID_EDGE);
    nodos.mostrar(prueba::ID_EDGE);
    const auto ronda = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - inicio)
                           .count();
    const auto tope = static_cast<unsigned>(2 * ronda + 1);
    int con_restos = 0;

    for (int i = 0; i < MUERTES; ++i) {
      int listo[2];
      ASSERT_EQ(::pipe(listo), 0);
      const pid_t hijo = ::fork();
      ASSERT_GE(hijo, 0);
      if (hijo == 0) {
        // The clock starts when the child is ready, not when the fork began.
        if (::write(listo[1], "1", 1) != 1) ::_exit(3);
        for (;;) {
          nodos.ocultar(prueba::ID_EDGE);
          nodos.mostrar(prueba::ID_EDGE);
        }
      }
      char byte = 0;
      ASSERT_EQ(::read(listo[0], &byte, 1), 1);
      ::close(listo[0]);
      ::close(listo[1]);
      std::this_thread::sleep_for(std::chrono::microseconds(azar() % tope));
      ::kill(hijo, SIGKILL);
      int estado = 0;
      ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
      // Killed by us, not ended by an error of its own.
      ASSERT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL) << "muerte " << i;

      if (!nodos.ocultos().empty()) ++con_restos;
      nodos.mostrar(prueba::ID_EDGE);
      ASSERT_EQ(ArbolDispositivos::foto(arbol.raices.dev), antes) << "muerte " << i;
      ASSERT_THAT(ArbolDispositivos::foto(arbol.raices.run / "quorrel"),
                  ::testing::Each(::testing::Field(&prueba::FotoNodo::ruta,
                                                   ::testing::AnyOf("cerrojo", "ocultos.json"))))
          << "muerte " << i;
      ASSERT_THAT(nodos.ocultos(), ::testing::IsEmpty());
    }
    // The kills did land while something was hidden, not only between two rounds.
    EXPECT_GE(con_restos, MUERTES / 20);
    std::cout << con_restos << " de " << MUERTES << " muertes dejaron algo escondido\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Nodos, MuerteTest, ::testing::Values(false, true), [](const auto& caso) {
  return caso.param ? "NodosReales" : "ArchivosEnSuLugar";
});

}  // namespace
}  // namespace quorrel::plataforma
