#include "apoyo/entorno.hpp"
#include "almacen/armas.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "comun/json.hpp"
#include "plataforma/archivos.hpp"
#include "almacen/rutas.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class ArmasArchivo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("quorrel_armas_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ruta = dir / "armas.json";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir);
  }
  void escribir(const std::string& texto) { std::ofstream(ruta, std::ios::binary) << texto; }
  // Loads and returns what was printed.
  std::string cargar_capturando(TablaArmas& tabla) {
    ::testing::internal::CaptureStdout();
    tabla = armas::cargar(pruebas::disco(), ruta);
    return ::testing::internal::GetCapturedStdout();
  }
  fs::path dir;
  fs::path ruta;
};

TEST(PerfilArma, DesdeDictToleraCamposMalTipados) {
  struct Caso {
    const char* que;
    Json datos;
    PerfilArma esperado;
  };
  PerfilArma completo{0.5, -0.25, 30.0, 120.0, {0.1, std::nullopt}, {}, 4};
  const Caso casos[] = {
      {"completo, con una clave de más",
       Json::parse(R"({"vertical":0.5,"horizontal":-0.25,"retardo_ms":30,"subida_ms":"120",
                       "ai_curva_v":[0.1,null],"ai_curva_h":[],"ai_rafagas":4,"color":"rojo"})"),
       completo},
      {"vacío", Json::object(), PerfilArma{}},
      {"no es un objeto", Json::array({1, 2}), PerfilArma{}},
      {"ai_rafagas real se trunca", Json{{"ai_rafagas", 2.9}}, PerfilArma{.ai_rafagas = 2}},
      {"ai_rafagas negativo se trunca hacia cero", Json{{"ai_rafagas", -2.9}}, PerfilArma{.ai_rafagas = -2}},
      {"ai_rafagas texto entero", Json{{"ai_rafagas", " 12 "}}, PerfilArma{.ai_rafagas = 12}},
      {"ai_rafagas texto no entero", Json{{"ai_rafagas", "2.5"}}, PerfilArma{}},
      {"ai_rafagas enorme se sujeta", Json{{"ai_rafagas", 1e30}}, PerfilArma{.ai_rafagas = 2147483647}},
      {"ai_rafagas lista", Json{{"ai_rafagas", Json::array({3})}}, PerfilArma{}},
      {"vertical texto no numérico", Json{{"vertical", "mucho"}}, PerfilArma{}},
      {"vertical texto numérico", Json{{"vertical", " +0.75 "}, {"horizontal", "-1e-1"}},
       PerfilArma{.vertical = 0.75, .horizontal = -0.1}},
      {"vertical verdadero no es un número", Json{{"vertical", true}}, PerfilArma{}},
      {"vertical nulo", Json{{"vertical", nullptr}}, PerfilArma{}},
      {"textos infinitos o no-número", Json{{"vertical", "inf"}, {"subida_ms", "nan"}}, PerfilArma{}},
      {"retardo entero", Json{{"retardo_ms", 50}}, PerfilArma{.retardo_ms = 50.0}},
      {"curva texto", Json{{"ai_curva_v", "0.1,0.2"}}, PerfilArma{}},
      {"curva número suelto", Json{{"ai_curva_h", 0.3}}, PerfilArma{}},
      {"curva objeto", Json{{"ai_curva_h", Json{{"0", 0.3}}}}, PerfilArma{}},
      {"curva con elementos malos",
       Json{{"ai_curva_v", Json::array({0.1, "nada", nullptr, "0.4", false, Json::array({1})})}},
       PerfilArma{.ai_curva_v = {0.1, std::nullopt, std::nullopt, 0.4, std::nullopt, std::nullopt}}},
  };
  for (const auto& c : casos) EXPECT_EQ(PerfilArma::desde_dict(c.datos), c.esperado) << c.que;
}

TEST(PerfilArma, ADictVuelveADesdeDict) {
  const PerfilArma p{0.41, 0.2, 0.0, 150.0, {0.3, std::nullopt, 0.35}, {std::nullopt}, 15};
  const Json d = p.a_dict();
  EXPECT_EQ(d.dump(),
            R"({"vertical":0.41,"horizontal":0.2,"retardo_ms":0.0,"subida_ms":150.0,)"
            R"("ai_curva_v":[0.3,null,0.35],"ai_curva_h":[null],"ai_rafagas":15})");
  EXPECT_EQ(PerfilArma::desde_dict(d), p);
}

