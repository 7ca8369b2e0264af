// The emergency un-hide tool, run as built: on a fake device tree named with --raiz (the nodes a
// killed run left moved), and against a stand-in client named with --cli.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include "../apoyo/arbol_dispositivos.hpp"
#include "../apoyo/hid_hide_falso.hpp"
#include "ocultacion/ocultacion_nodos.hpp"
#include "plataforma/linux/procesos_posix.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::CarpetaTemporal;
using prueba::ClienteFalso;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string EDGE = R"(HID\VID_054C&PID_0DF2&MI_03\7&1A2B&0&0000)";
const std::string DUALSENSE_MINUSCULAS = R"(hid\vid_054c&pid_0ce6&mi_03\7&2c3d&0&0000)";
const std::string RATON = R"(HID\VID_046D&PID_C52B&MI_01\8&9F&0&0000)";

class Desocultar : public ::testing::Test {
 protected:
  CarpetaTemporal tmp{"desocultar"};
  ClienteFalso cli{tmp.raiz / "Hid Hide" / "HidHideCLI"};

  // Runs the tool as this user; `sin_derechos` drops to an unprivileged user first.
  plataforma::ResultadoProceso desocultar(std::vector<std::string> argumentos,
                                          bool sin_derechos = false) {
    std::vector<std::string> argv;
    if (sin_derechos && ::geteuid() == 0) {
      argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    argv.push_back(std::string(QUORREL_BIN_DIR) + "/desocultar");
    argv.insert(argv.end(), argumentos.begin(), argumentos.end());
    return plataforma::ejecutar(argv, 60s);
  }
};

#define REQUIERE_ADMINISTRADOR() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs administrator rights"

TEST_F(Desocultar, DevuelveCadaMandoSonyYNadaMas) {
  REQUIERE_ADMINISTRADOR();
  cli.escribir("ocultos", EDGE + "\n" + RATON + "\n" + DUALSENSE_MINUSCULAS + "\n");
  cli.escribir("cloak", "on\n");
  auto r = desocultar({"--cli", cli.ruta.string()});
  EXPECT_EQ(r.codigo, 0) << r.errores;
  EXPECT_EQ(r.salida, "Devuelto: " + EDGE + "\nDevuelto: " + DUALSENSE_MINUSCULAS +
                          "\nMandos Sony devueltos: 2 de 2.\n");
  EXPECT_EQ(r.errores, "");
  EXPECT_THAT(cli.llamadas(), ElementsAre("[--dev-list]", "[--dev-unhide][" + EDGE + "]",
                                          "[--dev-unhide][" + DUALSENSE_MINUSCULAS + "]"));
  EXPECT_THAT(cli.ocultos(), ElementsAre(RATON));
  EXPECT_EQ(cli.leer("cloak"), "on\n");  // the switch is the user's
}

TEST_F(Desocultar, SinNadaEscondidoLoDiceYTerminaBien) {
  REQUIERE_ADMINISTRADOR();
  cli.escribir("ocultos", RATON + "\n");
  auto r = desocultar({"--cli", cli.ruta.string()});
  EXPECT_EQ(r.codigo, 0);
  EXPECT_EQ(r.salida, "No hay ningun mando Sony escondido por HidHide.\n");
  EXPECT_THAT(cli.llamadas(), ElementsAre("[--dev-list]"));
}

TEST_F(Desocultar, UnFalloNoImpideDevolverLosDemas) {
  REQUIERE_ADMINISTRADOR();
  cli.escribir("salida--dev-list", "--dev-hide \"" + EDGE + "\"\n--dev-hide \"" +
                                       DUALSENSE_MINUSCULAS + "\"\n");
  cli.escribir("codigo--dev-unhide", "4");
  cli.escribir("errores--dev-unhide", "dispositivo ocupado");
  auto r = desocultar({"--cli", cli.ruta.string()});
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(r.salida, "Mandos Sony devueltos: 0 de 2.\n");
  EXPECT_THAT(r.errores, HasSubstr("No se pudo devolver " + EDGE + ": HidHideCLI --dev-unhide " +
                                   EDGE + " fallo (4): dispositivo ocupado\n"));
  EXPECT_EQ(cli.llamadas().size(), 3u);
}

TEST_F(Desocultar, SinDerechosLoDiceSinArrancarElCliente) {
  cli.escribir("ocultos", EDGE + "\n");
  auto r = desocultar({"--cli", cli.ruta.string()}, true);
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(r.errores, "cambiar la configuracion de HidHide requiere ejecutar como administrador\n");
  EXPECT_EQ(r.salida, "");
  EXPECT_FALSE(fs::exists(cli.carpeta() / "llamadas.log"));
  EXPECT_THAT(cli.ocultos(), ElementsAre(EDGE));
}

TEST_F(Desocultar, SinClienteLoDice) {
  REQUIERE_ADMINISTRADOR();
  auto r = desocultar({"--cli", (tmp.raiz / "no esta").string()});
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(r.errores,
            "no se encuentra HidHideCLI.exe. Instala HidHide (https://quorrel.app/ayuda/ocultar).\n");
  EXPECT_EQ(r.salida, "");
}

TEST_F(Desocultar, ArgumentosNoValidos) {
  for (const auto& args : {std::vector<std::string>{"--cli"}, {"--otra"}, {"x", "--cli", "y"},
                           {"--raiz"}, {"--cli", "a", "--raiz", "b"}, {"--raiz", "a", "--cli", "b"}}) {
    auto r = desocultar(args);
    EXPECT_EQ(r.codigo, 2) << args[0];
    EXPECT_THAT(r.errores, HasSubstr("uso: desocultar [--cli RUTA] [--raiz CARPETA]"));
  }
  auto r = desocultar({"--help"});
  EXPECT_EQ(r.codigo, 0);
  EXPECT_THAT(r.salida, HasSubstr("uso: desocultar [--cli RUTA] [--raiz CARPETA]"));
  EXPECT_THAT(cli.llamadas(), IsEmpty());
}

// Without --cli: the device nodes a killed run left moved, on a fake tree.
class DesocultarNodos : public Desocultar {
 protected:
  DesocultarNodos() {
    arbol.enchufar(prueba::edge_virtual());
    arbol.enchufar(prueba::edge_fisico());
    antes = prueba::ArbolDispositivos::foto(arbol.raices.dev);
  }
  plataforma::ResultadoProceso desocultar_en_arbol(bool sin_derechos = false) {
    return desocultar({"--raiz", arbol.raiz.string()}, sin_derechos);
  }
  std::vector<prueba::FotoNodo> dev() const { return prueba::ArbolDispositivos::foto(arbol.raices.dev); }

