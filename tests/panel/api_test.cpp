// The bridge against the simulated chain and the simulated hiding backend: the panel record, the
// engine switch and hiding flows, every command's validation and the files it writes, the app
// actions and the learned-recoil save.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "apoyo/banco_panel.hpp"
#include "apoyo/hid_hide_falso.hpp"
#include "apoyo/plataforma_pruebas.hpp"
#include "ocultacion/cliente_hidhide.hpp"
#include "mantenimiento/version.hpp"
#include "motor/aim.hpp"
#include "motor/disparadores.hpp"
#include "panel/api.hpp"

namespace quorrel {
namespace {

using panel::Api;
using prueba::BancoPanel;

const std::string MACROS = R"({
  "Rafaga": {"icon": "R", "desc": "tres tiros", "steps": [["R2", 1.0, 0.5]], "escala": 0},
  "Doble": {"steps": [["CROSS", 2.0, 0.5]], "loop": 1, "auto_cooldown_ms": 43},
  "Marcos": {"frames": [{"press": ["L1"], "wait": 10}, {"release": ["L1"], "wait": 5}],
             "exclusive": true, "auto_mode": true},
  "Modo": {"rapid_fire": true}
})";

// ---- The panel record -----------------------------------------------------------------------

TEST(PanelEstado, ElRegistroTraeCadaClaveEnOrdenYLasListasComoSeVen) {
  BancoPanel b({{"macros.json", MACROS},
                {"ajustes.json", R"({"triggers": {"FN_LEFT": "@apagar", "L1+SQUARE": "Rafaga"}})"},
                {"armas.json", R"({"B": {"vertical": 1}, "A": {"vertical": 2}})"},
                {"perfiles.json", R"({"zeta": {}, "alfa": {}})"}});
  Api& api = b.abrir();
  const Json e = api.estado();

  std::vector<std::string> claves;
  for (const auto& [k, v] : e.items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{
                        "motor", "error", "aviso", "config", "macros", "acciones_app", "armas",
                        "perfiles", "deteccion", "mando_conectado", "version", "novedades", "admin",
                        "escondido", "acceso", "ai_rafagas_confianza", "ai", "aim_yolo", "curvas",
                        "curva_activa", "grabacion"}));
  EXPECT_FALSE(e["motor"].get<bool>());
  EXPECT_EQ(e["version"], std::string(APP_VERSION));
  EXPECT_EQ(e["perfiles"], Json({"alfa", "zeta"}));
  EXPECT_EQ(e["armas"][0]["nombre"], "A");
  EXPECT_EQ(e["armas"][1]["nombre"], "B");
  EXPECT_EQ(e["armas"][0]["vertical"], 2.0);
  EXPECT_TRUE(e["armas"][0].contains("ai_curva_v"));
  EXPECT_TRUE(e["mando_conectado"].get<bool>());
  EXPECT_EQ(e["curva_activa"], "clasica");
  EXPECT_EQ(e["curvas"][1], Json({{"clave", "precision"}, {"nombre", "Precision"}}));
  EXPECT_EQ(e["deteccion"]["resoluciones"], Json({"Full HD", "2K", "4K"}));
  EXPECT_EQ(e["config"].size(), campos_config().size());
  EXPECT_EQ(e["aim_yolo"]["ready"], false);
  EXPECT_EQ(e["aim_yolo"]["error"], panel::ASISTENTE_NO_INCLUIDO);
  EXPECT_EQ(e["aim_yolo"].size(), 13u);

  // Macros in file order; a scale of 0 counts as 1; 1.5 ms rounds to 2 and 2.5 ms to 2.
  const Json& m = e["macros"];
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0], Json::parse(R"({"nombre": "Rafaga", "icono": "R", "desc": "tres tiros",
      "tipo": "pasos", "pasos": 1, "duracion": 2, "duracion_base": 2, "cooldown": null,
      "es_rapid_fire": false, "bucle": false, "exclusivo": false, "auto": false,
      "disparador": "L1+SQUARE", "disparador_botones": ["L1", "SQUARE"], "disparador_pasa": true})"));
  EXPECT_EQ(m[1]["duracion_base"], 2);
  EXPECT_EQ(m[1]["cooldown"], 43);
  EXPECT_TRUE(m[1]["bucle"].get<bool>());
  EXPECT_EQ(m[1]["icono"], "•");
  EXPECT_EQ(m[1]["disparador"], "");
  EXPECT_EQ(m[1]["disparador_botones"], Json::array());
  EXPECT_EQ(m[2]["tipo"], "marcos");
  EXPECT_EQ(m[2]["pasos"], 2);
  EXPECT_TRUE(m[2]["exclusivo"].get<bool>() && m[2]["auto"].get<bool>());
  EXPECT_EQ(m[3]["tipo"], "modo");
  EXPECT_EQ(m[3]["pasos"], 0);
  EXPECT_TRUE(m[3]["es_rapid_fire"].get<bool>());

  const Json& acciones = e["acciones_app"];
  // Every action but the detection-box viewer's, which this build does not have.
  ASSERT_EQ(acciones.size(), disparadores::ACCIONES_APP.size() - 1);
  for (const auto& a : acciones) EXPECT_NE(a["nombre"], "@visor");
  EXPECT_EQ(acciones[0]["nombre"], "@apagar");
  EXPECT_EQ(acciones[0]["titulo"], "Apagar la cadena");
  EXPECT_EQ(acciones[0]["disparador"], "FN_LEFT");
  EXPECT_FALSE(acciones[0]["disparador_pasa"].get<bool>());
}