TEST(TablaArmas, OrdenDeInsercionYReemplazoEnSuSitio) {
  TablaArmas t;
  t.poner("B", PerfilArma{.vertical = 0.1});
  t.poner("a", PerfilArma{.vertical = 0.2});
  t.poner("C", PerfilArma{.vertical = 0.3});
  t.poner("a", PerfilArma{.vertical = 0.9});
  std::vector<std::string> nombres;
  for (const auto& [n, p] : t) nombres.push_back(n);
  EXPECT_EQ(nombres, (std::vector<std::string>{"B", "a", "C"}));
  EXPECT_EQ(t.buscar("a")->vertical, 0.9);
  EXPECT_EQ(t.buscar("A"), nullptr);  // case-sensitive
  EXPECT_TRUE(t.quitar("B"));
  EXPECT_FALSE(t.quitar("B"));
  EXPECT_FALSE(t.contiene("B"));
  EXPECT_EQ(t.size(), 2u);
}

TEST_F(ArmasArchivo, GuardarEscribeLaFormaExactaYVuelveIgual) {
  TablaArmas t;
  t.poner("Fusil Ñandú", PerfilArma{0.5, -0.125, 0.0, 200.0, {0.0875, std::nullopt, 1.0}, {}, 3});
  t.poner("MP5 \"corta\"", PerfilArma{0.1, 1e-05, 1e16, 0.0001, {}, {std::nullopt, -0.3}, 0});
  t.poner("Ágil", PerfilArma{});
  armas::guardar(pruebas::disco(), t, ruta);
  const std::string esperado =
      "{\n"
      "  \"Fusil Ñandú\": {\n"
      "    \"vertical\": 0.5,\n"
      "    \"horizontal\": -0.125,\n"
      "    \"retardo_ms\": 0.0,\n"
      "    \"subida_ms\": 200.0,\n"
      "    \"ai_curva_v\": [\n"
      "      0.0875,\n"
      "      null,\n"
      "      1.0\n"
      "    ],\n"
      "    \"ai_curva_h\": [],\n"
      "    \"ai_rafagas\": 3\n"
      "  },\n"
      "  \"MP5 \\\"corta\\\"\": {\n"
      "    \"vertical\": 0.1,\n"
      "    \"horizontal\": 1e-05,\n"
      "    \"retardo_ms\": 1e+16,\n"
      "    \"subida_ms\": 0.0001,\n"
      "    \"ai_curva_v\": [],\n"
      "    \"ai_curva_h\": [\n"
      "      null,\n"
      "      -0.3\n"
      "    ],\n"
      "    \"ai_rafagas\": 0\n"
      "  },\n"
      "  \"Ágil\": {\n"
      "    \"vertical\": 0.0,\n"
      "    \"horizontal\": 0.0,\n"
      "    \"retardo_ms\": 0.0,\n"
      "    \"subida_ms\": 0.0,\n"
      "    \"ai_curva_v\": [],\n"
      "    \"ai_curva_h\": [],\n"
      "    \"ai_rafagas\": 0\n"
      "  }\n"
      "}";
  EXPECT_EQ(leer_archivo(ruta).value(), esperado);
  TablaArmas leida;
  EXPECT_EQ(cargar_capturando(leida), "");
  EXPECT_EQ(leida, t);

  // What the learner leaves behind reads back bit for bit.
  TablaArmas aprendida;
  CurvaOpcional curva;
  for (int i = 0; i < 60; ++i) {
    curva.push_back(i % 7 == 3 ? std::nullopt : std::optional<double>(0.35 * (i + 1) / 0.8 / 3.0));
  }
  aprendida.poner("X", PerfilArma{1.0 / 3.0, -2.0 / 7.0, 12.5, 1e-300, curva, curva, 15});
  armas::guardar(pruebas::disco(), aprendida, ruta);
  EXPECT_EQ(armas::cargar(pruebas::disco(), ruta), aprendida);
  EXPECT_THAT(armas::texto(aprendida), HasSubstr("\"vertical\": 0.3333333333333333,"));

  armas::guardar(pruebas::disco(), TablaArmas{}, ruta);
  EXPECT_EQ(leer_archivo(ruta).value(), "{}");
}

