// The app on the simulated controller and bus: it runs the chain, prints its counters once a
// second and stops cleanly on a signal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../apoyo/programa.hpp"

namespace quorrel {
namespace {

using ::testing::MatchesRegex;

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
    const Salida s = ejecutar({"--terminal", "--simulado"}, 4, senal);
    ASSERT_TRUE(WIFEXITED(s.estado)) << "signal " << senal;
    EXPECT_EQ(WEXITSTATUS(s.estado), 0);
    ASSERT_GE(s.lineas.size(), 5u);
    EXPECT_EQ(s.lineas[0].rfind("simulado: se trabaja sobre una copia de ", 0), 0u) << s.lineas[0];
    EXPECT_EQ(s.lineas[1], "mando: DualSense Edge");

    // A counters line: the compact record, then the last state sent.
    const std::string& linea = s.lineas[3];
    const auto corte = linea.find(" ultimo: ");
    ASSERT_NE(corte, std::string::npos) << linea;
    const auto stats = nlohmann::ordered_json::parse(linea.substr(0, corte));
    EXPECT_GT(stats["enviados"].get<long>(), 100);
    EXPECT_TRUE(stats["pad_virtual"].get<bool>());
    EXPECT_FALSE(stats["pad_perdido"].get<bool>());
    EXPECT_EQ(linea.substr(corte + 9, 3), "lx ");

    // A normal end says so, with the totals, and no flag that reads like a failure.
    const std::string& ultima = s.lineas.back();
    EXPECT_THAT(ultima, MatchesRegex("parado: sin fallos; enviados [0-9]+, retrasos [0-9]+, "
                                     "leidos [0-9]+"));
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

  // Seven counter lines: past the first burst, which ends 3 s into the script. With --datos the
  // demonstration works on the files it is given.
  const Salida s = ejecutar({"--terminal", "--simulado", "--datos", dir.string()}, 8, SIGINT,
                           programa.string());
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

// Without --datos the same run works on a throw-away copy: the player's files are read (the
// copy starts from them) and left exactly as they were, nothing is added beside them, and the copy
// is gone after the run.
TEST(QuorrelSimulado, SinDatosNoEscribeLosArchivosDelJugador) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quorrel_demo_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "profiles");
  const fs::path programa = dir / "quorrel";
  fs::copy_file(fs::path(QUORREL_BIN_DIR) / "quorrel", programa);
  const std::string ajustes = R"({"recoil_ai_enabled": true, "arma_activa": "Fusil"})";
  const std::string armas = R"({"Fusil": {"vertical": 0.3}})";
  std::ofstream(dir / "profiles" / "ajustes.json") << ajustes;
  std::ofstream(dir / "profiles" / "armas.json") << armas;

  const Salida s = ejecutar({"--terminal", "--simulado"}, 8, SIGINT, programa.string());
  ASSERT_TRUE(WIFEXITED(s.estado));
  EXPECT_EQ(WEXITSTATUS(s.estado), 0);
  ASSERT_FALSE(s.lineas.empty());
  const std::string& aviso = s.lineas.front();
  const std::string prefijo = "simulado: se trabaja sobre una copia de " + (dir / "profiles").string() + " en ";
  ASSERT_EQ(aviso.rfind(prefijo, 0), 0u) << aviso;
  const fs::path copia = aviso.substr(prefijo.size(), aviso.find(';') - prefijo.size());
  EXPECT_FALSE(fs::exists(copia)) << copia;

  EXPECT_EQ(leer(dir / "profiles" / "ajustes.json"), ajustes);
  EXPECT_EQ(leer(dir / "profiles" / "armas.json"), armas);
  std::vector<std::string> presentes;
  for (const auto& e : fs::directory_iterator(dir / "profiles")) presentes.push_back(e.path().filename());
  std::sort(presentes.begin(), presentes.end());
  EXPECT_EQ(presentes, (std::vector<std::string>{"ajustes.json", "armas.json"}));
  fs::remove_all(dir);
}

TEST(QuorrelSimulado, ArgumentoDesconocidoEsUnErrorDeUso) {
  const Salida s = ejecutar({"--nada"}, 0, 0);
  ASSERT_TRUE(WIFEXITED(s.estado));
  EXPECT_EQ(WEXITSTATUS(s.estado), 2);
}

}  // namespace
}  // namespace quorrel
