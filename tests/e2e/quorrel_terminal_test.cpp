// The whole simulated chain through the real program, on every platform (under wine in the
// Windows lane): `quorrel --terminal --simulado` prints its counter lines while it runs.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/plataforma_pruebas.hpp"
#include "comun/json.hpp"
#include "comun/rutas_utf8.hpp"

namespace quorrel {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
constexpr const char* PROGRAMA = QUORREL_BIN_DIR "/quorrel.exe";
#else
constexpr const char* PROGRAMA = QUORREL_BIN_DIR "/quorrel";
#endif

// The data folder has an accented name, given on the command line as UTF-8: the program works
// in that folder, not in one whose name was read in another encoding.
TEST(QuorrelTerminal, ElSimuladoImprimeSusContadoresMientrasCorre) {
  prueba::CarpetaTemporal tmp("terminal");
  const std::filesystem::path datos = tmp.raiz / ruta_utf8("Ñandú");
  std::filesystem::create_directories(datos);
  // Ended by the time limit: what it printed until then is what it printed while running.
  const auto r = pruebas::nativa().procesos->ejecutar(
      {PROGRAMA, "--terminal", "--simulado", "--datos", texto_ruta(datos)}, 8s);
  std::vector<std::string> hechas;
  for (const auto& e : std::filesystem::directory_iterator(tmp.raiz)) hechas.push_back(texto_ruta(e.path().filename()));
  EXPECT_EQ(hechas, std::vector<std::string>{"Ñandú"});
  EXPECT_FALSE(std::filesystem::is_empty(datos));
  EXPECT_TRUE(r.agotado) << r.errores;
  std::istringstream salida(r.salida);
  std::vector<std::string> lineas;
  for (std::string l; std::getline(salida, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lineas.push_back(l);
  }
  ASSERT_GE(lineas.size(), 3u) << r.salida << r.errores;
  EXPECT_EQ(lineas[0], "mando: DualSense Edge");
  double enviados_antes = -1;
  int contadores = 0;
  for (std::size_t i = 1; i < lineas.size(); ++i) {
    const auto fin = lineas[i].find("} ultimo: ");
    if (lineas[i].rfind("{\"enviados\":", 0) != 0 || fin == std::string::npos) continue;
    const Json c = analizar_json(lineas[i].substr(0, fin + 1));
    // The game's effects close the line: nothing plays rumble in the demonstration.
    EXPECT_NE(lineas[i].find("]; vibración: fuerte 0 %, débil 0 %"), std::string::npos) << lineas[i];
    EXPECT_TRUE(c["pad_virtual"].get<bool>()) << lineas[i];
    EXPECT_FALSE(c["pad_perdido"].get<bool>()) << lineas[i];
    const double enviados = c["enviados"].get<double>();
    EXPECT_GT(enviados, enviados_antes) << lineas[i];
    enviados_antes = enviados;
    ++contadores;
  }
  EXPECT_GE(contadores, 2) << r.salida;
}

}  // namespace
}  // namespace quorrel
