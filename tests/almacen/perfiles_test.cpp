#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "motor/aim.hpp"
#include "ajustes/modelos_yolo.hpp"
#include "almacen/ajustes.hpp"
#include "comun/json.hpp"
#include "plataforma/archivos.hpp"
#include "almacen/rutas.hpp"
#include "almacen/perfiles.hpp"

#include "../apoyo/carpeta_temporal.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

TEST(Perfiles, DesdeConfigEsUnaFotoProfunda) {
  EngineConfig c;
  auto foto = perfiles::desde_config(c);
  std::vector<std::string> claves;
  for (const auto& [k, v] : foto.items()) claves.push_back(k);
  auto esperadas = nombres_campos();
  esperadas.erase(std::find(esperadas.begin(), esperadas.end(), "perfil_activo"));
  EXPECT_EQ(claves, esperadas);
  EXPECT_EQ(perfiles::campos_guardables(), esperadas);

  c.triggers["L1"] = "YY";
  c.filtro_botones.push_back("L3");
  c.recoil_ai_curva_v.push_back(0.5);
  EXPECT_EQ(foto["triggers"], Json({{"FN_LEFT", "Rapid Fire"}, {"FN_RIGHT", "YY"}}));
  EXPECT_EQ(foto["filtro_botones"], Json::array({"R3"}));
  EXPECT_EQ(foto["recoil_ai_curva_v"], Json::array());
}

TEST(Perfiles, AplicarConvierteComoSeEscribeAMano) {
  struct Caso { const char* clave; Json valor; Json queda; bool ignorado; };
  const EngineConfig def;
  const Caso casos[] = {
      {"rapid_fire", "false", true, false},  // a non-empty text is true
      {"rapid_fire", "0", true, false},
      {"rapid_fire", 2, true, false},
      {"rapid_fire", 0, false, false},
      {"rapid_fire", "", false, false},
      {"rapid_fire", Json::array(), false, false},
      {"rapid_fire", Json::object(), false, false},
      {"rapid_fire", nullptr, false, false},
      {"baja_latencia", false, false, false},
      {"filtro_ms", "150", 150.0, false},
      {"filtro_ms", " 150.5 ", 150.5, false},
      {"filtro_ms", 80, 80.0, false},
      {"filtro_ms", true, 1.0, false},
      {"filtro_ms", "abc", def.filtro_ms, true},
      {"filtro_ms", nullptr, def.filtro_ms, true},
      {"filtro_ms", Json::array({1}), def.filtro_ms, true},
      {"filtro_ms", Json::object(), def.filtro_ms, true},
      {"filtro_ms", "nan", def.filtro_ms, true},  // no setting may become NaN
      {"aim_yolo_zona_ancho", "320", 320, false},
      {"aim_yolo_zona_ancho", 320.5, 320, false},  // halves to even
      {"aim_yolo_zona_ancho", 1e30, def.aim_yolo_zona_ancho, true},
      {"filtro_botones", Json::array({"L3"}), Json::array({"L3"}), false},
      {"filtro_botones", "L3", Json::array({"R3"}), true},
      {"luz_color_rafaga", Json::array({0, 255, 0}), Json::array({0, 255, 0}), false},
      {"arma_activa", "AK", "AK", false},
      {"arma_activa", 5, "", true},
      {"triggers", Json({{"L1", "YY"}}), Json({{"L1", "YY"}}), false},
  };
  for (const auto& c : casos) {
    EngineConfig config;
    auto ignorados = perfiles::aplicar(config, Json{{c.clave, c.valor}});
    EXPECT_EQ(leer_campo(config, c.clave).value(), c.queda) << c.clave << " = " << c.valor.dump();
    EXPECT_EQ(ignorados, c.ignorado ? std::vector<std::string>{c.clave} : std::vector<std::string>{})
        << c.clave << " = " << c.valor.dump();
  }
}

TEST(Perfiles, AplicarIgnoraLoQueNoEsDelPerfilEnOrden) {
  EngineConfig config;
  config.perfil_activo = "Mio";
  Json datos = {{"zz", 1},           {"perfil_activo", "Otro"}, {"aim_color_fps", 60},
                {"rf_on_ms", "30"},  {"filtro_ms", "x"},        {"aim_yolo_lock_boton", "L1"},
                {"rapid_fire", true}};
  EXPECT_EQ(perfiles::aplicar(config, datos), (std::vector<std::string>{"zz", "perfil_activo", "filtro_ms"}));
  EXPECT_EQ(config.perfil_activo, "Mio");
  EXPECT_EQ(config.rf_on_ms, 30.0);
  EXPECT_TRUE(config.rapid_fire);
  // Fields absent from the profile keep their values.
  config.buff_force = 0.2;
  perfiles::aplicar(config, Json{{"rapid_fire", false}});
  EXPECT_EQ(config.buff_force, 0.2);
}

