#include "ocultacion/cliente_hidhide.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "../apoyo/hid_hide_falso.hpp"
#include "apoyo/entorno.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::ClienteFalso;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const char* const EDGE = R"(HID\VID_054C&PID_0DF2&MI_03\7&1A2B&0&0000)";

// A client installed where the second default location would be, with blanks in the path as on
// Windows; the first location is given but absent.
class HidHideTest : public ::testing::Test {
 protected:
  CarpetaTemporal tmp{"hidhide"};
  ClienteFalso cli{tmp.raiz / "Hid Hide" / "HidHideCLI.exe"};
  bool admin = true;

  OpcionesHidHide opciones() {
    OpcionesHidHide o;
    o.rutas = {tmp.raiz / "Hid Hide" / "x64" / "HidHideCLI.exe", cli.ruta};
    o.es_administrador = [this] { return admin; };
    o.procesos = pruebas::nativa().procesos;
    return o;
  }
  HidHide hh() { return HidHide(opciones()); }
};

TEST_F(HidHideTest, RutaDelClienteEnOrdenYSoloArchivos) {
  EXPECT_EQ(hh().ruta_cli(), cli.ruta);  // the second location, when only it exists

  // A folder at the first location is not the client.
  fs::create_directories(tmp.raiz / "Hid Hide" / "x64" / "HidHideCLI.exe");
  EXPECT_EQ(hh().ruta_cli(), cli.ruta);
  fs::remove(tmp.raiz / "Hid Hide" / "x64" / "HidHideCLI.exe");

  ClienteFalso primero(tmp.raiz / "Hid Hide" / "x64" / "HidHideCLI.exe");
  EXPECT_EQ(hh().ruta_cli(), primero.ruta);

  auto o = opciones();
  o.rutas = {tmp.raiz / "nada", tmp.raiz / "tampoco"};
  try {
    HidHide(o).dispositivos_ocultos();
    FAIL() << "sin cliente no puede haber respuesta";
  } catch (const HidHideNoInstalado& e) {
    EXPECT_STREQ(e.what(),
                 "no se encuentra HidHideCLI.exe. Instala HidHide (https://quorrel.app/ayuda/ocultar).");
  }
  // The default locations are the tool's own installation places, absent on this machine.
  EXPECT_THROW(HidHide().ruta_cli(), HidHideNoInstalado);
}

TEST_F(HidHideTest, UnNombreSueltoEsElArchivoDeLaCarpetaActualNoUnoDelPath) {
  // A decoy of the same name on PATH must not be the one that runs.
  ClienteFalso senuelo(tmp.raiz / "bin" / "HidHideCLI.exe");
  senuelo.escribir("cloak", "on\n");
  const std::string path_antes = std::getenv("PATH") ? std::getenv("PATH") : "";
  pruebas::poner_entorno("PATH", (tmp.raiz / "bin").string() + pruebas::SEPARADOR_PATH + path_antes);
  const auto antes = fs::current_path();
  fs::current_path(cli.carpeta());
  auto o = opciones();
  o.rutas = {"HidHideCLI.exe"};
  bool activa = true;
  EXPECT_NO_THROW(activa = HidHide(o).ocultacion_activa());
  fs::current_path(antes);
  pruebas::poner_entorno("PATH", path_antes);
  EXPECT_FALSE(activa);
  EXPECT_THAT(cli.llamadas(), ElementsAre("[--cloak-state]"));
  EXPECT_FALSE(fs::exists(senuelo.carpeta() / "llamadas.log"));
}

TEST_F(HidHideTest, ClasesDeError) {
  static_assert(std::is_base_of_v<std::runtime_error, HidHideNoInstalado>);
  static_assert(std::is_base_of_v<std::system_error, HidHideSinPermisos>);
  HidHideSinPermisos e;
  EXPECT_STREQ(e.what(), "cambiar la configuracion de HidHide requiere ejecutar como administrador");
  EXPECT_EQ(e.code(), std::errc::operation_not_permitted);
}

