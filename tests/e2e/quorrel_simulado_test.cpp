// The app on the simulated controller and bus: it runs the chain, prints its counters once a
// second and stops cleanly when asked to (Ctrl+C; on POSIX also SIGTERM).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../apoyo/programa.hpp"

namespace quorrel {
namespace {

using prueba::Salida;
namespace fs = std::filesystem;

// A stop request as a user (or the system) sends it.
struct Parada {
  const char* nombre;
  std::function<void(const prueba::Hijo&)> enviar;
};

const std::vector<Parada>& paradas() {
  static const std::vector<Parada> todas = {
      {"Ctrl+C", [](const prueba::Hijo& h) { h.parar(); }},
#ifndef _WIN32
      // What a service manager or `kill` sends; Windows has no such request for a console program.
      {"SIGTERM", [](const prueba::Hijo& h) { ::kill(h.pid(), SIGTERM); }},
#endif
  };
  return todas;
}

// Runs the app with `args`; after `lineas_antes` lines of output (or 20 s) sends `parada`.
Salida ejecutar(std::vector<std::string> args, std::size_t lineas_antes, const Parada& parada = paradas()[0],
                const std::string& programa = prueba::programa_construido("quorrel")) {
  prueba::Ejecucion e;
  const auto tarde = std::chrono::steady_clock::now() + e.limite - std::chrono::seconds(10);
  e.guion = [&](const std::vector<std::string>& l, const prueba::Hijo& h) {
    if (l.size() < lineas_antes && std::chrono::steady_clock::now() <= tarde) return false;
    parada.enviar(h);
    return true;
  };
  return prueba::ejecutar_programa(programa, std::move(args), e);
}

// The app copied into a folder of its own, which becomes its data root.
fs::path copiar_programa(const fs::path& dir) {
  const fs::path programa = dir / fs::path(prueba::programa_construido("quorrel")).filename();
  fs::copy_file(prueba::programa_construido("quorrel"), programa);
  return programa;
}

TEST(QuorrelSimulado, CorreLaCadenaYParaLimpioCuandoSeLePide) {
  for (const Parada& parada : paradas()) {
    const Salida s = ejecutar({"--terminal", "--simulado"}, 4, parada);
    ASSERT_FALSE(s.matado) << parada.nombre;
    EXPECT_EQ(s.codigo, 0) << parada.nombre;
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
    EXPECT_TRUE(std::regex_match(ultima, std::regex("parado: sin fallos; enviados [0-9]+, retrasos [0-9]+, "
                                                    "leidos [0-9]+")))
        << ultima;
  }
}

std::string leer(const fs::path& ruta) {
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
  const fs::path dir = fs::temp_directory_path() / ("quorrel_aprende_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "profiles");
  const fs::path programa = copiar_programa(dir);
  const std::string ajustes = R"({"recoil_ai_enabled": true, "arma_activa": "Fusil"})";
  std::ofstream(dir / "profiles" / "ajustes.json") << ajustes;
  std::ofstream(dir / "profiles" / "armas.json") << R"({"Fusil": {"vertical": 0.3}})";

  // Seven counter lines: past the first burst, which ends 3 s into the script. With --datos the
  // demonstration works on the files it is given.
  const Salida s = ejecutar({"--terminal", "--simulado", "--datos", dir.string()}, 8, paradas()[0],
                           programa.string());
  ASSERT_FALSE(s.matado);
  EXPECT_EQ(s.codigo, 0);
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
  const fs::path dir = fs::temp_directory_path() / ("quorrel_demo_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "profiles");
  const fs::path programa = copiar_programa(dir);
  const std::string ajustes = R"({"recoil_ai_enabled": true, "arma_activa": "Fusil"})";
  const std::string armas = R"({"Fusil": {"vertical": 0.3}})";
  std::ofstream(dir / "profiles" / "ajustes.json") << ajustes;
  std::ofstream(dir / "profiles" / "armas.json") << armas;

  const Salida s = ejecutar({"--terminal", "--simulado"}, 8, paradas()[0], programa.string());
  ASSERT_FALSE(s.matado);
  EXPECT_EQ(s.codigo, 0);
  ASSERT_FALSE(s.lineas.empty());
  const std::string& aviso = s.lineas.front();
  const std::string prefijo = "simulado: se trabaja sobre una copia de " + (dir / "profiles").string() + " en ";
  ASSERT_EQ(aviso.rfind(prefijo, 0), 0u) << aviso;
  const fs::path copia = aviso.substr(prefijo.size(), aviso.find(';') - prefijo.size());
  EXPECT_FALSE(fs::exists(copia)) << copia;

  EXPECT_EQ(leer(dir / "profiles" / "ajustes.json"), ajustes);
  EXPECT_EQ(leer(dir / "profiles" / "armas.json"), armas);
  std::vector<std::string> presentes;
  for (const auto& e : fs::directory_iterator(dir / "profiles")) presentes.push_back(e.path().filename().string());
  std::sort(presentes.begin(), presentes.end());
  EXPECT_EQ(presentes, (std::vector<std::string>{"ajustes.json", "armas.json"}));
  fs::remove_all(dir);
}

TEST(QuorrelSimulado, ArgumentoDesconocidoEsUnErrorDeUso) {
  const Salida s = prueba::correr_programa(prueba::programa_construido("quorrel"), {"--nada"});
  EXPECT_EQ(s.codigo, 2);
}

}  // namespace
}  // namespace quorrel
