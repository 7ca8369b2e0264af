// Recording a session of the simulated chain (`quorrel --simulado --grabar`) and replaying it with
// `quorrel-sim --sesion`: the replay gives exactly what the virtual pad was sent, changes made from
// the panel mid-session included; a recording cut off by a kill is read up to its last whole line.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../apoyo/carpeta_temporal.hpp"
#include "../apoyo/programa.hpp"
#include "cadena/virtual_pad.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using Resultado = prueba::Salida;

Resultado quorrel_sim(std::vector<std::string> argumentos) {
  return prueba::correr_programa(prueba::programa_construido("quorrel-sim"), std::move(argumentos));
}

// The DS4 report's values as the simulated bus log writes them, for a state sent to the pad.
std::string linea_bus(VirtualPad& pad, plataforma::BusDs4Simulado& bus, const Json& salida) {
  PadState s;
  s.lx = salida["lx"].get<double>();
  s.ly = salida["ly"].get<double>();
  s.rx = salida["rx"].get<double>();
  s.ry = salida["ry"].get<double>();
  s.l2 = salida["l2"].get<double>();
  s.r2 = salida["r2"].get<double>();
  for (const auto& b : salida["buttons"]) s.buttons.poner(*boton_de_nombre(b.get<std::string>()));
  pad.apply(s);
  const ReporteDs4 r = *bus.ultimo();
  char buf[128];
  std::snprintf(buf, sizeof buf, "%u %u %u %u %u %u %u %u %u", r.bThumbLX, r.bThumbLY, r.bThumbRX,
                r.bThumbRY, r.bTriggerL, r.bTriggerR, r.botones, r.especiales,
                static_cast<unsigned>(r.cruceta));
  return buf;
}

std::vector<std::string> lineas_de(const fs::path& ruta) {
  std::vector<std::string> v;
  std::ifstream f(ruta);
  for (std::string l; std::getline(f, l);) v.push_back(l);
  return v;
}

bool llamar(httplib::Client& c, const std::string& token, const std::string& metodo,
            const std::string& argumentos) {
  const auto r = c.Post("/api/" + metodo, {{"X-Quorrel-Token", token}}, argumentos, "application/json");
  return r && r->status == 200;
}

class Sesiones : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(datos.raiz / "profiles");
    std::ofstream(datos.raiz / "profiles" / "armas.json")
        << R"({"Fusil": {"vertical": 0.4, "horizontal": 0.1}})";
    std::ofstream(datos.raiz / "profiles" / "ajustes.json")
        << R"({"recoil_enabled": true, "recoil_ai_enabled": true})";
  }
  prueba::CarpetaTemporal datos{"sesiones_datos"};
  prueba::CarpetaTemporal tmp{"sesiones"};
};

TEST_F(Sesiones, LaRepeticionDaLoQueRecibioElMandoVirtualConCambiosDesdeElPanel) {
  const fs::path grabacion = tmp.raiz / "partida";
  std::smatch m;
  std::unique_ptr<httplib::Client> cliente;
  std::string token;
  std::chrono::steady_clock::time_point encendido;
  int paso = 0;
  prueba::Ejecucion e;
  e.limite = std::chrono::seconds(40);
  e.guion = [&](const std::vector<std::string>& lineas, const prueba::Hijo& hijo) {
    const auto ahora = std::chrono::steady_clock::now();
    if (paso == 0) {
      for (const auto& l : lineas) {
        if (std::regex_match(l, m, std::regex(R"(panel: http://127\.0\.0\.1:(\d+)/#([0-9a-f]+))"))) {
          cliente = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[1]));
          cliente->set_read_timeout(10);
          token = m[2];
          EXPECT_TRUE(llamar(*cliente, token, "alternar_motor", "[]"));
          encendido = ahora;
          paso = 1;
        }
      }
      return false;
    }
    // Mid-session, from the panel: a setting, the active weapon, a macro.
    if (paso == 1 && ahora - encendido > std::chrono::milliseconds(600)) {
      EXPECT_TRUE(llamar(*cliente, token, "set_ajuste", R"(["aim_moldeado", true])"));
      EXPECT_TRUE(llamar(*cliente, token, "set_ajuste", R"(["aim_expo", 0.5])"));
      EXPECT_TRUE(llamar(*cliente, token, "set_arma", R"(["Fusil"])"));
      EXPECT_TRUE(llamar(*cliente, token, "lanzar_macro", R"(["YY"])"));
      paso = 2;
      return false;
    }
    if (paso == 2 && ahora - encendido > std::chrono::milliseconds(1600)) {
      hijo.parar();
      return true;
    }
    return false;
  };
  const auto s = prueba::ejecutar_programa(
      prueba::programa_construido("quorrel"),
      {"--panel-web", "--sin-navegador", "--simulado", "--datos", datos.raiz.string(), "--grabar",
       grabacion.string()},
      e);
  ASSERT_FALSE(s.matado);
  ASSERT_EQ(s.codigo, 0);
  ASSERT_EQ(paso, 2);

  // The three files and a complete manifest.
  const Json manifiesto = Json::parse(std::ifstream(grabacion / "sesion.json"));
  EXPECT_EQ(manifiesto["formato"], "quorrel-sesion");
  EXPECT_EQ(manifiesto["version"], 1);
  EXPECT_EQ(manifiesto["completa"], true);
  EXPECT_EQ(manifiesto["perdidas"], 0);
  for (const char* f : {"ajustes.json", "macros.json", "armas.json"}) {
    EXPECT_TRUE(fs::exists(grabacion / "profiles" / f)) << f;
  }

  const Resultado r = quorrel_sim({"--sesion", grabacion.string()});
  ASSERT_EQ(r.codigo, 0) << r.errores;
  auto bus = std::make_shared<plataforma::BusDs4Simulado>();
  VirtualPad pad(bus);
  pad.connect();
  const std::vector<std::string> enviado = lineas_de(grabacion / "bus_simulado.txt");
  std::size_t estados = 0;
  bool ajuste = false, arma = false, lanzado = false, yy = false;
  for (const std::string& l : r.lineas) {
    const Json j = Json::parse(l);
    ASSERT_FALSE(j.contains("error")) << l;
    if (j.contains("ajuste")) ajuste = ajuste || j["ajuste"] == "aim_expo";
    if (j.contains("arma")) arma = arma || j["arma"] == "Fusil";
    if (j.contains("lanzado")) lanzado = lanzado || j["lanzado"] == true;
    if (!j.contains("lx")) continue;
    for (const auto& n : j["macros_en_curso"]) yy = yy || n == "YY";
    ASSERT_LT(estados, enviado.size());
    ASSERT_EQ(linea_bus(pad, *bus, j), enviado[estados]) << "pasada " << estados << ": " << l;
    ++estados;
  }
  EXPECT_GT(estados, 300u);
  EXPECT_TRUE(ajuste && arma && lanzado && yy);
  // After the last pass the pad was only let go: neutral reports.
  EXPECT_LE(enviado.size() - estados, 2u);
  for (std::size_t i = estados; i < enviado.size(); ++i) {
    EXPECT_EQ(enviado[i].rfind("128 128 128 128 0 0 0 0 ", 0), 0u) << enviado[i];
  }
}