TEST_F(HidHideTest, AdministradorSegunLaComprobacion) {
  EXPECT_TRUE(hh().es_administrador());
  admin = false;
  EXPECT_FALSE(hh().es_administrador());
  auto o = opciones();
  o.es_administrador = [] () -> bool { throw std::runtime_error("sin shell"); };
  EXPECT_FALSE(HidHide(o).es_administrador());
  o.es_administrador = nullptr;
  EXPECT_FALSE(HidHide(o).es_administrador());
}

TEST_F(HidHideTest, CambiosConSusArgumentosExactos) {
  const std::string exe = "/opt/mis juegos/Quorrel 1.exe";
  const auto h = hh();
  struct Caso {
    std::function<void()> llamar;
    std::string linea;
  };
  const std::vector<Caso> casos = {
      {[&] { h.autorizar_app(exe); }, "[--app-reg][/opt/mis juegos/Quorrel 1.exe]"},
      {[&] { h.desautorizar_app(exe); }, "[--app-unreg][/opt/mis juegos/Quorrel 1.exe]"},
      {[&] { h.ocultar_dispositivo(EDGE); }, std::string("[--dev-hide][") + EDGE + "]"},
      {[&] { h.mostrar_dispositivo(EDGE); }, std::string("[--dev-unhide][") + EDGE + "]"},
      {[&] { h.activar_ocultacion(); }, "[--cloak-on]"},
      {[&] { h.activar_ocultacion(false); }, "[--cloak-off]"},
  };
  for (const auto& c : casos) {
    cli.olvidar_llamadas();
    c.llamar();
    EXPECT_THAT(cli.llamadas(), ElementsAre(c.linea));
  }
}

TEST_F(HidHideTest, SinPermisosNingunCambioArrancaElCliente) {
  admin = false;
  const auto h = hh();
  EXPECT_THROW(h.autorizar_app("/a"), HidHideSinPermisos);
  EXPECT_THROW(h.desautorizar_app("/a"), HidHideSinPermisos);
  EXPECT_THROW(h.ocultar_dispositivo(EDGE), HidHideSinPermisos);
  EXPECT_THROW(h.mostrar_dispositivo(EDGE), HidHideSinPermisos);
  EXPECT_THROW(h.activar_ocultacion(true), HidHideSinPermisos);
  EXPECT_THROW(h.activar_ocultacion(false), HidHideSinPermisos);
  EXPECT_FALSE(fs::exists(cli.carpeta() / "llamadas.log"));

  // The rights check comes before looking for the client.
  auto o = opciones();
  o.rutas = {};
  EXPECT_THROW(HidHide(o).ocultar_dispositivo(EDGE), HidHideSinPermisos);

  // Queries need no rights.
  EXPECT_FALSE(h.ocultacion_activa());
  EXPECT_THAT(cli.llamadas(), ElementsAre("[--cloak-state]"));
}

TEST_F(HidHideTest, DispositivosAplanadosConElNombreDelGrupo) {
  cli.escribir("gaming.json", prueba::leer_todo(fs::path(QUORREL_FIXTURES) / "hid_hide" /
                                                "dispositivos.json"));
  auto lista = hh().dispositivos_de_juego();
  EXPECT_THAT(cli.llamadas(), ElementsAre("[--dev-gaming]"));
  ASSERT_EQ(lista.size(), 6u);
  std::vector<std::string> nombres;
  for (const auto& d : lista) nombres.push_back(d["friendlyName"].get<std::string>());
  EXPECT_THAT(nombres, ElementsAre("Mando de juego", "Mando de juego", "", "", "Otro fabricante",
                                   "Otro fabricante"));
  // Members kept as printed, in their order; the group's name replaces the device's own.
  EXPECT_EQ(lista[0].dump(),
            R"({"present":false,"usage":"Game Pad","deviceInstancePath":"HID\\VID_054C&PID_0DF2&MI_03\\7&1111&0&0000","friendlyName":"Mando de juego"})");
  EXPECT_EQ(lista[2]["deviceInstancePath"], "hid\\vid_054c&pid_0df2&mi_03\\8&3333&0&0000");
}

