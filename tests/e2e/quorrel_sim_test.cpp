// The replay tool run as a user runs it: JSON lines in, JSON lines out.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../apoyo/programa.hpp"
#include "motor/engine.hpp"
#include "comun/numeros.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

using Resultado = prueba::Salida;
using Argumentos = std::vector<std::string>;

class QuorrelSim : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("quorrel_sim_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    escribir("vacio.json", "{}");
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path escribir(const std::string& nombre, const std::string& contenido) {
    std::ofstream(dir / nombre, std::ios::binary) << contenido;
    return dir / nombre;
  }

  Resultado correr(Argumentos argumentos, const std::string& entrada) {
    return prueba::correr_programa(prueba::programa_construido("quorrel-sim"), std::move(argumentos),
                                   escribir("entrada.jsonl", entrada));
  }

  Argumentos sin_macros(Argumentos antes = {}) const {
    antes.insert(antes.end(), {"--macros", (dir / "vacio.json").string()});
    return antes;
  }

  fs::path dir;
};

TEST_F(QuorrelSim, UnEstadoDentroUnaLineaFuera) {
  const Resultado r = correr(sin_macros(), R"({"t": 0, "rx": 0.1, "buttons": ["L1", "CROSS"]})"
                                           "\n");
  EXPECT_EQ(r.codigo, 0);
  ASSERT_EQ(r.lineas.size(), 1u) << r.errores;
  // The painter is attached from the start: the first tick paints the idle colour.
  EXPECT_EQ(r.lineas[0],
            R"({"t":0,"lx":0,"ly":0,"rx":0.1,"ry":0,"l2":0,"r2":0,"buttons":["CROSS","L1"],)"
            R"("macros_en_curso":[],"rapid_fire":false,"luz":[0,0,40]})");
}

TEST_F(QuorrelSim, LineasMalasDanErrorYLaSesionSigue) {
  const Resultado r = correr(sin_macros(),
                             "{\"t\": 0}\n"
                             "no es json\n"
                             "\n"
                             "[1, 2]\n"
                             "{\"rx\": 0.5}\n"
                             "{\"t\": 0.002, \"lx\": 3}\n"
                             "{\"t\": 0.004, \"buttons\": [\"SALTO\"]}\n"
                             "{\"t\": 0.006, \"reporte\": \"01zz\"}\n"
                             "{\"t\": 0.008, \"reporte\": \"0280\"}\n"
                             "{\"t\": 0.010, \"ajuste\": \"no_existe\", \"valor\": 1}\n"
                             "{\"t\": 0.012, \"botones\": [\"CROSS\"]}\n"
                             "{\"t\": 0.014, \"ry\": 0.25}\n"
                             "{\"t\": 1e999}\n"
                             "{\"t\": 0.016, \"bot\\u0007n\": 1}\n");
  EXPECT_EQ(r.codigo, 0);
  ASSERT_EQ(r.lineas.size(), 13u);  // the blank line gets nothing
  for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    const Json j = Json::parse(r.lineas[i]);
    EXPECT_TRUE(j.contains("error")) << r.lineas[i];
  }
  EXPECT_EQ(Json::parse(r.lineas[1])["linea"], 2);
  EXPECT_EQ(Json::parse(r.lineas[2])["linea"], 4);
  EXPECT_EQ(Json::parse(r.lineas[8])["error"], "ajuste desconocido: no_existe");
  EXPECT_EQ(Json::parse(r.lineas[9])["error"], "clave desconocida: botones");
  EXPECT_EQ(Json::parse(r.lineas[10])["ry"], 0.25);
  // Worded as the other errors, never the JSON library's own text.
  EXPECT_EQ(Json::parse(r.lineas[11])["error"],
            "la linea no es JSON valido (un numero fuera del rango de un real)");
  // What the line held is quoted with its control bytes escaped.
  EXPECT_EQ(Json::parse(r.lineas[12])["error"], "clave desconocida: bot\\x07n");
}

