#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "comun/json.hpp"
#include "plataforma/archivos.hpp"
#include "motor/macros.hpp"
#include "almacen/rutas.hpp"

#include "../apoyo/carpeta_temporal.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using Nombres = std::vector<std::string>;

double ms(double x) { return x / 1000.0; }

Nombres en(const MacroEnCurso& m, double t_ms) { return m.acciones(ms(t_ms)).nombres(); }

const Json PASOS = Json::parse(R"({"steps": [["CROSS", 30, 20], ["SQUARE", 30, 0]]})");

TEST(Reproduccion, PasosVentanasYFinal) {
  MacroEnCurso m("m", PASOS, 0.0);
  EXPECT_EQ(m.duracion(), 80.0);
  struct Caso { double t; Nombres pulsado; bool terminado; };
  const Caso casos[] = {
      {0, {"CROSS"}, false}, {29.9, {"CROSS"}, false}, {30, {}, false}, {49.9, {}, false},
      {50, {"SQUARE"}, false}, {79.9, {"SQUARE"}, false}, {80, {}, true}, {85, {}, true},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(en(m, c.t), c.pulsado) << c.t;
    EXPECT_EQ(m.terminado(ms(c.t)), c.terminado) << c.t;
  }
  // A run started later plays the same pattern shifted.
  MacroEnCurso tarde("m", PASOS, 10.0);
  EXPECT_EQ(tarde.acciones(10.0 + ms(55)).nombres(), Nombres{"SQUARE"});
  EXPECT_TRUE(tarde.acciones(9.99).vacio());
}

TEST(Reproduccion, BucleYSoltado) {
  Json def = PASOS;
  def["loop"] = true;
  MacroEnCurso sin_soltar("m", def, 0.0);
  EXPECT_EQ(en(sin_soltar, 85), Nombres{"CROSS"});  // 85 mod 80 = 5
  EXPECT_EQ(en(sin_soltar, 80), Nombres{"CROSS"});
  EXPECT_EQ(en(sin_soltar, 135), Nombres{"SQUARE"});
  EXPECT_FALSE(sin_soltar.terminado(ms(100000)));

  struct Caso { double soltado_ms; double fin_ms; };
  const Caso casos[] = {{100, 160}, {80, 160}, {0, 80}, {79.9, 80}, {159.9, 160}};
  for (const auto& c : casos) {
    MacroEnCurso m("m", def, 0.0);
    m.soltar(ms(c.soltado_ms));
    m.soltar(ms(c.soltado_ms + 500));  // only the first release counts
    EXPECT_TRUE(m.soltado());
    EXPECT_FALSE(m.terminado(ms(c.fin_ms - 0.1))) << c.soltado_ms;
    EXPECT_TRUE(m.terminado(ms(c.fin_ms))) << c.soltado_ms;
  }
  // Releasing a run that does not loop changes nothing about its end.
  MacroEnCurso simple("m", PASOS, 0.0);
  simple.soltar(ms(10));
  EXPECT_FALSE(simple.terminado(ms(79.9)));
  EXPECT_TRUE(simple.terminado(ms(80)));
}

TEST(Reproduccion, EscalaPausasYPulsacionesSeguidas) {
  Json doble = PASOS;
  doble["escala"] = 2.0;
  MacroEnCurso m("m", doble, 0.0);
  EXPECT_EQ(m.duracion(), 160.0);
  EXPECT_EQ(en(m, 59.9), Nombres{"CROSS"});
  EXPECT_EQ(en(m, 60), Nombres{});
  EXPECT_EQ(en(m, 100), Nombres{"SQUARE"});

  Json cero = PASOS;
  cero["escala"] = 0;  // reads as 1.0
  EXPECT_EQ(MacroEnCurso("m", cero, 0.0).duracion(), 80.0);

  // A zero hold presses nothing but its gap still delays the next step.
  MacroEnCurso hueco("m", Json::parse(R"({"steps": [["CROSS", 0, 40], ["SQUARE", 10, 0]]})"), 0.0);
  EXPECT_EQ(en(hueco, 0), Nombres{});
  EXPECT_EQ(en(hueco, 40), Nombres{"SQUARE"});

  // Same action twice with no gap: one press with no hole where the windows meet.
  MacroEnCurso seguido("m", Json::parse(R"({"steps": [["CROSS", 30, 0], ["CROSS", 30, 0]]})"), 0.0);
  for (double t : {0.0, 29.9, 30.0, 30.1, 59.9}) EXPECT_EQ(en(seguido, t), Nombres{"CROSS"}) << t;
  EXPECT_TRUE(seguido.terminado(ms(60)));

  // Stick actions and unknown names.
  MacroEnCurso stick("m", Json::parse(R"({"steps": [["LEFT_STICK_LEFT", 10, 0], ["NADA", 10, 0]]})"), 0.0);
  AccionesMacro a = stick.acciones(0.0);
  EXPECT_TRUE(a.botones.vacio());
  EXPECT_TRUE(a.contiene("LEFT_STICK_LEFT"));
  double lx = -0.5, ly = 0.2;
  a.empujar_stick(lx, ly);
  EXPECT_EQ(lx, -1.0);
  EXPECT_EQ(ly, 0.2);
  EXPECT_TRUE(stick.acciones(ms(15)).vacio());  // an unknown name reaches nothing
  EXPECT_FALSE(stick.terminado(ms(15)));
}