TEST(PanelEstado, LosAvisosDelProgramaLleganAlPanel) {
  BancoPanel b(std::map<std::string, std::string>{{"ajustes.json", "{roto"}});
  b.mensajes = std::make_shared<SumideroColector>();
  auto antes = poner_sumidero(b.mensajes);
  const Json e = b.abrir().estado();
  poner_sumidero(antes);
  EXPECT_NE(e["aviso"].get<std::string>().find("ajustes.json"), std::string::npos) << e["aviso"];
  // Shown once: the next state request has nothing new.
  EXPECT_EQ(b.api->estado()["aviso"], e["aviso"]);
}

TEST(PanelEstado, SinUnEdgeElMandoNoCuentaComoConectadoConElMotorApagado) {
  BancoPanel b;
  b.edge->desenchufar();
  b.hid->agregar(SONY_VID, PID_DUALSENSE, "sim:dualsense");
  EXPECT_FALSE(b.abrir().estado()["mando_conectado"].get<bool>());
}

TEST(PanelTelemetria, ApagadoEsSoloMotorFalseYEncendidoSigueAlMando) {
  BancoPanel b;
  Api& api = b.abrir();
  EXPECT_EQ(api.telemetria(), Json({{"motor", false}}));

  api.alternar_motor();
  ASSERT_TRUE(api.motor_encendido());
  PadState s;
  s.lx = 0.5;
  s.buttons = Botones{Boton::L1, Boton::CROSS};
  s.movimiento = {.giro_x = 90.0f, .giro_y = 0.0f, .giro_z = -45.0f, .acel_x = 0.0f, .acel_y = 1.0f,
                  .acel_z = 0.0f, .marca_us = 0, .presente = true};
  s.tactil[0] = {.activo = true, .id = 7, .x = 0.25f, .y = 0.5f};
  b.poner_estado(s);
  ASSERT_TRUE(b.esperar_salida({"CROSS", "L1"}, 10.0));
  // The game's rumble (report 0x05: motor flag, light motor, heavy motor).
  std::vector<std::uint8_t> rumble(DS4_SALIDA_LEN, 0);
  rumble[0] = DS4_SALIDA_ID;
  rumble[1] = 0x01;
  rumble[4] = 51;
  rumble[5] = 255;
  ASSERT_TRUE(b.bus->salida_del_juego(rumble));
  Json t = api.telemetria();
  std::vector<std::string> claves;
  for (const auto& [k, v] : t.items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"motor", "ai", "lx", "ly", "rx", "ry", "l2", "r2",
                                              "botones", "salida_botones", "macros_en_curso",
                                              "rapid_fire", "envios", "perdido",
                                              "prioridad_alta", "prioridad", "luz",
                                              "luz_fallos", "retrasos", "leidos", "efectos",
                                              "movimiento", "tactil", "bateria"}));
  EXPECT_GT(t["leidos"].get<long>(), 0);
  EXPECT_GE(t["retrasos"].get<long>(), 0);
  EXPECT_TRUE(t["prioridad"].is_string());
  EXPECT_EQ(t["efectos"], (Json{{"motor_fuerte", 1.0}, {"motor_debil", 0.2}}));
  EXPECT_NEAR(t["movimiento"]["giro"][0].get<double>(), 90.0, 0.1);
  EXPECT_NEAR(t["movimiento"]["giro"][2].get<double>(), -45.0, 0.1);
  EXPECT_NEAR(t["movimiento"]["acel"][1].get<double>(), 1.0, 0.01);
  ASSERT_EQ(t["tactil"].size(), 1u);  // the lifted contact is left out
  EXPECT_EQ(t["tactil"][0]["id"], 7);
  EXPECT_NEAR(t["tactil"][0]["x"].get<double>(), 0.25, 0.01);
  EXPECT_NEAR(t["tactil"][0]["y"].get<double>(), 0.5, 0.01);
  EXPECT_TRUE(t["bateria"].contains("nivel") && t["bateria"].contains("cargando"));
  EXPECT_NEAR(t["lx"].get<double>(), 0.5, 0.01);
  EXPECT_EQ(t["botones"], Json({"CROSS", "L1"}));
  EXPECT_GT(t["envios"].get<long>(), 0);
  EXPECT_FALSE(t["perdido"].get<bool>());

  // Unplugged: lost, the physical values neutral, nothing sent once the virtual pad is gone.
  b.edge->desenchufar();
  // The loss is flagged by the reader; the loop unplugs the virtual pad right after.
  for (int i = 0; i < 1000; ++i) {
    t = api.telemetria();
    if (t["perdido"].get<bool>() && t["salida_botones"].empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(t["perdido"].get<bool>());
  EXPECT_EQ(t["lx"], 0.0);
  EXPECT_EQ(t["botones"], Json::array());
  EXPECT_EQ(t["salida_botones"], Json::array());
  EXPECT_FALSE(api.estado()["mando_conectado"].get<bool>());
}

// ---- Engine switch and hiding ----------------------------------------------------------------

struct CasoEsconder {
  const char* nombre;
  std::function<void(OcultacionSimulada&)> preparar;
  std::string aviso;
  bool escondido;
};

TEST(PanelMotor, EncenderEscondeElMandoOExplicaPorQueNo) {
  const std::string sin = panel::SIN_ESCONDER;
  const std::vector<CasoEsconder> casos = {
      {"todo bien", [](OcultacionSimulada&) {}, "", true},
      {"sin derechos", [](OcultacionSimulada& o) { o.estado().administrador = false; }, sin, false},
      {"la herramienta falla al buscar",
       [](OcultacionSimulada& o) { o.fallar("dispositivos_de_juego", "no arranca"); },
       "No se pudo esconder el mando (no arranca). " + sin, false},
      {"solo un DualSense",
       [](OcultacionSimulada& o) {
         o.estado().dispositivos = {OcultacionSimulada::dispositivo(
             R"(HID\VID_054C&PID_0CE6\1)", true, "DualSense")};
       },
       panel::NO_VE_EL_MANDO + sin, false},
      {"esconder falla",
       [](OcultacionSimulada& o) { o.fallar("ocultar_dispositivo", "denegado"); },
       "No se pudo esconder el mando: denegado. " + sin, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    BancoPanel b;
    c.preparar(*b.ocultar);
    Api& api = b.abrir();
    const Json e = api.alternar_motor();
    EXPECT_TRUE(e["motor"].get<bool>());
    EXPECT_EQ(e["aviso"], c.aviso);
    EXPECT_EQ(e["error"], "");
    EXPECT_EQ(e["escondido"], c.escondido);
    if (c.escondido) {
      EXPECT_EQ(b.ocultar->estado().ocultos,
                std::vector<std::string>{OcultacionSimulada::RUTA_EDGE});
      EXPECT_EQ(b.ocultar->estado().aplicaciones,
                std::vector<std::string>{"/opt/quorrel/quorrel"});
      EXPECT_TRUE(b.ocultar->estado().activa);
    }
    const Json apagado = api.alternar_motor();
    EXPECT_FALSE(apagado["motor"].get<bool>());
    EXPECT_FALSE(apagado["escondido"].get<bool>());
    EXPECT_TRUE(b.ocultar->estado().ocultos.empty());
    EXPECT_FALSE(b.ocultar->estado().activa);
  }
}

// The same flow through the hiding tool's command-line client (a stand-in program).
TEST(PanelMotor, ConElClienteDeLaHerramientaEscondeYDevuelveElEdgePresente) {
  BancoPanel b;
  prueba::ClienteFalso cli(b.dir.raiz / "herramienta" / "HidHideCLI.exe");
  cli.escribir("gaming.json", prueba::leer_todo(std::string(QUORREL_FIXTURES) +
                                                "/hid_hide/dispositivos.json"));
  OpcionesHidHide o;
  o.rutas = {cli.ruta};
  o.es_administrador = [] { return true; };
  o.procesos = pruebas::nativa().procesos;
  b.otra_ocultacion = std::make_shared<HidHide>(o);
  Api& api = b.abrir();
  const Json e = api.alternar_motor();
  EXPECT_EQ(e["aviso"], "");
  EXPECT_TRUE(e["escondido"].get<bool>());
  EXPECT_EQ(cli.ocultos(), std::vector<std::string>{R"(hid\vid_054c&pid_0df2&mi_03\8&3333&0&0000)"});
  EXPECT_EQ(cli.leer("cloak"), "on\n");
  EXPECT_FALSE(api.alternar_motor()["escondido"].get<bool>());
  EXPECT_TRUE(cli.ocultos().empty());
  EXPECT_EQ(cli.leer("cloak"), "off\n");
}

// Where the system names the opened device (Windows' device instance id), that device is the one
// hidden, not the first present one with the same ids.
TEST(PanelMotor, ConElClienteEscondeElDispositivoQueElSistemaNombra) {
  BancoPanel b;
  const std::string propio = R"(HID\VID_054C&PID_0DF2&MI_03\9&ABCD&0&0000)";
  b.edge->poner_instancia(propio);
  prueba::ClienteFalso cli(b.dir.raiz / "herramienta" / "HidHideCLI.exe");
  cli.escribir("gaming.json", prueba::leer_todo(std::string(QUORREL_FIXTURES) +
                                                "/hid_hide/dispositivos.json"));
  OpcionesHidHide o;
  o.rutas = {cli.ruta};
  o.es_administrador = [] { return true; };
  o.procesos = pruebas::nativa().procesos;
  b.otra_ocultacion = std::make_shared<HidHide>(o);
  Api& api = b.abrir();
  EXPECT_TRUE(api.alternar_motor()["escondido"].get<bool>());
  EXPECT_EQ(cli.ocultos(), std::vector<std::string>{propio});
  EXPECT_FALSE(api.alternar_motor()["escondido"].get<bool>());
  EXPECT_TRUE(cli.ocultos().empty());
}

TEST(PanelMotor, SinMandoNoEnciendeYNoDejaNadaEscondido) {
  BancoPanel b;
  b.edge->desenchufar();
  Api& api = b.abrir();
  const Json e = api.alternar_motor();
  EXPECT_FALSE(e["motor"].get<bool>());
  EXPECT_EQ(e["error"], "no hay ningun mando Sony conectado");
  EXPECT_FALSE(e["escondido"].get<bool>());
  EXPECT_TRUE(b.ocultar->estado().ocultos.empty());
  EXPECT_FALSE(b.bus->conectado());
}

TEST(PanelMotor, TresPulsacionesDejanElMotorEncendido) {
  BancoPanel b;
  Api& api = b.abrir();
  EXPECT_TRUE(api.alternar_motor()["motor"].get<bool>());
  EXPECT_FALSE(api.alternar_motor()["motor"].get<bool>());
  EXPECT_TRUE(api.alternar_motor()["motor"].get<bool>());
  EXPECT_TRUE(b.bus->conectado());
}

TEST(PanelMotor, SiNoSePuedeMostrarOtraVezLoDiceYNoLoDaPorEscondido) {
  BancoPanel b;
  Api& api = b.abrir();
  api.alternar_motor();
  b.ocultar->fallar("mostrar_dispositivo", "sin acceso");
  const Json e = api.alternar_motor();
  EXPECT_EQ(e["error"], std::string("El mando físico puede haberse quedado escondido (sin acceso") +
                            panel::PUEDE_QUEDAR_ESCONDIDO);
#ifndef _WIN32
  // On Linux the installed tool, and no hiding tool of another system.
  EXPECT_NE(e["error"].get<std::string>().find("sudo desocultar"), std::string::npos);
  EXPECT_EQ(std::string(panel::RESTO_ATASCADO).find("tools/"), std::string::npos);
  EXPECT_EQ(std::string(panel::NO_VE_EL_MANDO).find("HidHide"), std::string::npos);
#endif
  EXPECT_FALSE(e["escondido"].get<bool>());
}

TEST(PanelMotor, CerrarApagaLaLuzParaLaCadenaYMuestraElMandoUnaSolaVez) {
  BancoPanel b;
  Api& api = b.abrir();
  api.alternar_motor();
  ASSERT_TRUE(b.esperar_salida({}, 10.0));
  api.cerrar();
  EXPECT_FALSE(api.motor_encendido());
  EXPECT_FALSE(b.bus->conectado());
  EXPECT_TRUE(b.ocultar->estado().ocultos.empty());
  // The reader wrote the off colour before it stopped.
  const auto escritas = b.edge->escrituras();
  ASSERT_FALSE(escritas.empty());
  const auto& ultima = escritas.back();
  EXPECT_EQ(ultima[45], 0);
  EXPECT_EQ(ultima[46], 0);
  EXPECT_EQ(ultima[47], 0);
  const auto llamadas = b.ocultar->estado().llamadas;
  api.cerrar();
  api.cerrar();
  EXPECT_EQ(b.ocultar->estado().llamadas, llamadas);
  EXPECT_EQ(b.bus->soltados(), 1);
}

struct CasoResto {
  const char* nombre;
  bool administrador;
  std::vector<std::string> ocultos;
  std::string fallo_mostrar;
  std::string aviso;
  bool escondido;
  std::vector<std::string> quedan;
};

TEST(PanelRestos, AlArrancarDevuelveUnEdgeQueDejoEscondidoOtraSesion) {
  const std::string edge = R"(HID\vid_054c&pid_0df2\viejo)";
  const std::string otro = R"(HID\VID_046D&PID_C52B\raton)";
  const std::vector<CasoResto> casos = {
      {"nada escondido", true, {otro}, "", "", false, {otro}},
      {"devuelto", true, {edge, otro}, "", panel::RESTO_SOLTADO, false, {otro}},
      {"sin derechos", false, {edge}, "", panel::RESTO_ATASCADO, true, {edge}},
      {"la herramienta falla", true, {edge}, "no", panel::RESTO_ATASCADO, true, {edge}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    BancoPanel b;
    b.ocultar->estado().administrador = c.administrador;
    b.ocultar->estado().ocultos = c.ocultos;
    if (!c.fallo_mostrar.empty()) b.ocultar->fallar("mostrar_dispositivo", c.fallo_mostrar);
    const Json e = b.abrir(true).estado();
    EXPECT_EQ(e["aviso"], c.aviso);
    EXPECT_EQ(e["escondido"], c.escondido);
    EXPECT_EQ(b.ocultar->estado().ocultos, c.quedan);
    // Releasing leftovers only un-hides: hiding is not switched off.
    EXPECT_EQ(b.ocultar->estado().llamadas.size(), c.aviso == panel::RESTO_SOLTADO ? 1u : 0u);
  }
}

TEST(PanelRestos, SiLaListaNoSePuedeLeerNadaQuedaEscondido) {
  BancoPanel b;
  b.ocultar->fallar("dispositivos_ocultos", "no instalada");
  const Json e = b.abrir(true).estado();
  EXPECT_FALSE(e["escondido"].get<bool>());
  EXPECT_EQ(e["aviso"], "");
}

// ---- Commands ---------------------------------------------------------------------------------

// One command case: what is called, and what the record and the files show after it.
struct CasoOrden {
  const char* nombre;
  std::function<Json(Api&)> llamar;
  std::function<void(const Json& estado, BancoPanel& b)> comprobar;
};

void correr(const std::vector<CasoOrden>& casos, const std::map<std::string, std::string>& archivos) {
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    BancoPanel b(archivos);
    Api& api = b.abrir();
    const Json e = c.llamar(api);
    c.comprobar(e, b);
  }
}

// A failed validation changes nothing and writes nothing.
std::function<void(const Json&, BancoPanel&)> falla(std::string error) {
  return [error](const Json& e, BancoPanel& b) {
    EXPECT_EQ(e["error"], error);
    EXPECT_FALSE(b.existe("ajustes.json"));
    EXPECT_EQ(b.leer("macros.json"), MACROS);
  };
}

Json ajustes_en_disco(BancoPanel& b) { return Json::parse(b.leer("ajustes.json")); }

TEST(PanelOrdenes, AjustesCurvasYFiltro) {
  correr(
      {
          {"ajuste desconocido", [](Api& a) { return a.llamar("set_ajuste", "no_existe", 1); },
           falla("ajuste desconocido: no_existe")},
          {"rapid_fire con un 1 es true y el motor lo sigue",
           [](Api& a) {
             a.llamar("set_ajuste", "rapid_fire", 1);
             a.alternar_motor();
             return a.telemetria();
           },
           [](const Json& t, BancoPanel& b) {
             EXPECT_TRUE(t["rapid_fire"].get<bool>());
             EXPECT_EQ(ajustes_en_disco(b)["rapid_fire"], true);
           }},
          {"un entero con el texto 7",
           [](Api& a) { return a.llamar("set_ajuste", "aim_yolo_zona_ancho", "7"); },
           [](const Json& e, BancoPanel& b) {
             EXPECT_EQ(e["config"]["aim_yolo_zona_ancho"], 7);
             EXPECT_EQ(ajustes_en_disco(b)["aim_yolo_zona_ancho"], 7);
           }},
          {"curva conocida enciende el moldeado y borra el error",
           [](Api& a) {
             a.llamar("set_ajuste", "no_existe", 1);
             return a.llamar("set_curva", " Precision ");
           },
           [](const Json& e, BancoPanel& b) {
             EXPECT_EQ(e["error"], "");
             EXPECT_EQ(e["curva_activa"], "precision");
             EXPECT_TRUE(e["config"]["aim_moldeado"].get<bool>());
             EXPECT_EQ(ajustes_en_disco(b)["aim_expo"], 1.3);
           }},
          {"curva desconocida", [](Api& a) { return a.llamar("set_curva", "rara"); },
           falla("curva desconocida: 'rara'")},
          {"L3 y luego R3 quedan R3, L3",
           [](Api& a) {
             a.llamar("set_filtro_boton", "R3", false);
             a.llamar("set_filtro_boton", "L3", true);
             return a.llamar("set_filtro_boton", "R3", "si");
           },
           [](const Json& e, BancoPanel& b) {
             EXPECT_EQ(e["config"]["filtro_botones"], Json({"R3", "L3"}));
             EXPECT_EQ(ajustes_en_disco(b)["filtro_botones"], Json({"R3", "L3"}));
           }},
          {"CROSS no se filtra", [](Api& a) { return a.llamar("set_filtro_boton", "CROSS", true); },
           falla("ese botón no se puede filtrar: CROSS")},
      },
      {{"macros.json", MACROS}});
}

TEST(PanelOrdenes, UnValorQueNoEsNumeroHaceFallarLaLlamadaSinGuardarNada) {
  BancoPanel b({{"macros.json", MACROS}});
  Api& api = b.abrir();
  EXPECT_THROW(api.llamar("set_ajuste", "rf_on_ms", "rapido"), panel::ErrorDeLlamada);
  EXPECT_THROW(api.llamar("set_ajuste", "arma_activa", Json::array()), panel::ErrorDeLlamada);
  EXPECT_EQ(api.estado()["config"]["rf_on_ms"], 22.0);
  EXPECT_FALSE(b.existe("ajustes.json"));
}

// The error on show is the last command's: the next command that works clears it, a poll does
// not, and the same failure again brings it back.
TEST(PanelOrdenes, ElErrorLoBorraLaSiguienteOrdenQueFunciona) {
  BancoPanel b({{"macros.json", MACROS}});
  Api& api = b.abrir();
  EXPECT_EQ(api.llamar("guardar_arma", "", Json::object())["error"], "el arma necesita un nombre");
  EXPECT_EQ(api.estado()["error"], "el arma necesita un nombre");
  EXPECT_EQ(api.llamar("set_ajuste", "rf_on_ms", 30)["error"], "");
  EXPECT_EQ(api.llamar("guardar_arma", "", Json::object())["error"], "el arma necesita un nombre");
  // A command that fails with its own error replaces the one on show.
  EXPECT_EQ(api.llamar("set_arma", "Nada")["error"], "no existe el arma Nada");
  EXPECT_EQ(api.llamar("set_arma", "")["error"], "");
}

// The panel keeps a value outside its range, as the loaders do, and shows the same warning; a
// number that is not finite is refused before anything is saved.
TEST(PanelOrdenes, UnAjusteFueraDeSuRangoSeGuardaYSeAvisa) {
  BancoPanel b({{"macros.json", MACROS}});
  b.mensajes = std::make_shared<SumideroColector>();
  auto antes = poner_sumidero(b.mensajes);
  Api& api = b.abrir();
  b.mensajes->tomar();  // what earlier tests said with no sink to hear it
  EXPECT_THROW(api.llamar("set_ajuste", "luz_color_rafaga", Json::array({1, NAN, 3})),
               panel::ErrorDeLlamada);
  EXPECT_FALSE(b.existe("ajustes.json"));
  const Json e = api.llamar("set_ajuste", "rf_on_ms", 5000);
  poner_sumidero(antes);
  EXPECT_EQ(e["aviso"], "ajuste fuera de su rango (se guarda tal cual): 'rf_on_ms' 5000 (de 2 a 1000)");
  EXPECT_EQ(e["config"]["rf_on_ms"], 5000.0);
  EXPECT_EQ(ajustes_en_disco(b)["rf_on_ms"], 5000.0);
  EXPECT_EQ(ajustes_en_disco(b)["luz_color_rafaga"], Json({255, 0, 0}));
}

TEST(PanelOrdenes, Disparadores) {
  const auto triggers = [](BancoPanel& b) { return ajustes_en_disco(b)["triggers"]; };
  correr(
      {
          {"minusculas con mas y blancos",
           [](Api& a) { return a.llamar("asignar_disparador", "Rafaga", " l1 + square"); },
           [&](const Json& e, BancoPanel& b) {
             EXPECT_EQ(e["macros"][0]["disparador"], "L1+SQUARE");
             EXPECT_EQ(triggers(b)["L1+SQUARE"], "Rafaga");
           }},
          {"lista vacia quita",
           [](Api& a) {
             a.llamar("asignar_disparador", "Rafaga", Json({"L1", "SQUARE"}));
             return a.llamar("asignar_disparador", "Rafaga", Json::array());
           },
           [&](const Json& e, BancoPanel& b) {
             EXPECT_EQ(e["macros"][0]["disparador"], "");
             EXPECT_FALSE(triggers(b).contains("L1+SQUARE"));
           }},
          {"cuatro botones",
           [](Api& a) { return a.llamar("asignar_disparador", "Rafaga", Json({"L1", "R1", "L2", "R2"})); },
           falla("como mucho 3 botones a la vez")},
          {"el mismo boton dos veces cuenta uno",
           [](Api& a) { return a.llamar("asignar_disparador", "Rafaga", Json({"L1", "l1", "R1", "R2"})); },
           [&](const Json& e, BancoPanel&) {
             EXPECT_EQ(e["error"], "");
             EXPECT_EQ(e["macros"][0]["disparador"], "L1+R2+R1");
           }},
          {"botones desconocidos",
           [](Api& a) { return a.llamar("asignar_disparador", "Rafaga", "L1+ZZ+AA"); },
           falla("botones desconocidos: AA, ZZ")},
          {"macro desconocido", [](Api& a) { return a.llamar("asignar_disparador", "Nada", "L1"); },
           falla("no existe el macro Nada")},
          {"una clave de otro macro pasa al nuevo con aviso",
           [](Api& a) {
             a.llamar("asignar_disparador", "Rafaga", "L1+SQUARE");
             return a.llamar("asignar_disparador", "Doble", Json({"SQUARE", "L1"}), false);
           },
           [&](const Json& e, BancoPanel& b) {
             EXPECT_EQ(e["aviso"],
                       "«L1+SQUARE» lanzaba «Rafaga»; ahora lanza «Doble», que se ha quedado con el "
                       "botón");
             EXPECT_EQ(triggers(b)["L1+SQUARE"], Json({{"macro", "Doble"}, {"pasa", false}}));
           }},
          {"FN_LEFT vacio quita solo esa clave",
           [](Api& a) {
             a.llamar("asignar_disparador", "Doble", "FN_LEFT+L1");
             return a.llamar("set_disparador", "FN_LEFT", "");
           },
           [&](const Json&, BancoPanel& b) {
             EXPECT_EQ(triggers(b), Json({{"FN_RIGHT", "YY"}, {"L1+FN_LEFT", "Doble"}}));
           }},
          {"una accion de la app vale como macro",
           [](Api& a) { return a.llamar("set_disparador", "PS", "@apagar"); },
           [&](const Json& e, BancoPanel&) {
             EXPECT_EQ(e["acciones_app"][0]["disparador"], "PS");
           }},
          {"pasa sin boton asignado", [](Api& a) { return a.llamar("set_disparador_pasa", "Rafaga", true); },
           falla("«Rafaga» no tiene ningún botón asignado")},
          {"pasa cambia solo el paso",
           [](Api& a) {
             a.llamar("set_disparador", "CROSS", "Rafaga");
             return a.llamar("set_disparador_pasa", "Rafaga", 1);
           },
           [&](const Json& e, BancoPanel&) {
             EXPECT_EQ(e["macros"][0]["disparador"], "CROSS");
             EXPECT_TRUE(e["macros"][0]["disparador_pasa"].get<bool>());
           }},
      },
      {{"macros.json", MACROS}});
}

TEST(PanelOrdenes, TiemposDeMacro) {
  const auto macro = [](BancoPanel& b, const char* n) { return Json::parse(b.leer("macros.json"))[n]; };
  correr(
      {
          {"diez veces la base es escala 4",
           [](Api& a) { return a.llamar("set_tiempo_macro", "Doble", "duracion", 25); },
           [&](const Json& e, BancoPanel& b) {
             EXPECT_EQ(macro(b, "Doble")["escala"], 4.0);
             EXPECT_EQ(e["macros"][1]["duracion"], 10);
             // Every other key keeps its place and value.
             EXPECT_EQ(macro(b, "Doble")["auto_cooldown_ms"], 43);
           }},
          {"duracion 0 es escala 0.2",
           [](Api& a) { return a.llamar("set_tiempo_macro", "Doble", "duracion", "0"); },
           [&](const Json&, BancoPanel& b) { EXPECT_EQ(macro(b, "Doble")["escala"], 0.2); }},
          {"enfriamiento negativo es 0",
           [](Api& a) { return a.llamar("set_tiempo_macro", "Rafaga", "cooldown", -5); },
           [&](const Json&, BancoPanel& b) {
             EXPECT_EQ(macro(b, "Rafaga")["auto_cooldown_ms"], 0.0);
           }},
          {"macro desconocido", [](Api& a) { return a.llamar("set_tiempo_macro", "X", "duracion", 1); },
           falla("no existe el macro X")},
          {"valor que no es numero",
           [](Api& a) { return a.llamar("set_tiempo_macro", "Doble", "duracion", "largo"); },
           falla("tiempo no valido para Doble")},
          {"sin tiempos", [](Api& a) { return a.llamar("set_tiempo_macro", "Modo", "duracion", 10); },
           falla("Modo no tiene tiempos que graduar")},
          {"campo desconocido", [](Api& a) { return a.llamar("set_tiempo_macro", "Doble", "pausa", 10); },
           falla("tiempo desconocido: pausa")},
      },
      {{"macros.json", MACROS}});
}

TEST(PanelOrdenes, ArmasPerfilesYResolucion) {
  const std::string armas = R"({"M4": {"vertical": 1.0, "horizontal": -0.5, "retardo_ms": 30,
      "ai_curva_v": [0.1, null], "ai_rafagas": 4}, "AK": {"vertical": 2.0}})";
  const auto armas_en_disco = [](BancoPanel& b) { return Json::parse(b.leer("armas.json")); };
  correr(
      {
          {"guardar un arma existente conserva lo demas y lo aprendido",
           [](Api& a) { return a.llamar("guardar_arma", " M4 ", Json({{"vertical", 0.3}})); },
           [&](const Json&, BancoPanel& b) {
             const Json m4 = armas_en_disco(b)["M4"];
             EXPECT_EQ(m4["vertical"], 0.3);
             EXPECT_EQ(m4["horizontal"], -0.5);
             EXPECT_EQ(m4["ai_curva_v"], Json::parse("[0.1, null]"));
             EXPECT_EQ(m4["ai_rafagas"], 4);
             EXPECT_FALSE(b.existe("ajustes.json"));
           }},
          {"un arma nueva parte del retroceso general",
           [](Api& a) {
             a.llamar("set_ajuste", "recoil_vertical", 0.7);
             return a.llamar("guardar_arma", "Nueva", nullptr);
           },
           [&](const Json&, BancoPanel& b) {
             EXPECT_EQ(armas_en_disco(b)["Nueva"]["vertical"], 0.7);
           }},
          {"arma sin nombre", [](Api& a) { return a.llamar("guardar_arma", "  ", Json::object()); },
           falla("el arma necesita un nombre")},
          // Its HUD template is "{nombre}.png": a name no file can carry is refused, with why.
          {"arma con barra", [](Api& a) { return a.llamar("guardar_arma", "AK/47", Json::object()); },
           falla("el nombre del arma no puede llevar «/» porque su plantilla del HUD se guarda en "
                 "un archivo con ese nombre")},
          {"arma con dos puntos", [](Api& a) { return a.llamar("guardar_arma", "M4:A1", Json::object()); },
           falla("el nombre del arma no puede llevar «:» porque su plantilla del HUD se guarda en "
                 "un archivo con ese nombre")},
          {"arma ..", [](Api& a) { return a.llamar("guardar_arma", "..", Json::object()); },
           falla("«..» no vale como nombre de arma porque su plantilla del HUD se guarda en un "
                 "archivo con ese nombre")},
          {"borrar el arma activa la deja vacia",
           [](Api& a) {
             a.llamar("set_arma", "AK");
             return a.llamar("borrar_arma", "AK");
           },
           [&](const Json& e, BancoPanel& b) {
             EXPECT_EQ(e["config"]["arma_activa"], "");
             EXPECT_EQ(ajustes_en_disco(b)["arma_activa"], "");
             EXPECT_FALSE(armas_en_disco(b).contains("AK"));
           }},
          {"arma desconocida", [](Api& a) { return a.llamar("set_arma", "P90"); },
           falla("no existe el arma P90")},
          {"calibrar con el motor apagado elige el arma y lo avisa",
           [](Api& a) { return a.llamar("calibrar_retroceso", " AK "); },
           [&](const Json& e, BancoPanel& b) {
             EXPECT_EQ(e["aviso"],
                       "Enciende el motor para calibrar: la IA graba lo que haces con el mando");
             EXPECT_TRUE(e["ai"]["calibrando"].get<bool>());
             EXPECT_EQ(ajustes_en_disco(b)["arma_activa"], "AK");
           }},
          {"calibrar un arma que no existe", [](Api& a) { return a.llamar("calibrar_retroceso", "P90"); },
           falla("no existe el arma P90")},
          {"cancelar la calibracion",
           [](Api& a) {
             a.llamar("calibrar_retroceso");
             return a.llamar("cancelar_calibracion");
           },
           [&](const Json& e, BancoPanel&) { EXPECT_FALSE(e["ai"]["calibrando"].get<bool>()); }},
          {"capturar para un arma que no existe", [](Api& a) { return a.llamar("capturar_plantilla", "P90"); },
           falla("no existe el arma P90")},
          {"resolucion desconocida", [](Api& a) { return a.llamar("set_resolucion", "8K"); },
           falla("resolucion desconocida: 8K")},
          {"resolucion conocida", [](Api& a) { return a.llamar("set_resolucion", "2K"); },
           [&](const Json& e, BancoPanel& b) {
             EXPECT_EQ(e["config"]["deteccion_resolucion"], "2K");
             EXPECT_EQ(ajustes_en_disco(b)["deteccion_resolucion"], "2K");
           }},
          {"guardar y borrar perfiles",
           [](Api& a) {
             a.llamar("set_ajuste", "rf_on_ms", 30);
             a.llamar("guardar_perfil", " Duelo ");
             a.llamar("guardar_perfil", "Otro");
             return a.llamar("borrar_perfil", "Otro");
           },
           [&](const Json& e, BancoPanel& b) {
             const Json p = Json::parse(b.leer("perfiles.json"));
             EXPECT_EQ(p["Duelo"]["rf_on_ms"], 30.0);
             EXPECT_FALSE(p.contains("Otro"));
             EXPECT_FALSE(p["Duelo"].contains("perfil_activo"));
             EXPECT_EQ(e["perfiles"], Json({"Duelo"}));
             EXPECT_EQ(ajustes_en_disco(b)["perfil_activo"], "");
           }},
          {"perfil sin nombre", [](Api& a) { return a.llamar("guardar_perfil", ""); },
           falla("el perfil necesita un nombre")},
          {"perfil desconocido", [](Api& a) { return a.llamar("cargar_perfil", "Nada"); },
           falla("no existe el perfil Nada")},
      },
      {{"macros.json", MACROS}, {"armas.json", armas}});
}