// A setting outside what it means is stored as written (the answer shows it) and named in a
// warning on standard error, which keeps standard output to JSON lines.
TEST_F(QuorrelSim, AjusteFueraDeRangoSeGuardaYSeAvisa) {
  const Resultado r = correr(sin_macros(),
                             "{\"t\": 0, \"ajuste\": \"rf_on_ms\", \"valor\": -20}\n"
                             "{\"t\": 0, \"ajuste\": \"rf_on_ms\", \"valor\": 30}\n");
  EXPECT_EQ(r.codigo, 0);
  ASSERT_EQ(r.lineas.size(), 2u);
  EXPECT_EQ(r.lineas[0], R"({"t":0,"ajuste":"rf_on_ms","valor":-20.0})");
  EXPECT_EQ(r.errores,
            "AVISO: ajuste fuera de su rango (se guarda tal cual): 'rf_on_ms' -20 (de 2 a 1000)\n");
}

TEST_F(QuorrelSim, UnaLineaAnidadaSinFinEsUnaLineaMala) {
  const std::string anidado = std::string(60000, '[') + std::string(60000, ']');
  const Resultado r = correr(sin_macros(), R"({"t": 0, "ajuste": "triggers", "valor": )" + anidado +
                                               "}\n{\"t\": 0.002}\n");
  EXPECT_EQ(r.codigo, 0);
  ASSERT_EQ(r.lineas.size(), 2u);
  EXPECT_EQ(r.lineas[0], R"x({"error":"la linea no es JSON valido (mas de 64 niveles anidados)","linea":1})x");
  EXPECT_EQ(Json::parse(r.lineas[1])["t"], 0.002);
}

TEST_F(QuorrelSim, SesionConAjustesMacrosComandosYReporte) {
  const fs::path ajustes = escribir("ajustes.json", R"({
    "aim_moldeado": true, "aim_expo": 1.0, "luz_color_reposo": [1, 2, 3],
    "triggers": {"SQUARE": "Salto", "CREATE": "@visor", "FN_LEFT": "Rapid Fire"},
    "inventado": 5
  })");
  const fs::path macros = escribir("macros.json", R"({
    "Salto": {"steps": [["CROSS", 10, 0]]},
    "Rapid Fire": {"rapid_fire": true}
  })");
  // A 64-byte USB report with SQUARE held, the d-pad released and the sticks centred.
  std::string reporte = "01808080800000001800000000";
  reporte.resize(128, '0');
  const Resultado r = correr(
      {"--ajustes", ajustes.string(), "--macros", macros.string()},
      "{\"t\": 0, \"rx\": 0.5}\n"
      "{\"t\": 0.002, \"reporte\": \"" + reporte + "\"}\n"
      "{\"t\": 0.004, \"lanzar\": \"Salto\"}\n"
      "{\"t\": 0.006, \"buttons\": [\"CREATE\"]}\n"
      "{\"t\": 0.008, \"ajuste\": \"rapid_fire\", \"valor\": 1}\n"
      "{\"t\": 0.010, \"r2\": 1}\n");
  ASSERT_EQ(r.lineas.size(), 6u) << r.errores;
  EXPECT_NE(r.errores.find("AVISO: ajustes ignorados por desconocidos: ['inventado']"),
            std::string::npos);
  const Json a = Json::parse(r.lineas[0]);
  EXPECT_EQ(a["rx"], 0.25);  // shaped
  EXPECT_EQ(a["luz"], Json::parse("[1, 2, 3]"));
  const Json b = Json::parse(r.lineas[1]);
  EXPECT_EQ(b["buttons"], Json::parse(R"(["CROSS"])"));  // SQUARE withheld, the macro's CROSS
  EXPECT_EQ(b["macros_en_curso"], Json::parse(R"(["Salto"])"));
  EXPECT_EQ(r.lineas[2], R"({"t":0.004,"lanzado":false})");  // still running
  const Json d = Json::parse(r.lineas[3]);
  EXPECT_EQ(d["acciones_app"], Json::parse(R"(["@visor"])"));
  EXPECT_EQ(r.lineas[4], R"({"t":0.008,"ajuste":"rapid_fire","valor":true})");
  const Json f = Json::parse(r.lineas[5]);
  EXPECT_EQ(f["rapid_fire"], true);
  EXPECT_EQ(f["luz"], Json::parse("[255, 0, 0]"));
  EXPECT_EQ(f["r2"], 1);  // 10 ms into the 48 ms cycle: pressed
  EXPECT_FALSE(f.contains("acciones_app"));
}

