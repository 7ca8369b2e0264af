// The close flow: its steps run once, the last added first, whoever asks and however often; a
// further stop request while a step is slow is answered with that step's name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/cierre.hpp"
#include "plataforma/senales.hpp"

namespace quorrel::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Stop requests the test makes itself.
class SenalesDePrueba : public plataforma::Senales {
 public:
  void pedir() {
    std::lock_guard g(_m);
    ++_pedidas;
    _cv.notify_all();
  }
  int pedidas() const override {
    std::lock_guard g(_m);
    return _pedidas;
  }
  std::string ultima() const override { return pedidas() ? "SIGINT" : ""; }
  bool esperar(int vistas, std::chrono::milliseconds espera) override {
    std::unique_lock g(_m);
    const auto llegaron = [&] { return _pedidas > vistas; };
    if (espera.count() < 0) {
      _cv.wait(g, llegaron);
      return true;
    }
    return _cv.wait_for(g, espera, llegaron);
  }

 private:
  mutable std::mutex _m;
  std::condition_variable _cv;
  int _pedidas = 0;
};

// The console, written by the close's watcher thread while the test reads it.
class TextoCompartido : public std::streambuf {
 public:
  std::string leer() const {
    std::lock_guard g(_m);
    return _t;
  }

 protected:
  int_type overflow(int_type c) override {
    std::lock_guard g(_m);
    if (c != traits_type::eof()) _t.push_back(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard g(_m);
    _t.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  mutable std::mutex _m;
  std::string _t;
};

TEST(Cierre, LosPasosCorrenUnaVezElUltimoPrimeroAunqueLoPidanVariosALaVez) {
  SenalesDePrueba senales;
  std::ostringstream salida;
  std::vector<std::string> hechos;
  std::mutex m;
  const auto paso = [&](std::string que) {
    return [&, que] {
      std::lock_guard g(m);
      hechos.push_back(que);
    };
  };
  {
    Cierre cierre(senales, salida);
    cierre.anadir("borrar la copia", paso("copia"));
    cierre.anadir("soltar la carpeta", paso("cerrojo"));
    cierre.anadir("falla", [] { throw std::runtime_error("disco lleno"); });
    cierre.anadir("parar la cadena", paso("cadena"));
    EXPECT_FALSE(cierre.empezado());
    std::vector<std::thread> hilos;
    for (int i = 0; i < 4; ++i) hilos.emplace_back([&] { cierre.ejecutar(); });
    for (auto& h : hilos) h.join();
    EXPECT_TRUE(cierre.empezado());
    // Added once the close has run (a mode that built something late): undone at once.
    cierre.anadir("cerrar lo tardio", paso("tardio"));
    cierre.ejecutar();
  }  // and the destructor runs nothing again
  EXPECT_THAT(hechos, ElementsAre("cadena", "cerrojo", "copia", "tardio"));
  EXPECT_EQ(salida.str(), "no se pudo falla: disco lleno\n");
}

TEST(Cierre, OtraPeticionDuranteUnPasoLentoDiceQueFalta) {
  SenalesDePrueba senales;
  TextoCompartido texto;
  std::ostream salida(&texto);
  std::promise<void> soltar;
  std::shared_future<void> suelto = soltar.get_future().share();
  std::promise<void> dentro;
  senales.pedir();  // the request that starts the close is not answered
  Cierre cierre(senales, salida);
  cierre.anadir("borrar la copia temporal", [] {});
  cierre.anadir("devolver el mando", [&] {
    dentro.set_value();
    suelto.wait();
  });
  std::thread cerrando([&] { cierre.ejecutar(); });
  dentro.get_future().wait();
  senales.pedir();
  // The watcher answers within its polling period; a loaded machine gets ample time.
  const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string visto;
  while (std::chrono::steady_clock::now() < hasta) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    visto = texto.leer();
    if (visto.find('\n') != std::string::npos) break;
  }
  soltar.set_value();
  cerrando.join();
  EXPECT_EQ(visto, "cerrando: falta devolver el mando; se sale en cuanto acabe\n");
}

}  // namespace
}  // namespace quorrel::app