TEST_F(HidHideTest, BuscarMandoPorLaMarcaDeLaRuta) {
  cli.escribir("gaming.json", prueba::leer_todo(fs::path(QUORREL_FIXTURES) / "hid_hide" /
                                                "dispositivos.json"));
  const auto h = hh();
  struct Caso {
    std::uint16_t pid;
    std::optional<std::string> ruta;
  };
  const Caso casos[] = {
      // The absent Edge is skipped; of the two present ones the first wins, in lower case.
      {0x0DF2, "hid\\vid_054c&pid_0df2&mi_03\\8&3333&0&0000"},
      {0x0CE6, "HID\\VID_054C&PID_0CE6&MI_03\\7&2222&0&0000"},
      {0x09CC, std::nullopt},  // listed, but without `present`
      {0x05C4, std::nullopt},
  };
  for (const auto& c : casos) {
    auto d = h.buscar_mando(0x054C, c.pid);
    ASSERT_EQ(d.has_value(), c.ruta.has_value()) << c.pid;
    if (d) {
      EXPECT_EQ((*d)["deviceInstancePath"], *c.ruta);
    }
  }
  EXPECT_EQ((*h.buscar_mando(0x046D, 0xC52B))["friendlyName"], "Otro fabricante");
}

TEST_F(HidHideTest, ListaDeDispositivosVaciaOMalFormada) {
  const auto h = hh();
  cli.escribir("salida--dev-gaming", "  \n\t \r\n");
  EXPECT_THAT(h.dispositivos_de_juego(), IsEmpty());
  EXPECT_FALSE(h.buscar_mando(0x054C, 0x0DF2).has_value());

  // Invalid JSON: the first 200 characters of the trimmed output, counted as characters.
  std::string basura = "  Error: ñ" + std::string(300, 'x') + "\n";
  cli.escribir("salida--dev-gaming", basura);
  try {
    h.dispositivos_de_juego();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "HidHide devolvio algo que no es JSON: Error: ñ" + std::string(192, 'x'));
  }
  // A number no double can hold is no device list either, and fails the same way.
  cli.escribir("salida--dev-gaming", R"([{"devices": [{"present": 1e400}]}])");
  try {
    h.dispositivos_de_juego();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), R"(HidHide devolvio algo que no es JSON: [{"devices": [{"present": 1e400}]}])");
  }
  // Nor is a list nested past any sense, which would overflow the stack when copied.
  cli.escribir("salida--dev-gaming", std::string(60000, '[') + std::string(60000, ']'));
  try {
    h.dispositivos_de_juego();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("HidHide devolvio algo que no es JSON: [[[["));
  }
  // Valid JSON of the wrong shape is refused too; malformed members are skipped.
  cli.escribir("salida--dev-gaming", R"({"devices": []})");
  EXPECT_THROW(h.dispositivos_de_juego(), std::runtime_error);
  cli.escribir("salida--dev-gaming",
               R"([3, {"friendlyName": 7, "devices": [1, {"present": 1, "deviceInstancePath": "A"}]},
                   {"friendlyName": "x", "devices": {"no": "lista"}}])");
  auto lista = h.dispositivos_de_juego();
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["friendlyName"], "");
}