TEST(Reproduccion, Cuadros) {
  Json def = Json::parse(R"({"frames": [
      {"press": ["LEFT_STICK_UP", "CROSS"], "wait": 100},
      {"release": ["CROSS"], "wait": 50},
      {"release": ["LEFT_STICK_UP"], "wait": 0}]})");
  MacroEnCurso m("m", def, 0.0);
  EXPECT_EQ(m.duracion(), 150.0);
  EXPECT_EQ(en(m, 0), (Nombres{"CROSS", "LEFT_STICK_UP"}));
  EXPECT_EQ(en(m, 99.9), (Nombres{"CROSS", "LEFT_STICK_UP"}));
  EXPECT_EQ(en(m, 100), Nombres{"LEFT_STICK_UP"});
  EXPECT_EQ(en(m, 149.9), Nombres{"LEFT_STICK_UP"});
  EXPECT_TRUE(m.terminado(ms(150)));

  // Looping: the last frame (at the duration) never acts; the wrap starts from an empty set.
  def["loop"] = true;
  MacroEnCurso bucle("m", def, 0.0);
  EXPECT_EQ(en(bucle, 160), (Nombres{"CROSS", "LEFT_STICK_UP"}));
  Json queda = Json::parse(R"({"loop": true, "frames": [
      {"wait": 20}, {"press": ["R1"], "wait": 30}]})");
  MacroEnCurso suelta("m", queda, 0.0);
  EXPECT_EQ(en(suelta, 40), Nombres{"R1"});
  EXPECT_EQ(en(suelta, 55), Nombres{});  // released at the wrap
  EXPECT_EQ(en(suelta, 75), Nombres{"R1"});

  // Releasing and pressing the same action in one frame leaves it pressed.
  MacroEnCurso mismo("m", Json::parse(R"({"frames": [
      {"press": ["L1"], "wait": 10}, {"release": ["L1"], "press": ["L1"], "wait": 10}]})"), 0.0);
  EXPECT_EQ(en(mismo, 15), Nombres{"L1"});
}

TEST(Reproduccion, SinSecuenciaTerminaEnseguida) {
  for (const char* texto : {R"({})", R"({"steps": []})", R"({"rapid_fire": true})",
                            R"({"frames": [{"wait": 0}]})", R"({"steps": [["CROSS", -5, 0]]})"}) {
    MacroEnCurso m("m", Json::parse(texto), 0.0);
    EXPECT_TRUE(m.terminado(0.0)) << texto;
    EXPECT_TRUE(m.acciones(0.0).vacio()) << texto;
  }
  MacroEnCurso nulo("m", MacroCompartida{}, 0.0);
  EXPECT_TRUE(nulo.terminado(0.0));
}

TEST(Reproduccion, BanderasLeidasAlConstruirYEdicionesPosteriores) {
  TablaMacros t = TablaMacros::desde_json(Json::parse(
      R"({"A": {"steps": [["CROSS", 30, 20]], "loop": 1, "exclusive": "si", "buff_suspend_ms": 300}})"));
  MacroEnCurso antes("A", t.compartida("A"), 0.0);
  EXPECT_TRUE(antes.bucle());
  EXPECT_TRUE(antes.exclusivo());
  EXPECT_EQ(antes.suspender_buff_ms(), 300.0);
  ASSERT_TRUE(t.fijar_clave("A", "escala", 2.0));
  MacroEnCurso despues("A", t.compartida("A"), 0.0);
  EXPECT_EQ(antes.duracion(), 50.0);  // a run keeps the definition it started with
  EXPECT_EQ(despues.duracion(), 100.0);
  EXPECT_EQ(t.buscar("A")->json().dump(),
            R"({"steps":[["CROSS",30,20]],"loop":1,"exclusive":"si","buff_suspend_ms":300,"escala":2.0})");
  EXPECT_FALSE(t.fijar_clave("B", "escala", 2.0));
}

