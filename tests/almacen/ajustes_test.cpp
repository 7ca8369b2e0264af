#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "ajustes/modelos_yolo.hpp"
#include "almacen/ajustes.hpp"
#include "comun/json.hpp"
#include "plataforma/archivos.hpp"
#include "almacen/rutas.hpp"

#include "../apoyo/carpeta_temporal.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

class ArchivoAjustes : public ::testing::Test {
 protected:
  void SetUp() override { ruta_ = dir_ / "profiles" / "ajustes.json"; }

  void escribir(const std::string& texto) { escribir_atomico(ruta_, texto); }

  // Loads the file and returns the record, keeping what was printed in `salida_`.
  EngineConfig cargar() {
    ::testing::internal::CaptureStdout();
    auto c = ajustes::cargar(pruebas::disco(), ruta_);
    salida_ = ::testing::internal::GetCapturedStdout();
    return c;
  }

  prueba::CarpetaTemporal tmp_{"ajustes"};
  fs::path dir_ = tmp_.raiz;
  fs::path ruta_;
  std::string salida_;
};

TEST_F(ArchivoAjustes, SinArchivoDefectosYNadaEscrito) {
  EXPECT_EQ(a_json(cargar()), a_json(EngineConfig{}));
  EXPECT_EQ(salida_, "");
  EXPECT_FALSE(fs::exists(ruta_));
}

TEST_F(ArchivoAjustes, SoloRapidFire) {
  escribir(R"({"rapid_fire": true})");
  EngineConfig esperado;
  esperado.rapid_fire = true;
  EXPECT_EQ(a_json(cargar()), a_json(esperado));
  EXPECT_EQ(salida_, "");
}

// A dead zone of 5 makes the stick dead, an on-time of -20 ms makes R2 never fire: loading keeps
// them (the file is the user's) but names every one, in one line.
TEST_F(ArchivoAjustes, ValoresFueraDeRangoSeAvisanYSeConservan) {
  escribir(R"({"aim_zona_muerta": 5, "rf_on_ms": -20, "rf_gap_ms": 26.0, "triggers": {}})");
  const EngineConfig c = cargar();
  EXPECT_EQ(salida_, "AVISO: ajustes fuera de su rango (se guardan tal cual): 'aim_zona_muerta' 5 "
                     "(de 0 a 0.9), 'rf_on_ms' -20 (de 2 a 1000)\n");
  EXPECT_EQ(c.aim_zona_muerta, 5.0);
  EXPECT_EQ(c.rf_on_ms, -20.0);
}

// The reader's error quotes what it read last, raw; a byte that is not UTF-8 shows escaped, so
// the warning stays valid text.
TEST_F(ArchivoAjustes, BytesQueNoSonUtf8EnElAvisoVanEscapados) {
  escribir("{\"x\xff\": 1}");
  cargar();
  EXPECT_NE(salida_.find("last read: '\"x\\xff'"), std::string::npos) << salida_;
  EXPECT_EQ(salida_.find('\xff'), std::string::npos) << salida_;
}

TEST_F(ArchivoAjustes, DesconocidosAvisanYObsoletosCallan) {
  escribir(R"({"zz_nuevo": 1, "rf_on_ms": 30.0, "aim_color_fps": 60, "aa_otro": "x",
               "recoil_ai_ganancia": 2.0, "it's": 0})");
  auto c = cargar();
  EXPECT_EQ(salida_, "AVISO: ajustes ignorados por desconocidos: ['aa_otro', \"it's\", 'zz_nuevo']\n");
  EXPECT_EQ(c.rf_on_ms, 30.0);
  ajustes::guardar(pruebas::disco(), c, ruta_);
  auto guardado = Json::parse(leer_archivo(ruta_).value());
  for (const char* k : {"zz_nuevo", "aa_otro", "aim_color_fps", "recoil_ai_ganancia", "it's"}) {
    EXPECT_FALSE(guardado.contains(k)) << k;
  }
  EXPECT_EQ(guardado["rf_on_ms"], 30.0);
}