TEST_F(Sesiones, UnaGrabacionCortadaPorUnaMuerteSeLeeHastaSuUltimaLineaEntera) {
  const fs::path grabacion = tmp.raiz / "cortada";
  const auto s = prueba::ejecutar_programa(
      prueba::programa_construido("quorrel"),
      {"--terminal", "--simulado", "--datos", datos.raiz.string(), "--grabar", grabacion.string()},
      [](const std::vector<std::string>& l) { return l.size() >= 4; }, prueba::Final::matar);
  ASSERT_TRUE(s.matado);
  const Json manifiesto = Json::parse(std::ifstream(grabacion / "sesion.json"));
  EXPECT_EQ(manifiesto["completa"], false);

  const Resultado r = quorrel_sim({"--sesion", grabacion.string()});
  EXPECT_EQ(r.codigo, 0);
  EXPECT_GT(r.lineas.size(), 100u);
  for (const std::string& l : r.lineas) {
    ASSERT_FALSE(Json::parse(l).contains("error")) << l;
  }
  EXPECT_NE(r.errores.find("la grabación se corta antes de su final; se lee hasta la línea " +
                           std::to_string(r.lineas.size()) + ", la última entera"),
            std::string::npos)
      << r.errores;

  // The same recording compared with itself is identical; with another dead zone it is not, and
  // the summary says which stick moved and by how much.
  Resultado c = quorrel_sim({"--comparar", "grabada", "grabada", "--sesion", grabacion.string()});
  EXPECT_EQ(c.codigo, 0);
  ASSERT_GE(c.lineas.size(), 4u);
  EXPECT_EQ(c.lineas.back(), "Las dos configuraciones dan exactamente la misma salida.");

  std::ofstream(tmp.raiz / "a.json") << R"({"aim_moldeado": true})";
  std::ofstream(tmp.raiz / "b.json") << R"({"aim_moldeado": true, "aim_zona_muerta": 0.2})";
  c = quorrel_sim({"--comparar", (tmp.raiz / "a.json").string(), (tmp.raiz / "b.json").string(), "--sesion",
                   grabacion.string()});
  EXPECT_EQ(c.codigo, 3) << c.errores;
  std::string todo;
  for (const auto& l : c.lineas) todo += l + "\n";
  EXPECT_NE(todo.find("  aim_zona_muerta: 0.0 → 0.2\n"), std::string::npos) << todo;
  EXPECT_NE(todo.find("Stick izquierdo: igual\n"), std::string::npos) << todo;
  EXPECT_TRUE(std::regex_search(todo, std::regex("Stick derecho: diferencia media 0\\.[0-9]{4}, "
                                                 "máxima 0\\.(1|2)[0-9]{3} \\(a los [0-9.]+ s\\)")))
      << todo;

  // A configuration that is none of the three forms is a usage error.
  c = quorrel_sim({"--comparar", "grabada", "/no/hay", "--sesion", grabacion.string()});
  EXPECT_EQ(c.codigo, 2);
  EXPECT_NE(c.errores.find("/no/hay no es un archivo de ajustes, ni una carpeta, ni 'grabada'"),
            std::string::npos);
}

}  // namespace
}  // namespace quorrel