TEST(Perfiles, AplicarMigraSinTocarElPerfilGuardado) {
  EngineConfig config;
  config.aim_yolo_fuerza = 0.5;
  config.aim_yolo_altura = 0.3;
  perfiles::TablaPerfiles tabla = {
      {"Viejo", {{"aim_yolo_modelo", "vendor/apex_yolo/weights/last.pt"}, {"aim_yolo_fuerza", 0.9},
                 {"aim_yolo_lock_enabled", false}, {"triggers", {{"L1", "YY"}}}}}};
  const Json guardado = tabla;
  EXPECT_TRUE(perfiles::aplicar(config, tabla["Viejo"]).empty());
  EXPECT_EQ(config.aim_yolo_modelo, MODELO_WZ_DEFAULT);
  const EngineConfig def;
  for (auto k : ajustes::interno::AIM_YOLO_REAFINADOS) {
    EXPECT_EQ(leer_campo(config, k), leer_campo(def, k)) << k;
  }
  EXPECT_EQ(config.aim_yolo_altura, 0.3);  // not model-dependent, not in the profile
  EXPECT_EQ(tabla, guardado);
  // The record's trigger map is its own copy.
  config.triggers["R1"] = "YY";
  EXPECT_EQ(tabla, guardado);
}

class ArchivoPerfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ruta_ = dir_ / "profiles" / "perfiles.json";
    fabrica_ = dir_ / "recursos" / "profiles" / "perfiles.json";
  }

  perfiles::TablaPerfiles cargar(const fs::path& ruta, const std::optional<fs::path>& fabrica) {
    ::testing::internal::CaptureStdout();
    auto t = perfiles::cargar(pruebas::disco(), ruta, fabrica);
    salida_ = ::testing::internal::GetCapturedStdout();
    return t;
  }

  prueba::CarpetaTemporal tmp_{"perfiles"};
  fs::path dir_ = tmp_.raiz;
  fs::path ruta_, fabrica_;
  std::string salida_;
};

TEST_F(ArchivoPerfiles, SinArchivoNiFabricaNoHayPerfiles) {
  EXPECT_EQ(cargar(ruta_, std::nullopt), Json::object());
  EXPECT_EQ(salida_, "");
  EXPECT_FALSE(fs::exists(ruta_));
}

TEST_F(ArchivoPerfiles, LaCopiaDeFabricaSeDejaYSeLee) {
  escribir_atomico(fabrica_, R"({"A": {"rapid_fire": true}, "n": 3, "B": {}})");
  auto t = cargar(ruta_, fabrica_);
  EXPECT_EQ(t, Json({{"A", {{"rapid_fire", true}}}, {"B", Json::object()}}));
  EXPECT_EQ(salida_, "");
  EXPECT_EQ(leer_archivo(ruta_).value(), leer_archivo(fabrica_).value());
  // From then on the user's file rules, even when the factory copy changes.
  escribir_atomico(fabrica_, R"({"C": {}})");
  EXPECT_EQ(cargar(ruta_, fabrica_), t);
}

TEST_F(ArchivoPerfiles, SiLaCopiaFallaSeLeeLaDeFabrica) {
  escribir_atomico(dir_ / "bloqueo", "x");  // a regular file where the user's folder should be
  auto ruta = dir_ / "bloqueo" / "perfiles.json";
  escribir_atomico(fabrica_, R"({"A": {"rapid_fire": true}})");
  auto t = cargar(ruta, fabrica_);
  EXPECT_EQ(t, Json({{"A", {{"rapid_fire", true}}}}));
  // The system's reason, not the writer's own wording around it.
  EXPECT_EQ(salida_, "AVISO: no se pudo dejar " + ruta.string() + " (Not a directory); se leen los de fabrica\n");

  escribir_atomico(fabrica_, R"({"A": )");
  EXPECT_EQ(cargar(ruta, fabrica_), Json::object());
  auto segunda = salida_.find("\nAVISO: la copia de fabrica tampoco se pudo leer (");
  EXPECT_NE(segunda, std::string::npos) << salida_;
  EXPECT_TRUE(salida_.ends_with(")\n")) << salida_;

}

TEST_F(ArchivoPerfiles, UnaCarpetaDeRecursosSinElArchivoNoTieneCopiaDeFabrica) {
  EXPECT_EQ(cargar(ruta_, dir_ / "recursos" / "profiles" / "no_existe.json"), Json::object());
  EXPECT_EQ(salida_, "");
  EXPECT_FALSE(fs::exists(ruta_));
}

TEST_F(ArchivoPerfiles, ArchivoRotoOFormaInesperada) {
  struct Caso { const char* contenido; std::string aviso; };
  const std::string ruta = ruta_.string();
  const Caso casos[] = {
      {R"({"A": {)", "AVISO: no se pudo leer " + ruta + " ("},
      {R"([{"rapid_fire": true}])", "AVISO: " + ruta + " no tiene la forma esperada; se ignora\n"},
      {R"("texto")", "AVISO: " + ruta + " no tiene la forma esperada; se ignora\n"},
  };
  for (const auto& c : casos) {
    escribir_atomico(ruta_, c.contenido);
    EXPECT_EQ(cargar(ruta_, fabrica_), Json::object()) << c.contenido;
    EXPECT_EQ(salida_.rfind(c.aviso, 0), 0u) << salida_;
    EXPECT_EQ(leer_archivo(ruta_).value(), c.contenido);  // stays until the next save
  }
  EXPECT_TRUE(salida_.ends_with(" no tiene la forma esperada; se ignora\n"));
  escribir_atomico(ruta_, "{");
  cargar(ruta_, fabrica_);
  EXPECT_TRUE(salida_.ends_with("); se sigue sin perfiles\n")) << salida_;
}