  prueba::ArbolDispositivos arbol;
  std::vector<prueba::FotoNodo> antes;
};

TEST_F(DesocultarNodos, DevuelveCadaNodoQueUnaSesionMuertaDejoApartado) {
  REQUIERE_ADMINISTRADOR();
  plataforma::NodosOcultos(arbol.raices).ocultar(prueba::ID_EDGE);
  ASSERT_NE(dev(), antes);
  auto r = desocultar_en_arbol();
  EXPECT_EQ(r.codigo, 0) << r.errores;
  EXPECT_EQ(r.salida, "Devuelto: " + prueba::ID_EDGE + "\nMandos devueltos: 1 de 1.\n");
  EXPECT_EQ(r.errores, "");
  EXPECT_EQ(dev(), antes);
  EXPECT_THAT(plataforma::NodosOcultos(arbol.raices).ocultos(), IsEmpty());

  r = desocultar_en_arbol();
  EXPECT_EQ(r.codigo, 0);
  EXPECT_EQ(r.salida, "No hay ningun mando escondido.\n");
}

TEST_F(DesocultarNodos, SinDerechosLoDiceSinTocarNada) {
  {
    plataforma::NodosOcultos n(arbol.raices);
    if (::geteuid() == 0) n.ocultar(prueba::ID_EDGE);
  }
  const auto escondido = dev();
  auto r = desocultar_en_arbol(true);
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(r.errores, std::string(SIN_PERMISOS_NODOS) + "\n");
  EXPECT_EQ(r.salida, "");
  EXPECT_EQ(dev(), escondido);
}

// Only root moves nodes: a process of another user holding every capability the moves take
// would leave the folders and the record to that user, so it is refused and touches nothing.
TEST_F(DesocultarNodos, ConLasCapacidadesPeroSinSerRootNoSeTocaNada) {
  REQUIERE_ADMINISTRADOR();  // to hand the capabilities out
  const plataforma::NodosOcultos n(arbol.raices);
  n.ocultar(prueba::ID_EDGE);
  const auto escondido = dev();
  const auto registro = prueba::leer_todo(n.registro());
  for (const std::string capacidades : {"+chown,+dac_override,+fowner", "+chown,+dac_override,+fowner,+mknod"}) {
    SCOPED_TRACE(capacidades);
    auto r = plataforma::ejecutar({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   "--inh-caps=" + capacidades, "--ambient-caps=" + capacidades,
                                   std::string(QUORREL_BIN_DIR) + "/desocultar", "--raiz",
                                   arbol.raiz.string()},
                                  60s);
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.errores, std::string(SIN_PERMISOS_NODOS) + "\n");
    EXPECT_EQ(dev(), escondido);
    EXPECT_EQ(prueba::leer_todo(n.registro()), registro);
    for (const auto& carpeta : {n.registro().parent_path(), n.carpeta_oculta()}) {
      struct stat st {};
      ASSERT_EQ(::stat(carpeta.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << carpeta;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << carpeta;
    }
  }
  n.mostrar(prueba::ID_EDGE);
  EXPECT_EQ(dev(), antes);
}

TEST_F(DesocultarNodos, UnRegistroRotoSeNombraYNoSeToca) {
  REQUIERE_ADMINISTRADOR();
  const plataforma::NodosOcultos n(arbol.raices);
  prueba::ArbolDispositivos::escribir(n.registro(), "{roto");
  auto r = desocultar_en_arbol();
  EXPECT_EQ(r.codigo, 1);
  EXPECT_THAT(r.errores, HasSubstr(n.registro().string()));
  EXPECT_EQ(prueba::leer_todo(n.registro()), "{roto");
  EXPECT_EQ(dev(), antes);
}

}  // namespace
}  // namespace quorrel