TEST_F(HidHideTest, LecturaDeListasYDelInterruptor) {
  const auto h = hh();
  cli.escribir("salida--dev-list",
               "--dev-hide \"HID\\VID_054C&PID_0DF2\\1\"\r\n"
               "   --dev-hide \"con \"\"comillas\"  \n"
               "--dev-hide sin-comillas\n"
               "--app-reg \"C:\\no\\cuenta.exe\"\n"
               "texto suelto \"HID\\X\"\n"
               "--dev-hide \"sin cierre\n"
               "--dev-hide \"ultima\"");
  EXPECT_THAT(h.dispositivos_ocultos(),
              ElementsAre("HID\\VID_054C&PID_0DF2\\1", "con ", "sin cierre", "ultima"));

  cli.escribir("salida--app-list", "--app-reg \"C:\\Program Files\\Q\\q.exe\"\n--dev-hide \"X\"\n");
  EXPECT_THAT(h.aplicaciones_autorizadas(), ElementsAre("C:\\Program Files\\Q\\q.exe"));

  for (auto [salida, activa] : {std::pair{"--cloak-off\n", false}, {"estado: --cloak-on\n", true},
                                {"", false}, {"cloak-on", false}}) {
    cli.escribir("salida--cloak-state", salida);
    EXPECT_EQ(h.ocultacion_activa(), activa) << salida;
  }
}

TEST_F(HidHideTest, SalidaDistintaDeCeroEsUnFalloConSuMensaje) {
  const auto h = hh();
  cli.escribir("codigo--dev-hide", "3");
  cli.escribir("errores--dev-hide", "  el driver no responde \n");
  cli.escribir("salida--dev-hide", "esto no sale\n");
  try {
    h.ocultar_dispositivo("HID\\A B");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "HidHideCLI --dev-hide HID\\A B fallo (3): el driver no responde");
  }
  // With an empty error output the normal output is the detail.
  cli.escribir("codigo--cloak-state", "1");
  cli.escribir("salida--cloak-state", "\n  acceso denegado\n");
  try {
    h.ocultacion_activa();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "HidHideCLI --cloak-state fallo (1): acceso denegado");
  }
}

TEST_F(HidHideTest, ClienteQueNoArrancaDaElErrorDelSistema) {
#ifdef _WIN32
  // Windows has no execute permission to take away: a file that is no program does not start.
  cli.escribir("HidHideCLI.exe", "esto no es un programa\n");
  try {
    hh().dispositivos_ocultos();
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_NE(e.code().value(), 0);
    EXPECT_THAT(e.what(), HasSubstr("no se pudo ejecutar"));
  }
#else
  fs::permissions(cli.ruta, fs::perms::owner_read | fs::perms::owner_write);
  try {
    hh().dispositivos_ocultos();
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EACCES);
    EXPECT_THAT(e.what(), HasSubstr(std::strerror(EACCES)));
  }
#endif
  EXPECT_FALSE(fs::exists(cli.carpeta() / "llamadas.log"));
}

TEST_F(HidHideTest, ClienteColgadoSeDetieneAlLimite) {
  auto o = opciones();
  o.limite = std::chrono::milliseconds(300);
  cli.escribir("cuelga--dev-list", "");
  const auto inicio = std::chrono::steady_clock::now();
  try {
    HidHide(o).dispositivos_ocultos();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "HidHideCLI --dev-list no termino en 0.3 s y se ha detenido");
  }
  // Far below the client's own 30 s: it was stopped, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(15));
}

class MandoOcultoTest : public HidHideTest {};

TEST_F(MandoOcultoTest, DesdeCeroOcultaYAlSalirLoDeshaceEnOrden) {
  const std::string exe = "/opt/Quorrel app/quorrel";
  {
    auto ambito = hh().mando_oculto(EDGE, exe);
    EXPECT_FALSE(ambito.ya_estaba_oculto());
    EXPECT_FALSE(ambito.ya_estaba_activa());
    EXPECT_THAT(cli.llamadas(),
                ElementsAre("[--dev-list]", "[--cloak-state]", "[--app-reg][" + exe + "]",
                            std::string("[--dev-hide][") + EDGE + "]", "[--cloak-on]"));
    EXPECT_THAT(cli.ocultos(), ElementsAre(EDGE));
    EXPECT_EQ(cli.leer("cloak"), "on\n");
    cli.olvidar_llamadas();
  }
  EXPECT_THAT(cli.llamadas(),
              ElementsAre(std::string("[--dev-unhide][") + EDGE + "]", "[--cloak-off]"));
  EXPECT_THAT(cli.ocultos(), IsEmpty());
  EXPECT_EQ(cli.leer("cloak"), "off\n");
  EXPECT_EQ(cli.leer("apps"), exe + "\n");  // the executable stays allowed
}