TEST_F(ArmasArchivo, GuardarValoresNoFinitosComoNulo) {
  // A value that is not finite has no JSON form; written as it is, it would break the whole file.
  TablaArmas t;
  const double inf = std::numeric_limits<double>::infinity();
  t.poner("R", PerfilArma{inf, 0.0, 0.0, 0.0, {std::numeric_limits<double>::quiet_NaN(), 0.2}, {}, 1});
  armas::guardar(pruebas::disco(), t, ruta);
  TablaArmas leida;
  EXPECT_EQ(cargar_capturando(leida), "");
  ASSERT_TRUE(leida.contiene("R"));
  EXPECT_EQ(leida.buscar("R")->vertical, 0.0);
  EXPECT_EQ(leida.buscar("R")->ai_curva_v, (CurvaOpcional{std::nullopt, 0.2}));
}

TEST_F(ArmasArchivo, CargarToleraLoQueEncuentra) {
  TablaArmas t;
  EXPECT_EQ(cargar_capturando(t), "");  // no file: empty, silently
  EXPECT_TRUE(t.empty());

  escribir(R"({"AK": {"vertical": 0.4, "ai_rafagas": 2.9, "ai_curva_v": [0.1, "x", null]},
              "numero": 7, "lista": [1], "Vacía": {}, "Mala": {"vertical": "fuerte", "ai_curva_h": "no"}})");
  // What loading leaves out or replaces is named, in one line.
  EXPECT_EQ(cargar_capturando(t),
            "AVISO: " + fs::absolute(ruta).string() +
                ": datos que no se pueden usar, quedan fuera o por defecto: 'AK': 'ai_curva_v' tiene "
                "valores que no son numeros, 'numero' no es un objeto de arma, 'lista' no es un objeto "
                "de arma, 'Mala': 'vertical' no es un numero, 'Mala': 'ai_curva_h' no es una lista\n");
  std::vector<std::string> nombres;
  for (const auto& [n, p] : t) nombres.push_back(n);
  EXPECT_EQ(nombres, (std::vector<std::string>{"AK", "Vacía", "Mala"}));
  EXPECT_EQ(*t.buscar("AK"), (PerfilArma{.vertical = 0.4, .ai_curva_v = {0.1, std::nullopt, std::nullopt}, .ai_rafagas = 2}));
  EXPECT_EQ(*t.buscar("Mala"), PerfilArma{});
}

TEST_F(ArmasArchivo, ArchivoRotoAvisaEmpiezaVacioYNoSeToca) {
  const std::string completa = fs::absolute(ruta).string();
  struct Caso {
    const char* que;
    std::string contenido;
    std::string aviso_empieza;
  };
  const Caso casos[] = {
      {"JSON roto", "{\"AK\": {\"vertical\": 0.4,", "AVISO: no se pudo leer " + completa + " ("},
      {"UTF-8 inválido", "{\"AK\xff\": {}}", "AVISO: no se pudo leer " + completa + " ("},
      {"vacío", "", "AVISO: no se pudo leer " + completa + " ("},
      {"una lista", "[{\"vertical\": 0.4}]",
       "AVISO: " + completa + " no tiene la forma esperada; se empieza sin armas\n"},
      {"un número", "3", "AVISO: " + completa + " no tiene la forma esperada; se empieza sin armas\n"},
  };
  for (const auto& c : casos) {
    escribir(c.contenido);
    TablaArmas t;
    t.poner("previa", PerfilArma{});
    const std::string salida = cargar_capturando(t);
    EXPECT_TRUE(t.empty()) << c.que;
    EXPECT_EQ(salida.rfind(c.aviso_empieza, 0), 0u) << c.que << ": " << salida;
    if (c.aviso_empieza.back() == '(') {
      EXPECT_THAT(salida, ::testing::EndsWith("); se empieza sin armas\n")) << c.que;
      EXPECT_GT(salida.size(), c.aviso_empieza.size() + 25) << c.que;  // the error's own text
      EXPECT_THAT(salida, ::testing::Not(HasSubstr("[json.exception"))) << c.que;
    }
    EXPECT_EQ(leer_archivo(ruta).value(), c.contenido) << c.que;
    EXPECT_FALSE(fs::exists(dir / "armas.json.roto")) << c.que;
  }
}