TEST_F(QuorrelSim, NumerosSinRedondearIgualQueElMotor) {
  const fs::path ajustes = escribir("ajustes.json", R"({"aim_moldeado": true, "aim_expo": 0.7,
    "aim_suavizado": 0.3, "buff_aim": true})");
  const Resultado r = correr(sin_macros({"--ajustes", ajustes.string()}),
                             "{\"t\": 0, \"rx\": 0.3, \"ry\": -0.7}\n"
                             "{\"t\": 0.002, \"rx\": 0.3, \"ry\": -0.7}\n");
  ASSERT_EQ(r.lineas.size(), 2u) << r.errores;
  TablaMacros tabla;
  EngineConfig c;
  c.aim_moldeado = true;
  c.aim_expo = 0.7;
  c.aim_suavizado = 0.3;
  c.buff_aim = true;
  Engine motor(tabla, c);
  PadState p;
  p.rx = 0.3;
  p.ry = -0.7;
  motor.transform(p, 0.0);
  const PadState s = motor.transform(p, 0.002);
  const std::string esperado = "\"lx\":" + texto_corto(s.lx) + ",\"ly\":" + texto_corto(s.ly) +
                               ",\"rx\":" + texto_corto(s.rx) + ",\"ry\":" + texto_corto(s.ry);
  EXPECT_NE(r.lineas[1].find(esperado), std::string::npos) << r.lineas[1] << "\n" << esperado;
}

TEST_F(QuorrelSim, RetrocesoConArmasCambioDeArmaYCalibrado) {
  const fs::path ajustes = escribir("ajustes.json", R"({"recoil_enabled": true,
    "recoil_vertical": 0.25, "recoil_ai_enabled": true, "ayudas_anti_zona_muerta": 0})");
  const fs::path armas = escribir("armas.json", R"({"Fusil": {"vertical": 0.5, "horizontal": 0.25},
    "Roto": 7})");
  std::string entrada =
      "{\"t\": 0, \"r2\": 1}\n"                      // no weapon: the general numbers
      "{\"t\": 0.002, \"arma\": \"Fusil\"}\n"
      "{\"t\": 0.004, \"r2\": 1}\n"                  // the weapon's, and its learner report
      "{\"t\": 0.006, \"calibrar\": true}\n"
      "{\"t\": 0.008, \"r2\": 1, \"ry\": -0.5}\n"  // armed: no push
      "{\"t\": 0.010, \"arma\": 3}\n"
      "{\"t\": 0.012, \"calibrar\": \"si\"}\n";
  // The rest of a steady one-second burst at (0, -0.5), the release, and a hands-off tick.
  double t = 0.010;
  for (int i = 0; i < 500; ++i, t += 0.002) {
    entrada += "{\"t\": " + texto_corto(t) + ", \"r2\": 1, \"ry\": -0.5}\n";
  }
  entrada += "{\"t\": " + texto_corto(t) + "}\n";
  entrada += "{\"t\": " + texto_corto(t + 0.5) + ", \"r2\": 1}\n";
  const Resultado r = correr(sin_macros({"--ajustes", ajustes.string(), "--armas", armas.string()}),
                             entrada);
  ASSERT_EQ(r.lineas.size(), 509u) << r.errores;
  // A member that is not an object is left out, and named.
  EXPECT_EQ(r.errores, "AVISO: " + armas.string() +
                           ": datos que no se pueden usar, quedan fuera o por defecto: 'Roto' no es un "
                           "objeto de arma\n");

  const Json a = Json::parse(r.lineas[0]);
  EXPECT_DOUBLE_EQ(a["ry"].get<double>(), -0.2);
  EXPECT_FALSE(a.contains("ai"));  // nothing changed since the replay began
  EXPECT_EQ(r.lineas[1], R"({"t":0.002,"arma":"Fusil"})");
  const Json c = Json::parse(r.lineas[2]);
  EXPECT_DOUBLE_EQ(c["ry"].get<double>(), -0.4);
  EXPECT_DOUBLE_EQ(c["rx"].get<double>(), 0.1);
  ASSERT_TRUE(c.contains("ai"));
  EXPECT_EQ(c["ai"]["dueno"], "Fusil");
  EXPECT_EQ(c["ai"]["calibrando"], false);
  EXPECT_EQ(c["ai"]["curva_v"].size(), 60u);
  EXPECT_EQ(r.lineas[3], R"({"t":0.006,"calibrando":true})");
  const Json e = Json::parse(r.lineas[4]);
  EXPECT_EQ(e["ry"], -0.5);
  EXPECT_EQ(e["ai"]["calibrando"], true);
  EXPECT_TRUE(Json::parse(r.lineas[5]).contains("error"));
  EXPECT_TRUE(Json::parse(r.lineas[6]).contains("error"));
  // Through the recorded burst nothing changes in the report, and nothing is pushed.
  for (std::size_t i = 7; i < 507; ++i) {
    const Json l = Json::parse(r.lineas[i]);
    ASSERT_FALSE(l.contains("ai")) << i;
    ASSERT_EQ(l["ry"], -0.5) << i;
  }
  // The release records it: burst count 15, the recorded pull (0.5 / 0.8) in the curve.
  const Json fin = Json::parse(r.lineas[507]);
  ASSERT_TRUE(fin.contains("ai")) << r.lineas[507];
  EXPECT_EQ(fin["ai"]["rafagas"], 15);
  EXPECT_EQ(fin["ai"]["calibrando"], false);
  EXPECT_EQ(fin["ai"]["curva_v"][0], 0.625);
  EXPECT_EQ(fin["ai"]["grabacion"]["vertical"], 0.625);
  // Hands off on the next burst: the weapon's manual pull plus the recorded one.
  const Json despues = Json::parse(r.lineas[508]);
  EXPECT_DOUBLE_EQ(despues["ry"].get<double>(), -0.4 - 0.5);
  EXPECT_FALSE(despues.contains("ai"));
}