TEST_F(MandoOcultoTest, YaOcultoYActivoSoloAutorizaYNoCambiaNadaAlSalir) {
  cli.escribir("ocultos", std::string("HID\\OTRO\n") + EDGE + "\n");
  cli.escribir("cloak", "on\n");
  {
    auto ambito = hh().mando_oculto(EDGE, "/q");
    EXPECT_TRUE(ambito.ya_estaba_oculto());
    EXPECT_TRUE(ambito.ya_estaba_activa());
    ambito.salir();
    ambito.salir();
  }
  EXPECT_THAT(cli.llamadas(), ElementsAre("[--dev-list]", "[--cloak-state]", "[--app-reg][/q]"));
  EXPECT_THAT(cli.ocultos(), ElementsAre("HID\\OTRO", EDGE));
  EXPECT_EQ(cli.leer("cloak"), "on\n");
}

TEST_F(MandoOcultoTest, SoloLoQueFaltabaYSinEjecutableNoAutorizaNada) {
  // Exact comparison: a path that differs in case is another entry.
  cli.escribir("ocultos", "hid\\vid_054c&pid_0df2&mi_03\\7&1a2b&0&0000\n");
  cli.escribir("cloak", "on\n");
  auto ambito = hh().mando_oculto(EDGE);
  ambito.salir();
  EXPECT_THAT(cli.llamadas(), ElementsAre("[--dev-list]", "[--cloak-state]",
                                          std::string("[--dev-hide][") + EDGE + "]",
                                          std::string("[--dev-unhide][") + EDGE + "]"));
}

TEST_F(MandoOcultoTest, FalloAlEntrarNoDeshaceLosPasosHechos) {
  cli.escribir("codigo--cloak-on", "2");
  cli.escribir("errores--cloak-on", "no");
  try {
    auto ambito = hh().mando_oculto(EDGE, "/q");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "HidHideCLI --cloak-on fallo (2): no");
  }
  EXPECT_THAT(cli.llamadas().back(), "[--cloak-on]");  // nothing was run to undo
  EXPECT_THAT(cli.ocultos(), ElementsAre(EDGE));
  EXPECT_EQ(cli.leer("apps"), "/q\n");
}

TEST_F(MandoOcultoTest, FalloAlMostrarLlegaAlQueSaleYNoApagaLaOcultacion) {
  auto ambito = hh().mando_oculto(EDGE);
  cli.olvidar_llamadas();
  cli.escribir("codigo--dev-unhide", "5");
  cli.escribir("errores--dev-unhide", "ocupado");
  EXPECT_THROW(ambito.salir(), std::runtime_error);
  ambito.salir();  // already left: no second try
  EXPECT_THAT(cli.llamadas(), ElementsAre(std::string("[--dev-unhide][") + EDGE + "]"));
  EXPECT_EQ(cli.leer("cloak"), "on\n");
}

TEST_F(MandoOcultoTest, ElDestructorSaleUnaVezAunqueSeMuevaYSinPermisosNoRevienta) {
  {
    std::optional<MandoOculto> guardado;
    {
      auto ambito = hh().mando_oculto(EDGE);
      guardado.emplace(std::move(ambito));
    }  // the moved-from scope leaves nothing
    EXPECT_THAT(cli.ocultos(), ElementsAre(EDGE));
    cli.olvidar_llamadas();
    admin = false;  // leaving now fails; the destructor swallows it
  }
  EXPECT_FALSE(fs::exists(cli.carpeta() / "llamadas.log"));
  EXPECT_THAT(cli.ocultos(), ElementsAre(EDGE));
}

}  // namespace
}  // namespace quorrel
