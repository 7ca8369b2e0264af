#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "cadena/perf.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

using plataforma::ClaseProceso;

class TemporizadorContado : public plataforma::Temporizador {
 public:
  bool timer_ok = true;
  bool concede = true;
  bool prioridad_ok = true;
  bool acepta_clase = true;
  bool lanza = false;
  int empieza = 0;
  int termina = 0;
  std::vector<ClaseProceso> clases;

  bool timer_disponible() override { return timer_ok; }
  bool empezar_timer_fino() override {
    ++empieza;
    if (lanza) throw std::runtime_error("fallo");
    return concede;
  }
  void terminar_timer_fino() override { ++termina; }
  bool prioridad_disponible() override { return prioridad_ok; }
  bool poner_clase(ClaseProceso c) override {
    clases.push_back(c);
    if (lanza) throw std::runtime_error("fallo");
    return acepta_clase;
  }
};

class PerfTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (timer_fino_activo()) soltar_timer_fino();
  }
  std::shared_ptr<TemporizadorContado> t = std::make_shared<TemporizadorContado>();
};

TEST_F(PerfTest, SoloElPrimeroPideYSoloElUltimoSuelta) {
  EXPECT_FALSE(timer_fino_activo());
  soltar_timer_fino();  // nothing held: nothing happens
  EXPECT_EQ(t->termina, 0);

  EXPECT_TRUE(pedir_timer_fino(t));
  EXPECT_TRUE(pedir_timer_fino(t));
  EXPECT_EQ(t->empieza, 1);
  EXPECT_TRUE(timer_fino_activo());
  soltar_timer_fino();
  EXPECT_EQ(t->termina, 0);
  EXPECT_TRUE(timer_fino_activo());
  soltar_timer_fino();
  EXPECT_EQ(t->termina, 1);
  EXPECT_FALSE(timer_fino_activo());
  soltar_timer_fino();
  EXPECT_EQ(t->termina, 1);

  EXPECT_TRUE(pedir_timer_fino(t));  // a new first holder asks again
  EXPECT_EQ(t->empieza, 2);
}

TEST_F(PerfTest, UnTimerNegadoNoCuenta) {
  for (auto negar : {+[](TemporizadorContado& x) { x.concede = false; },
                     +[](TemporizadorContado& x) { x.lanza = true; },
                     +[](TemporizadorContado& x) { x.timer_ok = false; }}) {
    auto fresco = std::make_shared<TemporizadorContado>();
    negar(*fresco);
    EXPECT_FALSE(pedir_timer_fino(fresco));
    EXPECT_FALSE(timer_fino_activo());
    soltar_timer_fino();
    EXPECT_EQ(fresco->termina, 0);
  }
  auto sin_timer = std::make_shared<TemporizadorContado>();
  sin_timer->timer_ok = false;
  EXPECT_FALSE(pedir_timer_fino(sin_timer));
  EXPECT_EQ(sin_timer->empieza, 0) << "an unavailable timer is never asked";
}

TEST_F(PerfTest, ElUltimoSueltaAnteQuienLoConcedio) {
  EXPECT_TRUE(pedir_timer_fino(t));
  auto otro = std::make_shared<TemporizadorContado>();
  EXPECT_TRUE(pedir_timer_fino(otro));  // only counts: the first grant holds
  EXPECT_EQ(otro->empieza, 0);
  soltar_timer_fino();
  soltar_timer_fino();
  EXPECT_EQ(t->termina, 1);
  EXPECT_EQ(otro->termina, 0);
}

TEST_F(PerfTest, PrioridadAltaYNormal) {
  EXPECT_TRUE(subir_prioridad(t.get()));
  EXPECT_TRUE(restaurar_prioridad(t.get()));
  EXPECT_EQ(t->clases, (std::vector<ClaseProceso>{ClaseProceso::alta, ClaseProceso::normal}));
  t->acepta_clase = false;
  EXPECT_FALSE(subir_prioridad(t.get()));
  t->acepta_clase = true;
  t->lanza = true;
  EXPECT_FALSE(restaurar_prioridad(t.get()));
  t->lanza = false;
  t->prioridad_ok = false;
  const auto antes = t->clases.size();
  EXPECT_FALSE(subir_prioridad(t.get()));
  EXPECT_FALSE(restaurar_prioridad(t.get()));
  EXPECT_EQ(t->clases.size(), antes);
  // No timer at all: a machine without the knob.
  EXPECT_FALSE(subir_prioridad(nullptr));
  EXPECT_FALSE(pedir_timer_fino(nullptr));
  EXPECT_FALSE(timer_fino_activo());
}

TEST(TemporizadorLinux, HolguraFinaYSeDevuelve) {
  auto t = pruebas::nativa().temporizador;
  const int antes = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  ASSERT_TRUE(t->empezar_timer_fino());
  EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1000);
  t->terminar_timer_fino();
  EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), antes);
}

TEST(TemporizadorLinux, LasClasesSonValoresNice) {
  auto t = pruebas::nativa().temporizador;
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int antes = ::getpriority(PRIO_PROCESS, tid);
  // Raising needs the right to; where it is refused the answer must say so.
  if (t->poner_clase(ClaseProceso::alta)) {
    EXPECT_EQ(::getpriority(PRIO_PROCESS, tid), -10);
  } else {
    EXPECT_EQ(::getpriority(PRIO_PROCESS, tid), antes);
  }
  if (t->poner_clase(ClaseProceso::normal)) {
    EXPECT_EQ(::getpriority(PRIO_PROCESS, tid), 0);
  }
  ::setpriority(PRIO_PROCESS, tid, antes);
}

}  // namespace
}  // namespace quorrel