TEST(PanelOrdenes, CargarUnPerfilConClavesDesconocidasAplicaElRestoYLasNombra) {
  BancoPanel b(std::map<std::string, std::string>{
      {"perfiles.json",
       R"({"Raro": {"zz_nuevo": 1, "rapid_fire": true, "rf_gap_ms": 40, "aa": 2}})"}});
  Api& api = b.abrir();
  api.alternar_motor();
  const Json e = api.llamar("cargar_perfil", "Raro");
  EXPECT_EQ(e["aviso"],
            "El perfil «Raro» traía ajustes desconocidos que se han ignorado: aa, zz_nuevo");
  EXPECT_EQ(e["config"]["rf_gap_ms"], 40.0);
  EXPECT_EQ(e["config"]["perfil_activo"], "Raro");
  EXPECT_TRUE(api.telemetria()["rapid_fire"].get<bool>());
  EXPECT_EQ(ajustes_en_disco(b)["perfil_activo"], "Raro");
  EXPECT_EQ(Json::parse(b.leer("perfiles.json"))["Raro"].size(), 4u);
}

TEST(PanelOrdenes, DescargaSoloPorHttpsYElVisorNoViene) {
  BancoPanel b;
  b.novedades.url = "http://ejemplo.org/quorrel.zip";
  Api& api = b.abrir(true);
  EXPECT_FALSE(api.llamar("abrir_descarga"));
  EXPECT_EQ(api.estado()["error"], "la dirección de descarga no es válida");
  EXPECT_TRUE(b.urls.empty());

  BancoPanel c;
  c.novedades.hay_version = true;
  c.novedades.url = "https://ejemplo.org/quorrel";
  Api& otra = c.abrir(true);
  EXPECT_EQ(otra.estado()["novedades"]["hay_version"], true);
  EXPECT_TRUE(otra.llamar("abrir_descarga"));
  EXPECT_EQ(c.urls, std::vector<std::string>{"https://ejemplo.org/quorrel"});

  EXPECT_EQ(otra.llamar("set_visor_yolo", true),
            Json({{"ok", false}, {"error", "el visor no viene en esta version compilada"}}));
  EXPECT_EQ(otra.llamar("botones_del_mando").size(), 21u);
  EXPECT_EQ(otra.llamar("botones_del_mando")[0], "L2");
}