TEST_F(ArchivoAjustes, ModeloRetiradoSeMigraUnaVez) {
  // Every model-dependent setting away from its default, plus one that does not depend on it.
  escribir(R"({"aim_yolo_modelo": "vendor/apex_yolo/weights/best.pt", "aim_yolo_fuerza": 0.9,
    "aim_yolo_suavizado": 0.1, "aim_yolo_head_bias": 0.3, "aim_yolo_zona_ancho": 640,
    "aim_yolo_zona_alto": 480, "aim_yolo_conf": 0.3, "aim_yolo_iou": 0.7,
    "aim_yolo_lock_strength": 0.9, "aim_yolo_lock_smooth_ms": 20.0, "aim_yolo_lock_max_speed": 2.0,
    "aim_yolo_target": "cabeza", "aim_yolo_solo_ads": false, "aim_yolo_lock_enabled": false,
    "aim_yolo_altura": 0.5, "aim_yolo_enabled": true})");
  auto c = cargar();
  EXPECT_EQ(salida_, "");
  EngineConfig esperado;
  esperado.aim_yolo_altura = 0.5;
  esperado.aim_yolo_enabled = true;
  EXPECT_EQ(a_json(c), a_json(esperado));
  EXPECT_EQ(c.aim_yolo_fuerza, 0.28);
  // The file changes only at the next save; loading that changes nothing more.
  EXPECT_NE(leer_archivo(ruta_)->find("best.pt"), std::string::npos);
  ajustes::guardar(pruebas::disco(), c, ruta_);
  EXPECT_EQ(a_json(cargar()), a_json(c));
}

TEST_F(ArchivoAjustes, ModeloPorDefectoConBarrasInvertidasQuedaComoEsta) {
  escribir(R"({"aim_yolo_modelo": "vendor\\warzone_yolo\\weights\\Kestrova_WarzoneV4_640.onnx",
               "aim_yolo_fuerza": 0.9})");
  auto c = cargar();
  EXPECT_EQ(c.aim_yolo_modelo, "vendor\\warzone_yolo\\weights\\Kestrova_WarzoneV4_640.onnx");
  EXPECT_EQ(c.aim_yolo_fuerza, 0.9);
}

TEST_F(ArchivoAjustes, BotonDeBloqueoRetiradoEnciendeElBloqueo) {
  struct Caso { const char* boton; bool bloqueo; };
  const Caso casos[] = {{"\"L1\"", true}, {"\"  \"", false}, {"\"\"", false}, {"3", false}, {"null", false}};
  for (const auto& c : casos) {
    escribir(std::string(R"({"aim_yolo_lock_enabled": false, "aim_yolo_lock_boton": )") + c.boton + "}");
    EXPECT_EQ(cargar().aim_yolo_lock_enabled, c.bloqueo) << c.boton;
    EXPECT_EQ(salida_, "") << c.boton;
  }
}

TEST_F(ArchivoAjustes, GuardarYCargarDaElMismoRegistroEnOrden) {
  EngineConfig c;
  EXPECT_EQ(a_json(cargar()), a_json(c));
  ajustes::guardar(pruebas::disco(), c, ruta_);
  EXPECT_EQ(a_json(cargar()), a_json(c));
  EXPECT_EQ(salida_, "");

  // Every kind of field away from its default survives the round trip.
  c.recoil_ai_curva_v = {0.5, std::nullopt, 1.25};
  c.recoil_ai_rafagas = 7;
  c.arma_activa = "Ñandú";
  c.filtro_botones = {"R3", "L3"};
  c.luz_color_reposo = {1, 2, 3};
  c.triggers["L1+R1"] = Json{{"accion", "Rapid Fire"}, {"modo", "mantener"}};
  c.buff_speed_deg = 15.0;
  ajustes::guardar(pruebas::disco(), c, ruta_);
  EXPECT_EQ(a_json(cargar()), a_json(c));
  EXPECT_EQ(salida_, "");

  auto texto = leer_archivo(ruta_).value();
  auto guardado = Json::parse(texto);
  std::vector<std::string> claves;
  for (const auto& [k, v] : guardado.items()) claves.push_back(k);
  EXPECT_EQ(claves, nombres_campos());
  EXPECT_EQ(claves.back(), "triggers");
  EXPECT_NE(texto.find("\n  \"buff_speed_deg\": 15.0,\n"), std::string::npos);  // reals keep the point
  EXPECT_NE(texto.find("\n  \"aim_yolo_zona_ancho\": 300,\n"), std::string::npos);
  EXPECT_NE(texto.find("\"arma_activa\": \"Ñandú\""), std::string::npos);  // not escaped
  EXPECT_NE(texto.find("\n    null,\n"), std::string::npos);  // an element per line
}