TEST_F(ArchivoPerfiles, GuardarYCargarConservaOrdenYTextos) {
  perfiles::TablaPerfiles t = Json::object();
  t["Zeta"] = perfiles::desde_config(EngineConfig{});
  t["Ñu rápido"] = {{"rapid_fire", true}};
  t["Alfa"] = Json::object();
  perfiles::guardar(pruebas::disco(), t, ruta_);
  EXPECT_EQ(cargar(ruta_, std::nullopt), t);
  EXPECT_EQ(salida_, "");
  auto texto = leer_archivo(ruta_).value();
  EXPECT_NE(texto.find("\n  \"Ñu rápido\": {\n    \"rapid_fire\": true\n  },\n"), std::string::npos) << texto;
  std::vector<std::string> nombres;
  auto leida = cargar(ruta_, std::nullopt);
  for (const auto& [k, v] : leida.items()) nombres.push_back(k);
  EXPECT_EQ(nombres, (std::vector<std::string>{"Zeta", "Ñu rápido", "Alfa"}));

  escribir_atomico(dir_ / "bloqueo", "x");
  EXPECT_THROW(perfiles::guardar(pruebas::disco(), t, dir_ / "bloqueo" / "perfiles.json"), std::system_error);
}

TEST_F(ArchivoPerfiles, ElArchivoDelProgramaYSuCopiaDeFabrica) {
  // Without an installed resource folder there is no factory copy.
  fijar_raices(dir_);
  EXPECT_EQ(perfiles::ruta_archivo(pruebas::disco()), ruta_);
  EXPECT_FALSE(perfiles::ruta_fabrica(pruebas::disco()).has_value());
  EXPECT_EQ(perfiles::cargar(pruebas::disco()), Json::object());
  EXPECT_FALSE(fs::exists(ruta_));

  fijar_raices(dir_, dir_ / "recursos");
  EXPECT_EQ(perfiles::ruta_fabrica(pruebas::disco()), fabrica_);
  escribir_atomico(fabrica_, R"({"A": {"rapid_fire": true}})");
  EXPECT_EQ(perfiles::cargar(pruebas::disco()), Json({{"A", {{"rapid_fire", true}}}}));
  EXPECT_TRUE(fs::exists(ruta_));
  perfiles::guardar(pruebas::disco(), Json({{"B", Json::object()}}));
  EXPECT_EQ(perfiles::cargar(pruebas::disco()), Json({{"B", Json::object()}}));
  restablecer_raices();
}

TEST_F(ArchivoPerfiles, LaCopiaDeFabricaDelProgramaSeAplicaSinAvisos) {
  const fs::path fabrica = fs::path(QUORREL_SOURCE_DIR) / "resources" / "profiles" / "perfiles.json";
  auto t = cargar(ruta_, fabrica);
  EXPECT_EQ(salida_, "");
  ASSERT_GE(t.size(), 6u);
  for (const char* nombre : {"Clasica", "Precision", "Equilibrada", "Rapido", "Francotirador", "Rapid Fire"}) {
    EXPECT_TRUE(t.contains(nombre)) << nombre;
  }
  auto guardables = perfiles::campos_guardables();
  for (const auto& [nombre, datos] : t.items()) {
    for (const auto& [clave, valor] : datos.items()) {
      EXPECT_NE(std::find(guardables.begin(), guardables.end(), clave), guardables.end()) << nombre << ": " << clave;
      // Exactly the form a save would write: no conversion needed.
      EngineConfig c;
      EXPECT_TRUE(escribir_campo(c, clave, valor)) << nombre << ": " << clave;
      EXPECT_EQ(leer_campo(c, clave).value(), valor) << nombre << ": " << clave;
    }
    EngineConfig c;
    EXPECT_TRUE(perfiles::aplicar(c, datos).empty()) << nombre;
  }
  // Each shaping profile carries its named curve's exact values.
  for (const auto& [clave, nombre] : NOMBRES_CURVAS) {
    EngineConfig c;
    perfiles::aplicar(c, t[std::string(nombre)]);
    EXPECT_TRUE(c.aim_moldeado) << nombre;
    EXPECT_EQ(curva_que_coincide(ajustes_aim(c), 0.0), clave) << nombre;
  }
  EngineConfig c;
  perfiles::aplicar(c, t["Rapid Fire"]);
  EXPECT_TRUE(c.rapid_fire);
  perfiles::aplicar(c, t["Precision"]);
  EXPECT_TRUE(c.aim_moldeado);
  EXPECT_EQ(c.aim_expo, 1.3);
  EXPECT_TRUE(c.rapid_fire);  // a shaping profile leaves rapid fire alone
}

}  // namespace
}  // namespace quorrel