// ---- App actions ------------------------------------------------------------------------------

TEST(PanelAcciones, ElCicloDeArmasPasaPorElVacioYSeRecorreEnOrden) {
  BancoPanel b({{"armas.json", R"({"B": {}, "A": {}})"},
                {"ajustes.json",
                 R"({"triggers": {"L1+CROSS": "@arma_siguiente", "L1+CIRCLE": "@arma_anterior",
                                  "L1+SQUARE": "@perfil_siguiente", "L1+R1": "@apagar"}})"}});
  Api& api = b.abrir();
  api.alternar_motor();
  const Botones siguiente{Boton::L1, Boton::CROSS};
  const Botones anterior{Boton::L1, Boton::CIRCLE};
  // The actions run on the controller's worker: each check waits for the ones pressed so far.
  std::uint64_t pulsadas = 0;
  const auto pulsar = [&](Botones botones) {
    ++pulsadas;
    return b.pulsar(botones) && b.esperar_acciones(pulsadas);
  };
  const auto activa = [&] { return api.estado()["config"]["arma_activa"].get<std::string>(); };

  ASSERT_TRUE(pulsar(siguiente));
  EXPECT_EQ(activa(), "A");
  ASSERT_TRUE(pulsar(siguiente));
  EXPECT_EQ(activa(), "B");
  ASSERT_TRUE(pulsar(siguiente));
  EXPECT_EQ(activa(), "");
  ASSERT_TRUE(pulsar(anterior));
  const Json e = api.estado();
  EXPECT_EQ(e["config"]["arma_activa"], "B");
  EXPECT_EQ(e["aviso"], "Desde el mando: Arma anterior");

  // Two actions before one state request run in order; the notice names the second.
  ASSERT_TRUE(pulsar(anterior));
  ASSERT_TRUE(pulsar(Botones{Boton::L1, Boton::SQUARE}));
  const Json f = api.estado();
  EXPECT_EQ(f["config"]["arma_activa"], "A");
  EXPECT_EQ(f["aviso"], "Desde el mando: Perfil siguiente");
  EXPECT_EQ(Json::parse(b.leer("ajustes.json"))["arma_activa"], "A");

  // "@apagar" switches the chain off.
  // The chain goes off while the buttons are held, so the release never reaches a game.
  PadState apagar;
  apagar.buttons = Botones{Boton::L1, Boton::R1};
  b.poner_estado(apagar);
  ASSERT_TRUE(b.esperar_acciones(++pulsadas));
  b.poner_estado(PadState{});
  const Json g = api.estado();
  EXPECT_FALSE(g["motor"].get<bool>());
  EXPECT_EQ(g["aviso"], "Desde el mando: Apagar la cadena");
}

