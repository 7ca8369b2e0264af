#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ajustes/engine_config.hpp"
#include "comun/diagnostico.hpp"

namespace quorrel {
namespace {

// The declared order, as the settings file and the profiles list it.
const std::vector<std::string> ORDEN_ESPERADO = {
    "recoil_enabled", "recoil_vertical", "recoil_horizontal", "recoil_retardo_ms",
    "recoil_subida_ms", "recoil_solo_apuntando", "recoil_ai_enabled", "recoil_ai_vertical",
    "recoil_ai_horizontal", "recoil_ai_rafagas", "recoil_ai_ritmo", "recoil_ai_solo_apuntando",
    "recoil_ai_curva_v", "recoil_ai_curva_h", "ayudas_anti_zona_muerta", "arma_activa",
    "deteccion_activa", "deteccion_resolucion", "aim_moldeado", "aim_zona_muerta",
    "aim_zona_maxima", "aim_expo", "aim_expo_mezcla", "aim_anti_zona_muerta", "aim_suavizado",
    "aim_solo_apuntando", "buff_aim", "buff_force", "buff_speed_deg", "buff_ads",
    "buff_ads_force", "buff_ads_speed_deg", "baja_latencia", "filtro_temblor", "filtro_ms",
    "filtro_botones", "rapid_fire", "rf_on_ms", "rf_gap_ms", "perfil_activo",
    "aim_yolo_enabled", "aim_yolo_modelo", "aim_yolo_dispositivo", "aim_yolo_fuerza",
    "aim_yolo_suavizado", "aim_yolo_solo_ads", "aim_yolo_gatillo", "aim_yolo_target",
    "aim_yolo_head_bias", "aim_yolo_altura", "aim_yolo_fov_circular", "aim_yolo_prioridad",
    "aim_yolo_zona_ancho", "aim_yolo_zona_alto", "aim_yolo_conf", "aim_yolo_iou",
    "aim_yolo_lock_enabled", "aim_yolo_lock_strength", "aim_yolo_lock_smooth_ms",
    "aim_yolo_lock_max_speed", "luz_rapid_fire", "luz_color_rafaga", "luz_color_reposo",
    "vibracion", "luz_duenio", "triggers",
};

TEST(TablaCampos, OrdenDeclaradoYTipos) {
  EXPECT_EQ(nombres_campos(), ORDEN_ESPERADO);
  struct Caso { const char* nombre; TipoCampo tipo; };
  const Caso casos[] = {
      {"recoil_enabled", TipoCampo::booleano},
      {"recoil_vertical", TipoCampo::real},
      {"recoil_ai_rafagas", TipoCampo::entero},
      {"aim_yolo_zona_ancho", TipoCampo::entero},
      {"aim_yolo_zona_alto", TipoCampo::entero},
      {"recoil_ai_curva_v", TipoCampo::lista_reales_opcionales},
      {"arma_activa", TipoCampo::texto},
      {"filtro_botones", TipoCampo::lista_textos},
      {"luz_color_reposo", TipoCampo::color},
      {"triggers", TipoCampo::mapa_triggers},
  };
  for (const auto& c : casos) {
    const CampoConfig* campo = buscar_campo(c.nombre);
    ASSERT_NE(campo, nullptr) << c.nombre;
    EXPECT_EQ(campo->tipo, c.tipo) << c.nombre;
  }
  int enteros = 0;
  for (const auto& c : campos_config()) enteros += c.tipo == TipoCampo::entero;
  EXPECT_EQ(enteros, 3);
  EXPECT_EQ(buscar_campo("Rapid_fire"), nullptr);
  EXPECT_FALSE(leer_campo(EngineConfig{}, "no_existe").has_value());
}

TEST(TablaCampos, ValoresDeFabricaEnFormaDeArchivo) {
  Json j = a_json(EngineConfig{});
  // Reals keep their decimal point, integers do not; colours are integer triples.
  EXPECT_EQ(j["buff_speed_deg"].dump(), "15.0");
  EXPECT_EQ(j["buff_force"].get<double>(), 0.086977752006592);
  EXPECT_EQ(j["recoil_vertical"].dump(), "0.0");
  EXPECT_EQ(j["aim_yolo_zona_ancho"].dump(), "300");
  EXPECT_EQ(j["recoil_ai_rafagas"].dump(), "0");
  EXPECT_EQ(j["luz_color_reposo"].dump(), "[0,0,40]");
  EXPECT_EQ(j["filtro_botones"].dump(), R"(["R3"])");
  EXPECT_EQ(j["recoil_ai_curva_v"].dump(), "[]");
  EXPECT_EQ(j["triggers"].dump(), R"({"FN_LEFT":"Rapid Fire","FN_RIGHT":"YY"})");
  EXPECT_EQ(j["aim_yolo_modelo"], "vendor/warzone_yolo/weights/Kestrova_WarzoneV4_640.onnx");
  EXPECT_EQ(j["aim_yolo_head_bias"].get<double>(), -0.15);
  EXPECT_EQ(j["baja_latencia"], true);
  EXPECT_EQ(j.begin().key(), "recoil_enabled");
  EXPECT_EQ((--j.end()).key(), "triggers");
}

TEST(TablaCampos, RegistrosDistintosNoCompartenListasNiMapas) {
  EngineConfig a, b;
  a.filtro_botones.push_back("L3");
  a.triggers["L1"] = "X";
  a.recoil_ai_curva_v.push_back(1.0);
  EXPECT_EQ(b.filtro_botones, std::vector<std::string>{"R3"});
  EXPECT_EQ(b.triggers.size(), 2u);
  EXPECT_TRUE(b.recoil_ai_curva_v.empty());
  EXPECT_EQ(b, EngineConfig{});
}

// Every field away from its default, so a field missing from the table would come back default.
EngineConfig registro_distinto() {
  EngineConfig c;
  for (const auto& campo : campos_config()) {
    Json v = campo.leer(c);
    switch (campo.tipo) {
      case TipoCampo::booleano: v = !v.get<bool>(); break;
      case TipoCampo::real: v = v.get<double>() + 0.125; break;
      case TipoCampo::entero: v = v.get<int>() + 7; break;
      case TipoCampo::texto: v = v.get<std::string>() + "·x"; break;
      case TipoCampo::lista_textos: v = Json::array({"L3", "R3"}); break;
      case TipoCampo::lista_reales_opcionales: v = Json::array({0.5, nullptr, -2.0}); break;
      case TipoCampo::color: v = Json::array({1, 2, 3}); break;
      case TipoCampo::mapa_triggers:
        v = Json::parse(R"({"SQUARE": "A", "L1+SQUARE": {"macro": "Drop Money", "pasa": false}})");
        break;
    }
    EXPECT_TRUE(campo.escribir(c, v, nullptr)) << campo.nombre;
  }
  return c;
}

TEST(TablaCampos, IdaYVueltaDeUnRegistroCambiado) {
  EngineConfig original = registro_distinto();
  EngineConfig def;
  for (const auto& campo : campos_config()) {
    EXPECT_NE(campo.leer(original), campo.leer(def)) << campo.nombre;
  }
  Json texto = Json::parse(texto_json(a_json(original)));
  EngineConfig leido;
  ResultadoLectura r = desde_json(leido, texto);
  EXPECT_TRUE(r.desconocidos.empty());
  EXPECT_TRUE(r.rechazados.empty());
  EXPECT_EQ(leido, original);
  // Both trigger forms survive as written.
  EXPECT_EQ(leido.triggers["SQUARE"], "A");
  EXPECT_EQ(leido.triggers["L1+SQUARE"].dump(), R"({"macro":"Drop Money","pasa":false})");
  EXPECT_EQ(leido.recoil_ai_curva_v[1], std::nullopt);
}

TEST(TablaCampos, EscrituraValidaElTipoYNoTocaElCampoAlFallar) {
  struct Caso { const char* campo; Json valor; bool acepta; Json leido; };
  const Caso casos[] = {
      {"rapid_fire", true, true, true},
      {"rapid_fire", 1, true, true},
      {"rapid_fire", 0.0, true, false},
      {"rapid_fire", "true", false, false},
      {"rapid_fire", nullptr, false, false},
      {"rf_on_ms", 30, true, 30.0},
      {"rf_on_ms", 30.5, true, 30.5},
      {"rf_on_ms", "30", false, 22.0},
      {"rf_on_ms", true, false, 22.0},
      {"recoil_ai_rafagas", 4, true, 4},
      {"recoil_ai_rafagas", 2.5, true, 2},   // halves go to the even neighbour
      {"recoil_ai_rafagas", 3.5, true, 4},
      {"recoil_ai_rafagas", 3.4, true, 3},
      {"recoil_ai_rafagas", -0.5, true, 0},
      {"recoil_ai_rafagas", 1e12, false, 0},
      {"recoil_ai_rafagas", Json::array(), false, 0},
      {"arma_activa", "AK", true, "AK"},
      {"arma_activa", 5, false, ""},
      {"filtro_botones", Json::array({"L3"}), true, Json::array({"L3"})},
      {"filtro_botones", Json::array({"L3", 1}), false, Json::array({"R3"})},
      {"filtro_botones", "L3", false, Json::array({"R3"})},
      {"recoil_ai_curva_h", Json::array({1, nullptr}), true, Json::array({1.0, nullptr})},
      {"recoil_ai_curva_h", Json::array({"1"}), false, Json::array()},
      {"luz_color_rafaga", Json::array({12.5, 300, -4}), true, Json::array({12, 255, 0})},
      {"luz_color_rafaga", Json::array({1, 2}), false, Json::array({255, 0, 0})},
      {"luz_color_rafaga", Json::array({1, 2, "3"}), false, Json::array({255, 0, 0})},
      {"triggers", Json::object(), true, Json::object()},
      {"triggers", Json::array(), false,
       Json::parse(R"({"FN_LEFT":"Rapid Fire","FN_RIGHT":"YY"})")},
      // A number that is not finite is never stored, whatever the kind and wherever it sits.
      {"rf_on_ms", NAN, false, 22.0},
      {"rf_on_ms", INFINITY, false, 22.0},
      {"buff_speed_deg", -INFINITY, false, 15.0},
      {"recoil_ai_rafagas", INFINITY, false, 0},
      {"rapid_fire", NAN, false, false},
      {"luz_color_rafaga", Json::array({1, NAN, 3}), false, Json::array({255, 0, 0})},
      {"recoil_ai_curva_h", Json::array({0.5, INFINITY}), false, Json::array()},
      {"triggers", Json::object({{"L1", Json::object({{"macro", "A"}, {"pasa", NAN}})}}), false,
       Json::parse(R"({"FN_LEFT":"Rapid Fire","FN_RIGHT":"YY"})")},
  };
  for (const auto& c : casos) {
    EngineConfig config;
    std::string error;
    EXPECT_EQ(escribir_campo(config, c.campo, c.valor, &error), c.acepta)
        << c.campo << " " << c.valor.dump();
    EXPECT_EQ(error.empty(), c.acepta) << c.campo << " " << c.valor.dump();
    EXPECT_EQ(*leer_campo(config, c.campo), c.leido) << c.campo << " " << c.valor.dump();
  }
  EngineConfig config;
  std::string error;
  EXPECT_FALSE(escribir_campo(config, "aim_colour", 1, &error));
  EXPECT_EQ(error, "ajuste desconocido: aim_colour");
  EXPECT_EQ(config, EngineConfig{});
  // The field's own refusal names its kind and what came.
  EXPECT_FALSE(escribir_campo(config, "aim_expo", -INFINITY, &error));
  EXPECT_EQ(error, "se esperaba real, no un número no finito (-inf)");
  EXPECT_FALSE(escribir_campo(config, "luz_color_reposo", Json::array({NAN, 0, 0}), &error));
  EXPECT_EQ(error, "se esperaba color, no un número no finito (nan)");
  EXPECT_EQ(config, EngineConfig{});
}

TEST(TablaCampos, LecturaDeUnObjetoInformaDesconocidosYRechazados) {
  EngineConfig config;
  Json datos = Json::parse(R"({"rapid_fire": true, "nuevo": 1, "rf_on_ms": "x", "rf_gap_ms": 10})");
  ResultadoLectura r = desde_json(config, datos);
  EXPECT_EQ(r.desconocidos, std::vector<std::string>{"nuevo"});
  ASSERT_EQ(r.rechazados.size(), 1u);
  EXPECT_EQ(r.rechazados[0].first, "rf_on_ms");
  EXPECT_TRUE(config.rapid_fire);
  EXPECT_EQ(config.rf_on_ms, 22.0);
  EXPECT_EQ(config.rf_gap_ms, 10.0);
  ResultadoLectura no_objeto = desde_json(config, Json::array());
  EXPECT_EQ(no_objeto.rechazados.size(), 1u);
}

// Each numeric field carries the values that make sense for it; the factory value lies inside
// (a range that excludes its own default is a wrong range), the ends count as inside.
TEST(RangosCampos, CadaNumeroTieneRangoYSuValorDeFabricaCabe) {
  const EngineConfig fabrica;
  for (const auto& c : campos_config()) {
    const bool numerico = c.tipo == TipoCampo::real || c.tipo == TipoCampo::entero;
    ASSERT_EQ(c.rango.has_value(), numerico) << c.nombre;
    if (!numerico) continue;
    EXPECT_EQ(fuera_de_rango(fabrica, c.nombre), std::nullopt) << c.nombre;
    EngineConfig e;
    ASSERT_TRUE(escribir_campo(e, c.nombre, Json(c.rango->minimo))) << c.nombre;
    EXPECT_EQ(fuera_de_rango(e, c.nombre), std::nullopt) << c.nombre;
    ASSERT_TRUE(escribir_campo(e, c.nombre, Json(c.rango->maximo))) << c.nombre;
    EXPECT_EQ(fuera_de_rango(e, c.nombre), std::nullopt) << c.nombre;
  }
}

TEST(RangosCampos, FueraDeRangoSeGuardaTalCualYSeNombra) {
  struct Caso {
    const char* campo;
    Json valor;
    const char* descripcion;
  };
  const Caso casos[] = {
      {"aim_zona_muerta", 5, "'aim_zona_muerta' 5 (de 0 a 0.9)"},
      {"rf_on_ms", -20, "'rf_on_ms' -20 (de 2 a 1000)"},
      {"rf_gap_ms", 0.5, "'rf_gap_ms' 0.5 (de 2 a 1000)"},
      {"buff_speed_deg", 720, "'buff_speed_deg' 720 (de -180 a 180)"},
      {"recoil_ai_rafagas", -1, "'recoil_ai_rafagas' -1 (de 0 a 2147483647)"},
      {"aim_yolo_zona_ancho", 8, "'aim_yolo_zona_ancho' 8 (de 16 a 3840)"},
  };
  for (const auto& c : casos) {
    EngineConfig e;
    ASSERT_TRUE(escribir_campo(e, c.campo, c.valor)) << c.campo;
    EXPECT_EQ(*leer_campo(e, c.campo), c.valor) << "kept as written";
    EXPECT_EQ(fuera_de_rango(e, c.campo), std::optional<std::string>(c.descripcion));
  }
  // Not numeric, not a field: nothing to say.
  EXPECT_EQ(fuera_de_rango(EngineConfig{}, "triggers"), std::nullopt);
  EXPECT_EQ(fuera_de_rango(EngineConfig{}, "no_existe"), std::nullopt);
  EXPECT_EQ(aviso_fuera_de_rango({"'a' 1 (de 2 a 3)"}),
            "ajuste fuera de su rango (se guarda tal cual): 'a' 1 (de 2 a 3)");
  EXPECT_EQ(aviso_fuera_de_rango({"'a' 1 (de 2 a 3)", "'b' 4 (de 0 a 1)"}),
            "ajustes fuera de su rango (se guardan tal cual): 'a' 1 (de 2 a 3), 'b' 4 (de 0 a 1)");
}

// Every caller of escribir_campo warns the same way: it says so itself, or hands the description
// to a caller that gathers several (a file) or holds a lock.
TEST(RangosCampos, EscribirCampoAvisaDeLoQueGuardaFueraDeRango) {
  auto colector = std::make_shared<SumideroColector>();
  auto antes = poner_sumidero(colector);
  colector->tomar();  // what earlier tests said with no sink to hear it
  EngineConfig e;
  EXPECT_TRUE(escribir_campo(e, "rf_on_ms", -20));
  EXPECT_EQ(e.rf_on_ms, -20.0);
  EXPECT_TRUE(escribir_campo(e, "rf_gap_ms", 30));             // inside: nothing to say
  EXPECT_FALSE(escribir_campo(e, "aim_expo", "mucho"));        // refused: nothing stored
  EXPECT_FALSE(escribir_campo(e, "aim_expo", NAN));
  EXPECT_TRUE(escribir_campo(e, "triggers", Json::object()));  // not numeric
  EXPECT_EQ(colector->tomar(),
            (std::vector<Mensaje>{{Nivel::aviso, "ajuste fuera de su rango (se guarda tal cual): "
                                                 "'rf_on_ms' -20 (de 2 a 1000)"}}));

  std::vector<std::string> fuera;
  EXPECT_TRUE(escribir_campo(e, "aim_zona_muerta", 5, nullptr, &fuera));
  EXPECT_TRUE(escribir_campo(e, "recoil_ai_rafagas", -1, nullptr, &fuera));
  EXPECT_TRUE(escribir_campo(e, "aim_expo", 1, nullptr, &fuera));
  EXPECT_EQ(fuera, (std::vector<std::string>{"'aim_zona_muerta' 5 (de 0 a 0.9)",
                                             "'recoil_ai_rafagas' -1 (de 0 a 2147483647)"}));
  EXPECT_TRUE(colector->tomar().empty()) << "gathered, not said";
  avisar_fuera_de_rango({});
  EXPECT_TRUE(colector->tomar().empty());
  avisar_fuera_de_rango(fuera);
  EXPECT_EQ(colector->tomar().at(0).texto,
            "ajustes fuera de su rango (se guardan tal cual): 'aim_zona_muerta' 5 (de 0 a 0.9), "
            "'recoil_ai_rafagas' -1 (de 0 a 2147483647)");
  poner_sumidero(antes);
}

// What the panel draws each setting's control from. The slider of a numeric field runs over its
// whole range in whole steps, and its decimals show one step.
TEST(TablaCampos, CadaCampoTraeLoQueElPanelNecesitaParaDibujarlo) {
  const Json descritos = describir_campos();
  const Json fabrica = a_json(EngineConfig{});
  ASSERT_EQ(descritos.size(), campos_config().size());
  for (std::size_t i = 0; i < descritos.size(); ++i) {
    const CampoConfig& c = campos_config()[i];
    const Json& d = descritos[i];
    SCOPED_TRACE(std::string(c.nombre));
    EXPECT_EQ(d["nombre"], std::string(c.nombre));
    EXPECT_EQ(d["defecto"], fabrica[std::string(c.nombre)]);
    EXPECT_FALSE(d["etiqueta"].get<std::string>().empty());
    const bool numerico = c.tipo == TipoCampo::real || c.tipo == TipoCampo::entero;
    for (const char* k : {"minimo", "maximo", "paso", "decimales", "unidad"}) {
      EXPECT_EQ(d.contains(k), numerico) << k;
    }
    if (!numerico) continue;
    const double pasos = (c.rango->maximo - c.rango->minimo) / c.paso;
    EXPECT_NEAR(pasos, std::round(pasos), 1e-6) << "the slider cannot reach its maximum";
    EXPECT_LE(std::pow(10.0, -c.decimales), c.paso * 1.000001) << "a step the box cannot show";
  }
  EXPECT_EQ(descritos[0], Json::parse(R"({"nombre": "recoil_enabled", "tipo": "booleano",
      "defecto": false, "etiqueta": "Retroceso manual", "ayuda": ""})"));
  const Json rf = descritos[37];
  EXPECT_EQ(rf.dump(), R"({"nombre":"rf_on_ms","tipo":"real","defecto":22.0,)"
                       R"("etiqueta":"R2 pulsado en cada ciclo","ayuda":"","minimo":2.0,)"
                       R"("maximo":1000.0,"paso":1.0,"decimales":0,"unidad":"ms"})");
  EXPECT_EQ(descritos[9]["tipo"], "entero");
  EXPECT_EQ(descritos[12]["tipo"], "lista_reales_opcionales");
  EXPECT_EQ(descritos[28]["minimo"], -180.0);  // buff_speed_deg turns both ways
}

TEST(LecturaValores, VerdadComoRealYTextoNormalizado) {
  struct CasoVerdad { Json v; bool esperado; };
  const CasoVerdad verdades[] = {
      {nullptr, false}, {false, false}, {0, false}, {0.0, false}, {"", false},
      {Json::array(), false}, {Json::object(), false}, {true, true}, {-1, true},
      {"false", true}, {"0", true}, {Json::array({0}), true},
  };
  for (const auto& c : verdades) EXPECT_EQ(verdad(c.v), c.esperado) << c.v.dump();

  struct CasoReal { Json v; std::optional<double> esperado; };
  const CasoReal reales[] = {
      {3, 3.0}, {2.5, 2.5}, {true, 1.0}, {false, 0.0}, {" 1.5 ", 1.5}, {"+2", 2.0},
      {"-1e3", -1000.0}, {"", std::nullopt}, {"1.5x", std::nullopt}, {"nan", std::nullopt},
      {nullptr, std::nullopt}, {Json::array({1}), std::nullopt}, {"+-2", std::nullopt}, {"++2", std::nullopt},
  };
  for (const auto& c : reales) EXPECT_EQ(como_real(c.v), c.esperado) << c.v.dump();

  struct CasoTexto { Json v; std::string esperado; };
  const CasoTexto textos[] = {
      {nullptr, ""}, {false, ""}, {"", ""}, {"  Fire\t", "fire"}, {"ADS", "ads"},
      {true, "true"}, {2.5, "2.5"}, {"ÁRBOL Ñ", "árbol ñ"},
  };
  for (const auto& c : textos) EXPECT_EQ(texto_normalizado(c.v), c.esperado) << c.v.dump();
}

}  // namespace
}  // namespace quorrel