TEST_F(ArchivoAjustes, ArchivoRotoOMalFormadoDaDefectosYSeQueda) {
  struct Caso { const char* nombre; std::string contenido; std::string aviso_empieza; };
  const std::string ruta = ruta_.string();
  const Caso casos[] = {
      {"JSON roto", R"({"rapid_fire": tru)", "AVISO: no se pudo leer " + ruta + " ("},
      {"vacio", "", "AVISO: no se pudo leer " + ruta + " ("},
      {"UTF-8 roto", "{\"arma_activa\": \"\xff\"}", "AVISO: no se pudo leer " + ruta + " ("},
      {"lista", R"([{"rapid_fire": true}])", "AVISO: " + ruta + " no tiene la forma esperada"},
  };
  for (const auto& c : casos) {
    escribir(c.contenido);
    EXPECT_EQ(a_json(cargar()), a_json(EngineConfig{})) << c.nombre;
    EXPECT_EQ(salida_.rfind(c.aviso_empieza, 0), 0u) << c.nombre << ": " << salida_;
    EXPECT_EQ(std::count(salida_.begin(), salida_.end(), '\n'), 1) << c.nombre;
    EXPECT_EQ(leer_archivo(ruta_).value(), c.contenido) << c.nombre;
  }
  EXPECT_NE(salida_.find("; se usan los ajustes por defecto\n"), std::string::npos);

  // A folder where the file should be: the system's reason, the defaults.
  fs::remove(ruta_);
  fs::create_directories(ruta_);
  cargar();
  EXPECT_EQ(salida_, "AVISO: no se pudo leer " + ruta + " (Is a directory); se usan los ajustes por defecto\n");
}

TEST_F(ArchivoAjustes, ValorQueNoEncajaQuedaPorDefectoConAviso) {
  escribir(R"({"filtro_ms": "abc", "rapid_fire": true, "luz_color_rafaga": [1, 2]})");
  auto c = cargar();
  EXPECT_TRUE(c.rapid_fire);
  EXPECT_EQ(c.filtro_ms, 120.0);
  EXPECT_EQ(c.luz_color_rafaga, (Color{255, 0, 0}));
  EXPECT_EQ(salida_.rfind("AVISO: ajustes con valores no validos, quedan por defecto: 'filtro_ms' (", 0), 0u) << salida_;
  EXPECT_NE(salida_.find("'luz_color_rafaga' ("), std::string::npos) << salida_;
}

TEST_F(ArchivoAjustes, ErrorAlGuardarLlegaAlLlamanteYNoRompeNada) {
  escribir(R"({"rapid_fire": true})");
  // A regular file where the folder should be.
  auto bloqueada = dir_ / "archivo" / "ajustes.json";
  escribir_atomico(dir_ / "archivo", "x");
  EXPECT_THROW(ajustes::guardar(pruebas::disco(), EngineConfig{}, bloqueada), std::system_error);
  EXPECT_TRUE(cargar().rapid_fire);
}

TEST_F(ArchivoAjustes, ElArchivoDelProgramaVaBajoLaRaizDeDatos) {
  fijar_raices(dir_);
  EXPECT_EQ(ajustes::ruta_archivo(pruebas::disco()), ruta_);
  EXPECT_TRUE(fs::is_directory(ruta_.parent_path()));  // the folder exists from the first use
  EngineConfig c;
  c.rf_gap_ms = 40.0;
  ajustes::guardar(pruebas::disco(), c);
  EXPECT_EQ(ajustes::cargar(pruebas::disco()).rf_gap_ms, 40.0);
  restablecer_raices();
}

