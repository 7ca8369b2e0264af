// The app on the simulated controller and bus: it runs the chain, prints its counters once a
// second and stops cleanly on a signal.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoyo/programa.hpp"

namespace quorrel {
namespace {

using prueba::Salida;

// Runs the app with `args`; after `lineas_antes` lines of output (or 20 s) sends `senal`.
Salida ejecutar(std::vector<std::string> args, std::size_t lineas_antes, int senal,
                const std::string& programa = std::string(QUORREL_BIN_DIR) + "/quorrel") {
  return prueba::ejecutar_programa(
      programa, std::move(args),
      [lineas_antes](const std::vector<std::string>& l) { return l.size() >= lineas_antes; }, senal);
}

TEST(QuorrelSimulado, CorreLaCadenaYParaLimpioConUnaSenal) {
  for (int senal : {SIGINT, SIGTERM}) {
    const Salida s = ejecutar({"--terminal", "--simulado"}, 3, senal);
    ASSERT_TRUE(WIFEXITED(s.estado)) << "signal " << senal;
    EXPECT_EQ(WEXITSTATUS(s.estado), 0);
    ASSERT_GE(s.lineas.size(), 4u);
    EXPECT_EQ(s.lineas.front(), "mando: DualSense Edge");

    // A counters line: the compact record, then the last state sent.
    const std::string& linea = s.lineas[2];
    const auto corte = linea.find(" ultimo: ");
    ASSERT_NE(corte, std::string::npos) << linea;
    const auto stats = nlohmann::ordered_json::parse(linea.substr(0, corte));
    EXPECT_GT(stats["enviados"].get<long>(), 100);
    EXPECT_TRUE(stats["pad_virtual"].get<bool>());
    EXPECT_FALSE(stats["pad_perdido"].get<bool>());
    EXPECT_EQ(linea.substr(corte + 9, 3), "lx ");

    const std::string& ultima = s.lineas.back();
    ASSERT_EQ(ultima.rfind("parado: ", 0), 0u) << ultima;
    const auto fin = nlohmann::ordered_json::parse(ultima.substr(8));
    EXPECT_FALSE(fin["pad_virtual"].get<bool>());
    EXPECT_FALSE(fin["timer_fino"].get<bool>());
  }
}

std::string leer(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

// The scripted controller fires R2 for a second every 4 s while it turns the right stick: with
// a weapon active and the learner on, the app learns and, by the time it stops, has written the
// weapon file. The settings file holds no learned change (the weapon owned the learner) and is
// left as the user wrote it.
TEST(QuorrelSimulado, GuardaLoAprendidoEnElArchivoDeArmas) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quorrel_aprende_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "profiles");
  // Run from a folder of its own, which becomes the data root.
  const fs::path programa = dir / "quorrel";
  fs::copy_file(fs::path(QUORREL_BIN_DIR) / "quorrel", programa);
  const std::string ajustes = R"({"recoil_ai_enabled": true, "arma_activa": "Fusil"})";
  std::ofstream(dir / "profiles" / "ajustes.json") << ajustes;
  std::ofstream(dir / "profiles" / "armas.json") << R"({"Fusil": {"vertical": 0.3}})";

  // Seven counter lines: past the first burst, which ends 3 s into the script.
  const Salida s = ejecutar({"--terminal", "--simulado"}, 8, SIGINT, programa.string());
  ASSERT_TRUE(WIFEXITED(s.estado));
  EXPECT_EQ(WEXITSTATUS(s.estado), 0);
  for (const auto& l : s.lineas) EXPECT_EQ(l.find("AVISO"), std::string::npos) << l;

  const auto armas = nlohmann::ordered_json::parse(leer(dir / "profiles" / "armas.json"));
  EXPECT_EQ(armas["Fusil"]["vertical"], 0.3);
  EXPECT_GE(armas["Fusil"]["ai_rafagas"].get<int>(), 1);
  EXPECT_EQ(armas["Fusil"]["ai_curva_v"].size(), 60u);
  EXPECT_EQ(leer(dir / "profiles" / "ajustes.json"), ajustes);
  fs::remove_all(dir);
}

TEST(QuorrelSimulado, ArgumentoDesconocidoEsUnErrorDeUso) {
  const Salida s = ejecutar({"--nada"}, 0, 0);
  ASSERT_TRUE(WIFEXITED(s.estado));
  EXPECT_EQ(WEXITSTATUS(s.estado), 2);
}

}  // namespace
}  // namespace quorrel