TEST_F(ArmasArchivo, ArchivoIlegibleAvisaConLaCausa) {
  const std::string inicio = "AVISO: no se pudo leer " + fs::absolute(ruta).string();
  TablaArmas t;
  fs::create_directories(ruta);
  EXPECT_EQ(cargar_capturando(t), inicio + " (Is a directory); se empieza sin armas\n");
  fs::remove(ruta);
  if (pruebas::modos_cuentan()) {
    escribir("{}");
    fs::permissions(ruta, fs::perms::none);
    EXPECT_EQ(cargar_capturando(t), inicio + " (Permission denied); se empieza sin armas\n");
    fs::permissions(ruta, fs::perms::owner_all);
  }
}

TEST_F(ArmasArchivo, GuardarSobreUnArchivoRotoApartaUnaCopiaAntes) {
  const std::string roto = "{\"AK\": {\"vertical\": 0.4,, }";
  escribir(roto);
  TablaArmas t;
  cargar_capturando(t);
  t.poner("Nueva", PerfilArma{.vertical = 0.2});
  ::testing::internal::CaptureStdout();
  armas::guardar(pruebas::disco(), t, ruta);
  const std::string salida = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(salida, HasSubstr("AVISO: "));
  EXPECT_THAT(salida, HasSubstr("armas.json.roto"));
  EXPECT_EQ(leer_archivo(dir / "armas.json.roto").value(), roto);
  EXPECT_EQ(armas::cargar(pruebas::disco(), ruta), t);

  // A healthy file is replaced without copies; a second broken one does not overwrite the first.
  armas::guardar(pruebas::disco(), t, ruta);
  EXPECT_FALSE(fs::exists(dir / "armas.json.roto.2"));
  escribir("[]");
  ::testing::internal::CaptureStdout();
  armas::guardar(pruebas::disco(), t, ruta);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(leer_archivo(dir / "armas.json.roto").value(), roto);
  EXPECT_EQ(leer_archivo(dir / "armas.json.roto.2").value(), "[]");
  std::size_t entradas = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entradas;
  EXPECT_EQ(entradas, 3u);  // no temporary file left behind
}

TEST_F(ArmasArchivo, ErroresAlGuardarLleganAQuienLlama) {
  TablaArmas t;
  t.poner("A", PerfilArma{});
  // The folder cannot be made: a file stands where it should be.
  escribir("no soy una carpeta");
  EXPECT_THROW(armas::guardar(pruebas::disco(), t, ruta / "armas.json"), std::system_error);
  EXPECT_EQ(leer_archivo(ruta).value(), "no soy una carpeta");
  if (pruebas::modos_cuentan()) {
    fs::remove(ruta);
    armas::guardar(pruebas::disco(), t, ruta);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    t.poner("B", PerfilArma{});
    EXPECT_THROW(armas::guardar(pruebas::disco(), t, ruta), std::system_error);
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(armas::cargar(pruebas::disco(), ruta).size(), 1u);  // the old file is whole
  }
}

TEST_F(ArmasArchivo, ElArchivoDelProgramaVaBajoLaRaizDeDatos) {
  fijar_raices(dir);
  EXPECT_EQ(armas::ruta_archivo(pruebas::disco()), dir / "profiles" / "armas.json");
  EXPECT_TRUE(armas::cargar(pruebas::disco()).empty());  // none yet, silently
  TablaArmas t;
  PerfilArma p;
  p.vertical = 0.41;
  t.poner("Fusil", p);
  armas::guardar(pruebas::disco(), t);
  EXPECT_EQ(armas::cargar(pruebas::disco()), t);
  restablecer_raices();
}

}  // namespace
}  // namespace quorrel