TEST(MigracionModelo, Tabla) {
  const EngineConfig base;
  struct Caso { const char* nombre; Json modelo; bool cambia; };
  const Caso casos[] = {
      {"por defecto", base.aim_yolo_modelo, false},
      {"por defecto con barras invertidas", "vendor\\warzone_yolo\\weights\\Kestrova_WarzoneV4_640.onnx", false},
      {"otro de la tabla de zonas", "vendor/warzone_yolo/weights/tavo_v3.onnx", false},
      {"otro de la tabla con barras invertidas", "vendor\\warzone_yolo\\weights\\tavo_v3.onnx", false},
      {"retirado .pt", "vendor/apex_yolo/weights/best.pt", true},
      {"solo en la tabla antigua del motor", "vendor/warzone_yolo/weights/WZ26s_v2_z197_320.onnx", true},
      {"otra capitalizacion", "Vendor/warzone_yolo/weights/tavo_v3.onnx", true},
      {"propio del usuario", "/home/yo/modelo.onnx", true},
      {"en blanco", "   ", false},
      {"vacio", "", false},
      {"no es texto", 3, false},
      {"null", nullptr, false},
  };
  for (const auto& c : casos) {
    Json datos = {{"aim_yolo_modelo", c.modelo}, {"aim_yolo_fuerza", 0.9}, {"rapid_fire", true}};
    const Json antes = datos;
    EXPECT_EQ(ajustes::migrar_modelo_aim_yolo(datos, base), c.cambia) << c.nombre;
    if (!c.cambia) {
      EXPECT_EQ(datos, antes) << c.nombre;
      continue;
    }
    EXPECT_EQ(datos["aim_yolo_modelo"], MODELO_WZ_DEFAULT) << c.nombre;
    for (auto k : ajustes::interno::AIM_YOLO_REAFINADOS) {
      EXPECT_EQ(datos[std::string(k)], leer_campo(base, k).value()) << c.nombre << " " << k;
    }
    EXPECT_EQ(datos["rapid_fire"], true);
    const Json migrado = datos;
    EXPECT_FALSE(ajustes::migrar_modelo_aim_yolo(datos, base)) << c.nombre;
    EXPECT_EQ(datos, migrado);
  }
  Json sin_modelo = {{"aim_yolo_fuerza", 0.9}};
  EXPECT_FALSE(ajustes::migrar_modelo_aim_yolo(sin_modelo, base));
  Json lista = Json::array({1});
  EXPECT_FALSE(ajustes::migrar_modelo_aim_yolo(lista, base));
}

TEST(Modelos, ZonasDeLasDosTablas) {
  EXPECT_EQ(zona_del_modelo(MODELO_WZ_DEFAULT), (ZonaModelo{300, 225}));
  EXPECT_EQ(zona_del_modelo("vendor\\warzone_yolo\\weights\\tavo_v3.onnx"), (ZonaModelo{300, 225}));
  EXPECT_FALSE(zona_del_modelo("vendor/warzone_yolo/weights/WZ26s_v2_z197_320.onnx"));
  EXPECT_FALSE(zona_del_modelo("VENDOR/warzone_yolo/weights/tavo_v3.onnx"));
  EXPECT_FALSE(zona_del_modelo(""));
  EXPECT_EQ(zona_del_modelo_motor("vendor\\warzone_yolo\\weights\\WZ26s_v2_z197_320.onnx"), (ZonaModelo{197, 148}));
  EXPECT_EQ(zona_del_modelo_motor(MODELO_WZ_DEFAULT), (ZonaModelo{300, 225}));
  EXPECT_FALSE(zona_del_modelo_motor("vendor/apex_yolo/weights/best.pt"));  // listed, zone not recorded
  EXPECT_FALSE(zona_del_modelo_motor("otro.onnx"));
  EXPECT_EQ(EngineConfig{}.aim_yolo_modelo, MODELO_WZ_DEFAULT);
}

}  // namespace
}  // namespace quorrel