// ---- Learned recoil ---------------------------------------------------------------------------

TEST(PanelAprendizaje, UnGuardadoFallidoSeReintentaTresSegundosDespues) {
  BancoPanel b(std::map<std::string, std::string>{
      {"ajustes.json", R"({"recoil_ai_vertical": 0.5, "recoil_ai_rafagas": 3})"}});
  Api& api = b.abrir();
  api.alternar_motor();
  // A folder where the settings file should be: every save of it fails.
  std::filesystem::remove(b.ruta("ajustes.json"));
  std::filesystem::create_directories(b.ruta("ajustes.json"));
  b.escribir("armas.json", "{}");
  const Json e = api.llamar("reiniciar_retroceso_ai");
  EXPECT_EQ(e["aviso"].get<std::string>().rfind("no se pudo guardar lo aprendido: ", 0), 0u)
      << e["aviso"];
  std::filesystem::remove(b.ruta("ajustes.json"));

  b.ahora = b.ahora + 2.9;
  api.telemetria();
  EXPECT_FALSE(b.existe("ajustes.json"));
  b.ahora = b.ahora + 0.2;
  api.telemetria();
  ASSERT_TRUE(b.existe("ajustes.json"));
  EXPECT_EQ(Json::parse(b.leer("ajustes.json"))["recoil_ai_rafagas"], 0);
  // Saved: nothing left to write, so later polls do not touch the file.
  std::filesystem::remove(b.ruta("ajustes.json"));
  b.ahora = b.ahora + 10.0;
  api.telemetria();
  EXPECT_FALSE(b.existe("ajustes.json"));
}

}  // namespace
}  // namespace quorrel