TEST(Definiciones, DuracionSinEscala) {
  struct Caso { const char* def; double esperado; };
  const Caso casos[] = {
      {R"({"steps": [["CROSS", 30, 20], ["CROSS", 30, 0]]})", 80.0},
      {R"({"steps": [["CROSS", 30, 20]], "escala": 3})", 50.0},
      {R"({"frames": [{"wait": 100}, {"wait": 50}, {"press": ["L1"]}]})", 150.0},
      {R"({"rapid_fire": true})", 0.0},
      {R"({"rapid_fire": true, "steps": [["CROSS", 30, 20]]})", 0.0},
      {R"({"steps": [["CROSS", 30, 20]], "frames": [{"wait": 500}]})", 50.0},
      {R"({"steps": [], "frames": [{"wait": 500}]})", 500.0},
      {R"({"icon": "x"})", 0.0},
      {R"({"steps": [["CROSS", 30], ["CROSS", "30", 0], ["CROSS", 10, 5]]})", 15.0},
      {R"("no es un objeto")", 0.0},
  };
  for (const auto& c : casos) EXPECT_EQ(macros::duracion_ms(Json::parse(c.def)), c.esperado) << c.def;
}

TEST(Definiciones, FormasInesperadasSeSaltanConAviso) {
  std::vector<std::string> problemas;
  TablaMacros t = TablaMacros::desde_json(Json::parse(R"({
      "Texto": "CROSS",
      "Pasos": {"steps": [["CROSS", 30], ["CROSS", 20, 10], 7, ["SQUARE", "a", 0]]},
      "Cuadros": {"frames": [5, {"press": "CROSS", "wait": "x"}, {"press": [1, "L1"], "wait": 10}]},
      "Numeros": {"steps": [["CROSS", 10, 0]], "escala": "doble", "auto_cooldown_ms": []}
  })"), &problemas);
  EXPECT_EQ(t.nombres(), (Nombres{"Pasos", "Cuadros", "Numeros"}));
  EXPECT_EQ(t.buscar("Pasos")->pasos().size(), 1u);
  EXPECT_EQ(t.buscar("Pasos")->duracion(), 30.0);
  EXPECT_EQ(t.buscar("Cuadros")->cuadros().size(), 2u);
  EXPECT_EQ(t.buscar("Cuadros")->duracion(), 10.0);
  EXPECT_EQ(t.buscar("Numeros")->escala(), 1.0);
  EXPECT_EQ(t.buscar("Numeros")->auto_cooldown_ms(), 0.0);
  // The held JSON is untouched, bad parts included, so a save loses nothing but what cannot be a definition.
  EXPECT_EQ(t.buscar("Pasos")->json()["steps"].size(), 4u);
  const Nombres esperados = {
      "macro 'Texto' ignorada: la definicion no es un objeto",
      "macro 'Pasos': paso 1 ignorado: [\"CROSS\",30] no es [accion, pulsado_ms, pausa_ms]",
      "macro 'Pasos': paso 3 ignorado: 7 no es [accion, pulsado_ms, pausa_ms]",
      "macro 'Pasos': paso 4 ignorado: [\"SQUARE\",\"a\",0] no es [accion, pulsado_ms, pausa_ms]",
      "macro 'Cuadros': cuadro 1 ignorado: 5 no es un objeto",
      "macro 'Cuadros': cuadro 2: 'press' no es una lista",
      "macro 'Cuadros': cuadro 2: 'wait' no es un numero; se toma 0",
      "macro 'Cuadros': cuadro 3: accion no valida 1 en 'press'",
      "macro 'Numeros': 'auto_cooldown_ms' no es un numero; se toma 0",
      "macro 'Numeros': 'escala' no es un numero; se toma 1",
  };
  EXPECT_EQ(problemas, esperados);
}

// ---- Loading and saving ----

