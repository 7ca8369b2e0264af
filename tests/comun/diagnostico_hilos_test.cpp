#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comun/diagnostico.hpp"

namespace quorrel {
namespace {

// Puts a collector in place of the test programs' console for one test, and back after it.
class Canal : public ::testing::Test {
 protected:
  void SetUp() override { anterior_ = poner_sumidero(colector_); }
  void TearDown() override { poner_sumidero(anterior_); }
  std::shared_ptr<SumideroColector> colector_ = std::make_shared<SumideroColector>(3);
  std::shared_ptr<Sumidero> anterior_;
};

TEST_F(Canal, LosMensajesEsperanAlSumideroYLleganEnOrden) {
  poner_sumidero(nullptr);
  aviso("uno");
  nota("dos");
  publicar(Nivel::error, "tres");
  EXPECT_TRUE(colector_->tomar().empty());
  poner_sumidero(colector_);  // what was said before any sink arrives now
  EXPECT_EQ(colector_->tomar(), (std::vector<Mensaje>{{Nivel::aviso, "uno"},
                                                      {Nivel::nota, "dos"},
                                                      {Nivel::error, "tres"}}));
  EXPECT_TRUE(colector_->tomar().empty());
  for (const char* t : {"a", "b", "c", "d"}) aviso(t);
  EXPECT_EQ(colector_->tomar(), (std::vector<Mensaje>{{Nivel::aviso, "b"},
                                                      {Nivel::aviso, "c"},
                                                      {Nivel::aviso, "d"}}));
  EXPECT_EQ(colector_->descartados(), 1u);  // room for three: the oldest went
}

TEST_F(Canal, ElColectorRecibeDeVariosHilos) {
  auto grande = std::make_shared<SumideroColector>(100000);
  poner_sumidero(grande);
  std::vector<std::thread> hilos;
  for (int h = 0; h < 4; ++h) {
    hilos.emplace_back([h] {
      for (int i = 0; i < 1000; ++i) aviso("hilo " + std::to_string(h) + " " + std::to_string(i));
    });
  }
  for (auto& t : hilos) t.join();
  const auto recibidos = grande->tomar();
  ASSERT_EQ(recibidos.size(), 4000u);
  // Each thread's records keep their order.
  std::vector<int> siguiente(4, 0);
  for (const auto& m : recibidos) {
    const int h = m.texto[5] - '0';
    EXPECT_EQ(m.texto, "hilo " + std::to_string(h) + " " + std::to_string(siguiente[h]++));
  }
}

TEST_F(Canal, UnFalloQueSeRepiteSeDiceUnaVez) {
  auto colector = std::make_shared<SumideroColector>();
  poner_sumidero(colector);
  AvisoSinRepetir fallo;
  for (const char* paso : {"a", "a", "a", "b", "b", "ok", "b", "ok", "ok", "b"}) {
    if (std::string(paso) == "ok") {
      fallo.exito();
    } else {
      fallo.fallo(paso);
    }
  }
  // Said when first met, when the reason changes and after a success.
  EXPECT_EQ(colector->tomar(), (std::vector<Mensaje>{{Nivel::aviso, "a"}, {Nivel::aviso, "b"},
                                                     {Nivel::aviso, "b"}, {Nivel::aviso, "b"}}));
}

}  // namespace
}  // namespace quorrel