// Motion, touch and battery reach the game unchanged and are echoed only by a line that gives them,
// so that a replay of sticks and buttons alone keeps its old output.
TEST_F(QuorrelSim, MovimientoTactilYBateriaSoloCuandoLaLineaLosTrae) {
  const Resultado r = correr(sin_macros(),
                             R"({"t": 0, "movimiento": {"giro": [1.5, -2, 0.1], "acel": [0, 0, 1], "marca_us": 4000000000},)"
                             R"( "tactil": [null, {"activo": false, "id": 9, "x": 1, "y": 0.3}], "bateria": {"nivel": -1, "cargando": true}})"
                             "\n"
                             R"({"t": 0.002, "rx": 0.25})"
                             "\n"
                             R"({"t": 0.004, "movimiento": {"giro": [1, 2]}})"
                             "\n");
  ASSERT_EQ(r.lineas.size(), 3u) << r.errores;
  EXPECT_NE(r.lineas[0].find(R"(,"rapid_fire":false,"movimiento":{"giro":[1.5,-2,0.1],"acel":[0,0,1],)"
                             R"("marca_us":4000000000},"tactil":[{"activo":false,"id":0,"x":0,"y":0},)"
                             R"({"activo":false,"id":9,"x":1,"y":0.3}],"bateria":{"nivel":-1,"cargando":true},)"),
            std::string::npos)
      << r.lineas[0];
  EXPECT_EQ(r.lineas[1].find("movimiento"), std::string::npos) << r.lineas[1];
  EXPECT_EQ(r.lineas[2], R"({"error":"movimiento.giro tiene que ser una lista de 3 numeros","linea":3})");
}

TEST_F(QuorrelSim, MostrarAjustesYOpcionesMalas) {
  const fs::path ajustes = escribir("ajustes.json", R"({"rf_on_ms": 30})");
  Resultado r = correr({"--ajustes", ajustes.string(), "--mostrar-ajustes"}, "");
  EXPECT_EQ(r.codigo, 0);
  std::string todo;
  for (const auto& l : r.lineas) todo += l + "\n";
  EngineConfig esperado;
  esperado.rf_on_ms = 30.0;
  EXPECT_EQ(todo, texto_json(a_json(esperado)) + "\n");

  // A file named on the command line that is not there is an error naming it, for each of the
  // three files: replaying with the defaults instead would answer another question.
  for (const char* opcion : {"--ajustes", "--macros", "--armas"}) {
    const std::string falta = (dir / "no_hay.json").string();
    r = correr({opcion, falta, "--mostrar-ajustes"}, "");
    EXPECT_EQ(r.codigo, 2) << opcion;
    EXPECT_TRUE(r.lineas.empty()) << opcion;
    EXPECT_NE(r.errores.find(std::string(opcion) + ": no existe " + falta), std::string::npos)
        << r.errores;
  }

  r = correr({"--ajustes"}, "");
  EXPECT_EQ(r.codigo, 2);
  EXPECT_TRUE(r.lineas.empty());
  EXPECT_NE(r.errores.find("uso: quorrel-sim"), std::string::npos);
}

}  // namespace
}  // namespace quorrel