class CargaMacros : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "share" / "profiles");
    usuario = dir / "bin" / "profiles" / "macros.json";
    fabrica = dir / "share" / "profiles" / "macros.json";
  }

  void escribir(const fs::path& p, const std::string& texto) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << texto;
  }

  TablaMacros cargar_capturando(const std::optional<fs::path>& f, std::string& salida) {
    ::testing::internal::CaptureStdout();
    TablaMacros t = macros::cargar(pruebas::disco(), usuario, f);
    salida = ::testing::internal::GetCapturedStdout();
    return t;
  }

  prueba::CarpetaTemporal tmp{"macros"};
  fs::path dir = tmp.raiz;
  fs::path usuario, fabrica;
};

TEST_F(CargaMacros, SinArchivoNiFabricaDaLaIntegradaSinEscribir) {
  std::string salida;
  TablaMacros t = cargar_capturando(std::nullopt, salida);
  EXPECT_EQ(salida, "");
  EXPECT_EQ(t.nombres(), Nombres{"Auto-Ping"});
  EXPECT_FALSE(fs::exists(usuario));
  t = cargar_capturando(fabrica, salida);  // named but absent
  EXPECT_EQ(t.nombres(), Nombres{"Auto-Ping"});
  EXPECT_FALSE(fs::exists(usuario));
  // The built-in definition, keys in order.
  const Json& j = t.buscar("Auto-Ping")->json();
  Nombres claves;
  for (const auto& [k, v] : j.items()) claves.push_back(k);
  EXPECT_EQ(claves, (Nombres{"icon", "desc", "steps", "fixed", "auto_on_r2", "auto_cooldown_ms"}));
  EXPECT_EQ(j["icon"], "⌖");
  EXPECT_EQ(j["desc"].get<std::string>().rfind(
                "Marca al enemigo automaticamente al disparar (D-Pad ↑ 20 ms). [", 0), 0u);
  EXPECT_EQ(j["steps"].dump(), R"([["DPAD_UP",20,0]])");
  EXPECT_TRUE(t.buscar("Auto-Ping")->auto_on_r2());
  EXPECT_EQ(t.buscar("Auto-Ping")->auto_cooldown_ms(), 43.0);
}

TEST_F(CargaMacros, PrimerArranqueCopiaLaDeFabrica) {
  const std::string texto = R"({"Uno": {"steps": [["CROSS", 10, 0]]}, "Dos": {"rapid_fire": true}})";
  escribir(fabrica, texto);
  std::string salida;
  TablaMacros t = cargar_capturando(fabrica, salida);
  EXPECT_EQ(salida, "");
  EXPECT_EQ(t.nombres(), (Nombres{"Uno", "Dos"}));
  EXPECT_EQ(leer_archivo(usuario).value(), texto);
  // From now on the user's copy rules.
  escribir(usuario, R"({"Propio": {}})");
  EXPECT_EQ(cargar_capturando(fabrica, salida).nombres(), Nombres{"Propio"});
}

TEST_F(CargaMacros, ArchivoRotoDaLaIntegradaYQuedaEnDisco) {
  const std::string leer = "AVISO: no se pudo leer " + usuario.string() + " (";
  const std::string forma = "AVISO: " + usuario.string() + " no tiene la forma esperada";
  struct Caso { const char* texto; std::string inicio; };
  const Caso casos[] = {
      {R"({"Uno": {"steps": [["CROSS", 10, 0]]})", leer},
      {"", leer},
      {R"(["Uno"])", forma},
  };
  for (const auto& c : casos) {
    escribir(usuario, c.texto);
    escribir(fabrica, R"({"Fabrica": {}})");
    std::string salida;
    TablaMacros t = cargar_capturando(fabrica, salida);
    EXPECT_EQ(t.nombres(), Nombres{"Auto-Ping"}) << c.texto;
    EXPECT_EQ(salida.rfind(c.inicio, 0), 0u) << salida;
    EXPECT_TRUE(salida.ends_with("; se usan los macros por defecto\n")) << salida;
    EXPECT_EQ(std::count(salida.begin(), salida.end(), '\n'), 1) << salida;
    EXPECT_EQ(leer_archivo(usuario).value(), c.texto);
  }
}

