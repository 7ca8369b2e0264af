// The recorder under pressure: a ring too small for what comes loses lines (counted, said once)
// and never blocks the caller; a write that fails (a full disk) ends the recording with a notice
// while the caller goes on. Bounds are generous: the machine may be loaded.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../apoyo/carpeta_temporal.hpp"
#include "comun/diagnostico.hpp"
#include "sesiones/grabadora.hpp"
#include "sesiones/lineas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

// The warnings said while it lives, to count them.
struct Registro {
  std::shared_ptr<SumideroColector> colector = std::make_shared<SumideroColector>();
  std::shared_ptr<Sumidero> anterior = poner_sumidero(colector);
  ~Registro() { poner_sumidero(anterior); }
  std::vector<std::string> textos;
  int contar(const std::string& trozo) {
    for (auto& m : colector->tomar()) textos.push_back(m.texto);
    int n = 0;
    for (const auto& t : textos) n += t.find(trozo) != std::string::npos;
    return n;
  }
  std::string todo() const {
    std::string r;
    for (const auto& t : textos) r += t + "\n";
    return r;
  }
};

template <class F>
bool esperar(F cumple, std::chrono::seconds limite = std::chrono::seconds(10)) {
  const auto hasta = std::chrono::steady_clock::now() + limite;
  while (!cumple()) {
    if (std::chrono::steady_clock::now() > hasta) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(Grabadora, UnAnilloLlenoPierdeLineasContadasSinBloquear) {
  prueba::CarpetaTemporal dir("grabadora_anillo");
  Registro registro;
  EngineConfig config;
  sesiones::Grabadora::Opciones o;
  o.carpeta = dir.raiz / "s";
  o.capacidad = 4096;  // some forty state lines
  sesiones::Grabadora g(o, config, Json::object(), "{}");
  PadState p;
  p.lx = 0.123456789;
  // Far more than the ring holds, faster than any writer takes it.
  for (int i = 0; i < 20000; ++i) g.tick(p, i * 0.001, config, 0);
  g.parar();
  const auto e = g.estado();
  EXPECT_GT(e.perdidas, 0);
  EXPECT_GT(e.lineas, 0);
  EXPECT_EQ(e.lineas + e.perdidas, 20000);
  EXPECT_EQ(registro.contar("la grabación de la sesión pierde líneas"), 1) << registro.todo();

  // What was written is whole lines, and the manifest counts them.
  std::ifstream f(o.carpeta / sesiones::ARCHIVO_LINEAS, std::ios::binary);
  sesiones::LectorLineas lector(f, "prueba");
  std::string linea;
  long n = 0;
  while (lector.siguiente(linea)) {
    ++n;
    ASSERT_EQ(linea.rfind("{\"t\":", 0), 0u) << linea;
    ASSERT_EQ(linea.back(), '}') << linea;
  }
  EXPECT_FALSE(lector.cortada());
  EXPECT_EQ(n, e.lineas);
}

TEST(Grabadora, UnDiscoLlenoParaLaGrabacionYNoAlQueGraba) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "sin /dev/full";
  prueba::CarpetaTemporal dir("grabadora_llena");
  Registro registro;
  // The lines file stands on a device where every write finds the disk full.
  fs::create_directories(dir.raiz / "s");
  fs::create_symlink("/dev/full", dir.raiz / "s" / std::string(sesiones::ARCHIVO_LINEAS));
  EngineConfig config;
  sesiones::Grabadora::Opciones o;
  o.carpeta = dir.raiz / "s";
  o.volcado_s = 0.0;
  sesiones::Grabadora g(o, config, Json::object(), "{}");
  PadState p;
  double t = 0.0;
  ASSERT_TRUE(esperar([&] {
    for (int i = 0; i < 100; ++i) g.tick(p, t += 0.001, config, 0);
    return !g.estado().error.empty();
  }));
  const auto e = g.estado();
  EXPECT_FALSE(e.grabando);
  EXPECT_NE(e.error.find("no se puede escribir en"), std::string::npos) << e.error;
  EXPECT_EQ(registro.contar("la grabación de la sesión se detiene"), 1) << registro.todo();
  // Whoever records goes on as before: ticks are taken and dropped at once.
  const auto antes = std::chrono::steady_clock::now();
  for (int i = 0; i < 10000; ++i) g.tick(p, t += 0.001, config, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(5));
  g.parar();
  std::ifstream m(o.carpeta / sesiones::ARCHIVO_MANIFIESTO);
  const std::string manifiesto((std::istreambuf_iterator<char>(m)), {});
  EXPECT_NE(manifiesto.find("\"completa\": false"), std::string::npos) << manifiesto;
  EXPECT_NE(manifiesto.find("\"error\""), std::string::npos) << manifiesto;
}

}  // namespace
}  // namespace quorrel