TEST_F(CargaMacros, CopiaImposibleUsaLaDeFabricaEsteArranque) {
  escribir(fabrica, R"({"Fabrica": {"steps": [["CROSS", 10, 0]]}})");
  // The user's folder cannot exist: a file stands where it should be.
  escribir(dir / "bin", "no soy una carpeta");
  std::string salida;
  TablaMacros t = cargar_capturando(fabrica, salida);
  EXPECT_EQ(t.nombres(), Nombres{"Fabrica"});
  EXPECT_EQ(salida.rfind("AVISO: no se pudo dejar " + usuario.string() + " (", 0), 0u) << salida;
  EXPECT_TRUE(salida.ends_with("); se leen los de fabrica\n")) << salida;

  // Neither copied nor readable: a second warning and the built-in table.
  fs::remove(fabrica);
  fs::create_directories(fabrica);
  t = cargar_capturando(fabrica, salida);
  EXPECT_EQ(t.nombres(), Nombres{"Auto-Ping"});
  EXPECT_NE(salida.find("se leen los de fabrica\nAVISO: la copia de fabrica tampoco se pudo leer ("),
            std::string::npos) << salida;
}

TEST_F(CargaMacros, GuardarYCargarConservaTodo) {
  const std::string texto = R"({
  "Ping ⌖": {
    "icon": "⌖",
    "zeta": {"anidado": [1, 2]},
    "steps": [["DPAD_UP", 20, 0], ["CROSS", 5.5, 1]],
    "fixed": true,
    "hidden": false,
    "desc": "Señal",
    "otra_clave": null
  },
  "Vacio": {}
})";
  escribir(usuario, texto);
  std::string salida;
  TablaMacros t = cargar_capturando(std::nullopt, salida);
  EXPECT_EQ(salida, "");
  fs::path copia = dir / "copia" / "macros.json";
  macros::guardar(pruebas::disco(), t, copia);
  std::string guardado = leer_archivo(copia).value();
  EXPECT_EQ(Json::parse(guardado), Json::parse(texto));  // ordered: keys in place
  EXPECT_NE(guardado.find("\"icon\": \"⌖\""), std::string::npos);
  EXPECT_NE(guardado.find("\"desc\": \"Señal\""), std::string::npos);
  EXPECT_NE(guardado.find("\n  \"Ping ⌖\": {\n    \"icon\""), std::string::npos) << guardado;
  usuario = copia;
  TablaMacros otra = cargar_capturando(std::nullopt, salida);
  EXPECT_EQ(otra.a_json(), t.a_json());
  EXPECT_EQ(otra.buscar("Ping ⌖")->pasos().size(), 2u);
  EXPECT_EQ(otra.buscar("Ping ⌖")->pasos()[1].hold_ms, 5.5);
  // A folder that cannot hold the file: the error reaches the caller.
  escribir(dir / "ocupado", "x");
  EXPECT_THROW(macros::guardar(pruebas::disco(), t, dir / "ocupado" / "macros.json"), std::system_error);
}

TEST_F(CargaMacros, SinRutasExplicitasUsaLasRaices) {
  escribir(dir / "share" / "profiles" / "macros.json", R"({"Fabrica": {}})");
  fijar_raices(dir / "bin", dir / "share");
  TablaMacros t = macros::cargar(pruebas::disco());
  EXPECT_EQ(t.nombres(), Nombres{"Fabrica"});
  EXPECT_TRUE(fs::exists(dir / "bin" / "profiles" / "macros.json"));
  t.poner("Nuevo", Json::object({{"steps", Json::array({Json::array({"CROSS", 1, 1})})}}));
  macros::guardar(pruebas::disco(), t);
  EXPECT_EQ(macros::cargar(pruebas::disco()).nombres(), (Nombres{"Fabrica", "Nuevo"}));
  restablecer_raices();
}

TEST(MacrosDeFabrica, CarganSinAvisoYTraenLoQueLosDisparadoresNombran) {
  fs::path f = fs::path(QUORREL_SOURCE_DIR) / "resources" / "profiles" / "macros.json";
  prueba::CarpetaTemporal tmp("fabrica");
  ::testing::internal::CaptureStdout();
  TablaMacros t = macros::cargar(pruebas::disco(), tmp.raiz / "profiles" / "macros.json", f);
  std::string salida = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(salida, "");
  ASSERT_EQ(t.size(), 8u);

  const DefinicionMacro* rf = t.buscar("Rapid Fire");
  ASSERT_NE(rf, nullptr);
  EXPECT_TRUE(rf->rapid_fire());

  const DefinicionMacro* yy = t.buscar("YY");
  ASSERT_NE(yy, nullptr);
  EXPECT_TRUE(yy->loop());
  ASSERT_EQ(yy->forma(), FormaMacro::pasos);
  ASSERT_EQ(yy->pasos().size(), 2u);
  for (const auto& p : yy->pasos()) {
    EXPECT_EQ(p.accion, "TRIANGLE");
    EXPECT_GT(p.hold_ms, 0.0);
  }
  EXPECT_GT(yy->pasos()[0].gap_ms, 0.0);  // a pause between the two switches

  const DefinicionMacro* ping = t.buscar("Auto-Ping");
  ASSERT_NE(ping, nullptr);
  // The built-in macro, keys in place; only the bracketed source tag of its text differs.
  Json de_fabrica = ping->json(), integrada = macros::tabla_integrada().buscar("Auto-Ping")->json();
  auto sin_etiqueta = [](const Json& d) {
    std::string s = d["desc"].get<std::string>();
    return s.substr(0, s.rfind(" ["));
  };
  EXPECT_EQ(sin_etiqueta(de_fabrica), sin_etiqueta(integrada));
  de_fabrica["desc"] = integrada["desc"];
  EXPECT_EQ(de_fabrica.dump(), integrada.dump());

  bool cuadros_con_stick = false, exclusivo = false, modo_auto = false;
  for (const auto& e : t) {
    const DefinicionMacro& d = *e.definicion;
    EXPECT_TRUE(d.json().contains("icon")) << e.nombre;
    EXPECT_FALSE(d.desc().empty()) << e.nombre;
    EXPECT_TRUE(d.rapid_fire() || d.duracion() > 0.0) << e.nombre;
    exclusivo |= d.exclusive();
    modo_auto |= d.auto_mode();
    if (d.forma() == FormaMacro::cuadros) {
      for (const auto& c : d.cuadros()) {
        for (const auto& n : c.press) {
          cuadros_con_stick |= codigo_accion(n) >= NUM_BOTONES && codigo_accion(n) != ACCION_DESCONOCIDA;
        }
      }
    }
    for (const auto& p : d.pasos()) EXPECT_NE(codigo_accion(p.accion), ACCION_DESCONOCIDA) << e.nombre;
  }
  EXPECT_TRUE(cuadros_con_stick);
  EXPECT_TRUE(exclusivo);
  EXPECT_TRUE(modo_auto);
}

// Each factory macro played tick by tick as the 500 Hz loop sees it; a looping one is let go at
// its first tick, so it plays one pass.
TEST(MacrosDeFabrica, SeJueganEnterasAlRitmoDelBucle) {
  TablaMacros t = TablaMacros::desde_json(Json::parse(leer_archivo(
      fs::path(QUORREL_SOURCE_DIR) / "resources" / "profiles" / "macros.json").value()));
  bool stick_con_boton = false;
  for (const auto& e : t) {
    const DefinicionMacro& d = *e.definicion;
    if (d.rapid_fire()) continue;
    MacroEnCurso m(e.nombre, e.definicion, 0.0);
    if (m.bucle()) m.soltar(0.0);
    std::set<std::string> vistos;
    std::map<std::string, int> pulsaciones;
    AccionesMacro antes;
    int tick = 0;
    for (; tick < 5000 && !m.terminado(tick * 0.002); ++tick) {
      AccionesMacro a = m.acciones(tick * 0.002);
      for (const auto& n : a.nombres()) {
        vistos.insert(n);
        if (!antes.contiene(n)) ++pulsaciones[n];
      }
      stick_con_boton |= a.sticks != 0 && !a.botones.vacio();
      antes = a;
    }
    EXPECT_LT(tick, 5000) << e.nombre << " never ends";
    EXPECT_NEAR(tick * 2.0, d.duracion(), 2.0) << e.nombre;
    // Every action the definition presses reaches at least one tick.
    std::set<std::string> esperados;
    for (const auto& p : d.pasos()) esperados.insert(p.accion);
    for (const auto& c : d.cuadros()) esperados.insert(c.press.begin(), c.press.end());
    EXPECT_EQ(vistos, esperados) << e.nombre;
    if (e.nombre == "YY") {
      // Two separate weapon switches per pass: it ends on the weapon it started with.
      EXPECT_EQ(pulsaciones, (std::map<std::string, int>{{"TRIANGLE", 2}}));
    }
  }
  EXPECT_TRUE(stick_con_boton);
}

}  // namespace
}  // namespace quorrel
