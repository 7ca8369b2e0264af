// Hiding a controller by moving its device nodes, on a fake device tree (and on real character
// nodes when the test runs as root): what moves, what stays, and how every node comes back after
// an interrupted move, a re-plug or an unplug.

#include "plataforma/linux/nodos_ocultos_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "../apoyo/arbol_dispositivos.hpp"
#include "comun/json.hpp"
#include "plataforma/archivos.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel::plataforma {
namespace {

namespace fs = std::filesystem;
using prueba::ArbolDispositivos;
using prueba::FotoNodo;
using prueba::HidFalso;
using prueba::ID_EDGE;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::vector<std::string> nombres(const std::vector<FotoNodo>& foto) {
  std::vector<std::string> r;
  for (const auto& f : foto) r.push_back(f.ruta);
  return r;
}

class NodosOcultosTest : public ::testing::Test {
 protected:
  NodosOcultosTest() : arbol(false, prueba::carpeta_en_memoria()) {
    arbol.enchufar(virtual_);
    arbol.enchufar(fisico);
    arbol.enchufar(otro);
    antes = ArbolDispositivos::foto(arbol.raices.dev);
  }

  NodosOcultos nodos() const { return NodosOcultos(arbol.raices); }
  std::vector<FotoNodo> dev() const { return ArbolDispositivos::foto(arbol.raices.dev); }
  std::vector<std::string> escondidos() const {
    return nombres(ArbolDispositivos::foto(nodos().carpeta_oculta()));
  }
  // Back as it was: every node with its number, mode and owner, nothing left hidden or recorded.
  void todo_devuelto() const {
    EXPECT_EQ(dev(), antes);
    EXPECT_THAT(escondidos(), IsEmpty());
    EXPECT_THAT(nodos().ocultos(), IsEmpty());
  }

  ArbolDispositivos arbol;
  HidFalso virtual_ = prueba::edge_virtual();
  HidFalso fisico = prueba::edge_fisico();
  HidFalso otro = prueba::raton();
  std::vector<FotoNodo> antes;
};

TEST_F(NodosOcultosTest, CadaDispositivoHidComoLoMuestraSysfs) {
  auto d = nodos().dispositivos();
  ASSERT_EQ(d.size(), 3u);
  // In the kernel's order: the virtual one first, as on a machine that made it earlier.
  EXPECT_TRUE(d[0].es_virtual);
  // Same ids and names: its uhid folder and the virtual bus's place tell it apart.
  EXPECT_EQ(d[0].identidad, "HID/VID_054C&PID_0DF2/quorrel/uhid");
  EXPECT_FALSE(d[1].de_juego);         // the mouse
  const auto& e = d[2];
  EXPECT_FALSE(e.es_virtual);
  EXPECT_TRUE(e.de_juego);
  EXPECT_EQ(e.identidad, ID_EDGE);
  EXPECT_EQ(e.vendor_id, 0x054C);
  EXPECT_EQ(e.product_id, 0x0DF2);
  EXPECT_EQ(e.nombre, fisico.hid_name);
  EXPECT_EQ(e.sysfs, fs::path("devices") / fisico.padre / fisico.nombre);
  EXPECT_THAT(e.nodos, ElementsAre("hidraw3", "input/event24", "input/js0", "input/event25"));

  // A unique id, when the device has one, names it wherever it is plugged in.
  HidFalso con_id = prueba::edge_fisico();
  con_id.padre = "pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.3";
  con_id.nombre = "0003:054C:0DF2.0010";
  con_id.uniq = "a0:ab:51:00:00:01";
  con_id.hidraw = {"hidraw9", 245, 9};
  con_id.entradas.clear();
  arbol.enchufar(con_id);
  EXPECT_EQ(nodos().dispositivos().at(3).identidad, "HID/VID_054C&PID_0DF2/a0:ab:51:00:00:01");

  // Made through uhid by another program (a Bluetooth daemon's controller): a controller, not
  // the virtual pad.
  HidFalso por_uhid = prueba::edge_virtual();
  por_uhid.nombre = "0005:054C:0DF2.0011";
  por_uhid.phys = "bluez/hci0";
  por_uhid.uniq = "a0:ab:51:00:00:02";
  por_uhid.hidraw = {"hidraw10", 245, 10};
  por_uhid.entradas.clear();
  arbol.enchufar(por_uhid);
  const auto ultimo = nodos().dispositivos().at(4);
  EXPECT_EQ(ultimo.identidad, "HID/VID_054C&PID_0DF2/a0:ab:51:00:00:02");
  EXPECT_FALSE(ultimo.es_virtual);
}

TEST_F(NodosOcultosTest, EsconderMueveSoloLosNodosDelFisicoYMostrarLosDevuelveTalCual) {
  nodos().ocultar(ID_EDGE);

  EXPECT_THAT(arbol.a_la_vista(),
              ElementsAre("hidraw0", "hidraw1", "input/event20", "input/event5", "input/js1"));
  EXPECT_THAT(escondidos(), ElementsAre("n13_0", "n13_88", "n13_89", "n245_3"));
  struct stat st {};
  ASSERT_EQ(::stat(nodos().carpeta_oculta().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);  // out of reach of everyone but root
  ASSERT_EQ(::stat(nodos().registro().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // root's only, as the lock and their folder
  ASSERT_EQ(::stat(nodos().registro().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((nodos().registro().parent_path() / "cerrojo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_THAT(nodos().ocultos(), ElementsAre(ID_EDGE));

  // This process still finds what it hid; a node that never moved is where it was.
  EXPECT_EQ(nodos().ruta_oculta(arbol.raices.dev / "hidraw3"), nodos().carpeta_oculta() / "n245_3");
  EXPECT_EQ(nodos().ruta_oculta(arbol.raices.dev / "input/js0"),
            nodos().carpeta_oculta() / "n13_0");
  EXPECT_EQ(nodos().ruta_oculta(arbol.raices.dev / "hidraw1"), std::nullopt);
  EXPECT_EQ(nodos().ruta_oculta("/otra/parte/hidraw3"), std::nullopt);

  nodos().ocultar(ID_EDGE);  // again: nothing more to do
  EXPECT_EQ(escondidos().size(), 4u);

  nodos().mostrar(ID_EDGE);
  todo_devuelto();
  EXPECT_EQ(nodos().ruta_oculta(arbol.raices.dev / "hidraw3"), std::nullopt);
  nodos().mostrar(ID_EDGE);  // nothing on the record: nothing to do
  todo_devuelto();
}

TEST_F(NodosOcultosTest, ElRegistroGuardaNombresModosYDuenos) {
  nodos().ocultar(ID_EDGE);
  auto registro = Json::parse(quorrel::leer_archivo(nodos().registro()).value());
  ASSERT_EQ(registro["nodos"].size(), 4u);
  const auto& js = registro["nodos"][2];
  EXPECT_EQ(js["instancia"], ID_EDGE);
  EXPECT_EQ(js["nombre"], "input/js0");
  EXPECT_EQ(js["oculto"], "n13_0");
  EXPECT_EQ(js["modo"], "0664");
  EXPECT_EQ(js["dev"], "13:0");
  EXPECT_EQ(js["sysfs"], "devices/" + fisico.padre + "/" + fisico.nombre + "/input/input25/js0");
  if (::geteuid() == 0) {
    EXPECT_EQ(js["gid"], 105);
  }
}

// Where a process killed while moving may have stopped, and what it left. Each case starts from
// everything hidden and undoes part of it by hand.
TEST_F(NodosOcultosTest, MostrarRecuperaCualquierPasoInterrumpido) {
  const fs::path escondite = nodos().carpeta_oculta();
  const fs::path dev_raiz = arbol.raices.dev;
  auto devolver_a_mano = [&](const std::string& copia, const std::string& nombre) {
    fs::rename(escondite / copia, dev_raiz / nombre);
  };
  struct Caso {
    const char* nombre;
    std::function<void()> preparar;
  };
  const std::vector<Caso> casos = {
      {"registro escrito y nada movido aun",
       [&] {
         devolver_a_mano("n245_3", "hidraw3");
         devolver_a_mano("n13_88", "input/event24");
         devolver_a_mano("n13_0", "input/js0");
         devolver_a_mano("n13_89", "input/event25");
       }},
      {"a medio mover", [&] { devolver_a_mano("n245_3", "hidraw3"); }},
      {"copia hecha y original sin borrar",
       [&] { fs::create_hard_link(escondite / "n13_88", dev_raiz / "input/event24"); }},
      {"un nodo a medio hacer junto al original",
       [&] {
         devolver_a_mano("n245_3", "hidraw3");
         ArbolDispositivos::escribir(dev_raiz / ".hidraw3.quorrel", "");
       }},
      {"copia perdida: se rehace con lo anotado", [&] { fs::remove(escondite / "n13_0"); }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    nodos().ocultar(ID_EDGE);
    caso.preparar();
    nodos().mostrar(ID_EDGE);
    todo_devuelto();
    EXPECT_FALSE(fs::exists(dev_raiz / ".hidraw3.quorrel"));
  }

  // Hiding again after such a stop moves whatever is still in /dev.
  nodos().ocultar(ID_EDGE);
  devolver_a_mano("n13_88", "input/event24");
  nodos().ocultar(ID_EDGE);
  EXPECT_THAT(arbol.a_la_vista(),
              ElementsAre("hidraw0", "hidraw1", "input/event20", "input/event5", "input/js1"));
  nodos().mostrar(ID_EDGE);
  todo_devuelto();
}

TEST_F(NodosOcultosTest, UnMandoReenchufadoMientrasEstaEscondidoSeEscondeOtraVez) {
  nodos().ocultar(ID_EDGE);
  arbol.desenchufar(fisico);
  // The same port: the kernel gives it a new name and new nodes, js0 again among them.
  HidFalso nuevo = prueba::edge_fisico();
  nuevo.nombre = "0003:054C:0DF2.0009";
  nuevo.hidraw = {"hidraw5", 245, 5, 0660, 0, 0};
  nuevo.entradas.clear();
  nuevo.entradas["input30"] = {{"input/event26", 13, 90, 0660, 0, 105},
                               {"input/js0", 13, 0, 0664, 0, 105}};
  arbol.enchufar(nuevo);
  EXPECT_TRUE(fs::exists(arbol.raices.dev / "hidraw5"));

  nodos().ocultar(ID_EDGE, false);
  EXPECT_THAT(arbol.a_la_vista(),
              ElementsAre("hidraw0", "hidraw1", "input/event20", "input/event5", "input/js1"));
  EXPECT_THAT(escondidos(), ElementsAre("n13_0", "n13_90", "n245_5"));  // the old ones are gone
  auto registro = Json::parse(quorrel::leer_archivo(nodos().registro()).value());
  EXPECT_EQ(registro["nodos"].size(), 3u);

  nodos().mostrar(ID_EDGE);
  EXPECT_THAT(arbol.a_la_vista(),
              ElementsAre("hidraw0", "hidraw1", "hidraw5", "input/event20", "input/event26",
                          "input/event5", "input/js0", "input/js1"));
  EXPECT_THAT(escondidos(), IsEmpty());

  // Not plugged in at all: without `exigir_presente` that is no error.
  arbol.desenchufar(nuevo);
  EXPECT_NO_THROW(nodos().ocultar(ID_EDGE, false));
  EXPECT_THROW(nodos().ocultar(ID_EDGE), std::runtime_error);
}

TEST_F(NodosOcultosTest, UnMandoQueSeFueSeQuitaDelRegistroSinTocarAlQueHeredaSusNombres) {
  nodos().ocultar(ID_EDGE);
  arbol.desenchufar(fisico);
  HidFalso heredero = prueba::raton();  // a new device that got hidraw3
  heredero.padre = "pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0";
  heredero.nombre = "0003:1234:5678.000A";
  heredero.hidraw = {"hidraw3", 245, 3, 0600, 0, 0};
  heredero.entradas.clear();
  arbol.enchufar(heredero);
  auto con_heredero = dev();  // what it should be once the stale copies are gone
  std::erase_if(con_heredero, [](const FotoNodo& f) { return f.ruta.rfind(".quorrel/", 0) == 0; });

  EXPECT_NO_THROW(nodos().mostrar(ID_EDGE));
  EXPECT_EQ(dev(), con_heredero);
  EXPECT_THAT(escondidos(), IsEmpty());
  EXPECT_THAT(nodos().ocultos(), IsEmpty());
}

TEST_F(NodosOcultosTest, UnNodoQueFaltaEnDevNoImpideEsconderLosDemas) {
  fs::remove(arbol.raices.dev / "input/js0");
  nodos().ocultar(ID_EDGE);
  EXPECT_THAT(escondidos(), ElementsAre("n13_88", "n13_89", "n245_3"));
  nodos().mostrar(ID_EDGE);
  EXPECT_THAT(arbol.a_la_vista(), ::testing::Not(::testing::Contains("input/js0")));
  EXPECT_EQ(dev().size(), antes.size() - 1);
  EXPECT_THAT(escondidos(), IsEmpty());
}

TEST_F(NodosOcultosTest, LoQueNoSePuedeHacerNoTocaNada) {
  try {
    nodos().ocultar("HID/VID_054C&PID_0DF2/usb-0000:00:14.0-9/input3");
    FAIL() << "un mando que no esta no se puede esconder";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(
        e.what(),
        "no esta conectado el dispositivo HID/VID_054C&PID_0DF2/usb-0000:00:14.0-9/input3");
  }
  EXPECT_EQ(dev(), antes);

  // A record this program did not write: read as nothing, never overwritten.
  for (const std::string roto : {"{no es json", R"({"nodos": [{"instancia": "x"}]})",
                                 R"({"nodos": [{"instancia": "x", "nombre": "../../etc/passwd",
                                    "sysfs": "s", "dev": "1:1", "oculto": "n1_1", "tipo": "c",
                                    "mayor": 1, "menor": 1, "modo": "0600", "uid": 0, "gid": 0}]})"}) {
    SCOPED_TRACE(roto);
    ArbolDispositivos::escribir(nodos().registro(), roto);
    EXPECT_THAT([&] { nodos().ocultos(); }, ::testing::ThrowsMessage<std::runtime_error>(
                                                HasSubstr(nodos().registro().string())));
    EXPECT_THROW(nodos().ocultar(ID_EDGE), std::runtime_error);
    EXPECT_THROW(nodos().mostrar(ID_EDGE), std::runtime_error);
    EXPECT_EQ(quorrel::leer_archivo(nodos().registro()), roto);
    EXPECT_EQ(dev(), antes);
  }
}

// An entry that would make any other node than a controller's, anywhere else, or with other
// bits: the whole record is refused and nothing is touched.
TEST_F(NodosOcultosTest, UnRegistroManipuladoSeRechazaSinTocarNada) {
  const Json buena = {{"instancia", ID_EDGE}, {"nombre", "hidraw3"},
                      {"sysfs", "devices/" + fisico.padre + "/" + fisico.nombre + "/hidraw/hidraw3"},
                      {"dev", "245:3"}, {"oculto", "n245_3"}, {"tipo", "c"}, {"mayor", 245},
                      {"menor", 3}, {"modo", "0660"}, {"uid", 0}, {"gid", 0}};
  ArbolDispositivos::escribir(nodos().registro(), Json{{"nodos", {buena}}}.dump());
  EXPECT_THAT(nodos().ocultos(), ElementsAre(ID_EDGE));  // the shape every case starts from

  struct Caso { const char* que; Json cambios; };
  const Caso casos[] = {
      {"setuid, setgid y sticky", {{"modo", "06666"}}},
      {"bits de mas", {{"modo", "01777"}}},
      {"el numero de /dev/mem", {{"mayor", 1}, {"menor", 1}, {"dev", "1:1"}}},
      {"un numero que no es el anotado por sysfs", {{"menor", 4}}},
      {"un nodo de bloques", {{"tipo", "b"}, {"mayor", 8}, {"menor", 0}, {"dev", "8:0"}}},
      {"un nombre con '/' en la carpeta escondida", {{"oculto", "../n245_3"}}},
      {"un nombre con carpeta en la carpeta escondida", {{"oculto", "x/n245_3"}}},
      {"un nombre que sale de /dev", {{"nombre", "input/../../etc/shadow"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    Json mala = buena;
    mala.update(c.cambios);
    const std::string texto = Json{{"nodos", {mala}}}.dump();
    ArbolDispositivos::escribir(nodos().registro(), texto);
    EXPECT_THAT([&] { nodos().ocultos(); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("no es válida")));
    EXPECT_THROW(nodos().mostrar(ID_EDGE), std::runtime_error);
    EXPECT_THROW(nodos().ocultar(ID_EDGE), std::runtime_error);
    EXPECT_EQ(quorrel::leer_archivo(nodos().registro()), texto);
    EXPECT_EQ(dev(), antes);
  }
}

// A link planted where the program keeps things or where a node was: never followed, so what it
// points at keeps its mode and contents.
TEST_F(NodosOcultosTest, NingunEnlaceSeSigue) {
  const fs::path fuera = arbol.raiz / "fuera";
  ArbolDispositivos::escribir(fuera / "secreto", "no tocar");
  fs::permissions(fuera, fs::perms(0755));
  fs::permissions(fuera / "secreto", fs::perms(0644));
  const auto intacto = [&] {
    EXPECT_EQ(fs::status(fuera).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(fuera / "secreto").permissions(), fs::perms(0644));
    EXPECT_THAT(nombres(ArbolDispositivos::foto(fuera)), ElementsAre("secreto"));
  };

  // The folders of moved nodes and of the record: the link is replaced by a folder of our own.
  fs::create_directory_symlink(fuera, nodos().carpeta_oculta());
  fs::create_directory_symlink(fuera, arbol.raices.run / "quorrel");
  nodos().ocultar(ID_EDGE);
  intacto();
  EXPECT_FALSE(fs::is_symlink(nodos().carpeta_oculta()));
  EXPECT_FALSE(fs::is_symlink(nodos().registro().parent_path()));
  EXPECT_EQ(escondidos().size(), 4u);

  // A moved node swapped for a link: the link never reaches /dev; the node is made again.
  fs::remove(nodos().carpeta_oculta() / "n245_3");
  fs::create_symlink(fuera / "secreto", nodos().carpeta_oculta() / "n245_3");
  EXPECT_EQ(nodos().ruta_oculta(arbol.raices.dev / "hidraw3"), std::nullopt);
  nodos().mostrar(ID_EDGE);
  intacto();
  EXPECT_FALSE(fs::is_symlink(arbol.raices.dev / "hidraw3"));
  todo_devuelto();

  // A link at a node's name in /dev is not a node: it is neither recorded nor moved.
  fs::remove(arbol.raices.dev / "hidraw3");
  fs::create_symlink(fuera / "secreto", arbol.raices.dev / "hidraw3");
  nodos().ocultar(ID_EDGE);
  EXPECT_TRUE(fs::is_symlink(arbol.raices.dev / "hidraw3"));
  EXPECT_THAT(escondidos(), ElementsAre("n13_0", "n13_88", "n13_89"));
  nodos().mostrar(ID_EDGE);
  intacto();

  // A link in place of a folder on a node's way (dev/input): the nodes behind it stay put.
  fs::remove(arbol.raices.dev / "hidraw3");
  nodos().mostrar(ID_EDGE);
  fs::rename(arbol.raices.dev / "input", arbol.raiz / "input_real");
  fs::create_directory_symlink(arbol.raiz / "input_real", arbol.raices.dev / "input");
  nodos().ocultar(ID_EDGE);
  EXPECT_THAT(nombres(ArbolDispositivos::foto(arbol.raiz / "input_real")),
              ElementsAre("event20", "event24", "event25", "event5", "js0", "js1"));
  EXPECT_THAT(escondidos(), IsEmpty());
}

// Another holder of the lock makes a change wait 2 s at most, then give up with a clear message,
// nothing moved. (flock locks belong to an open file: a second opening in this process stands
// for another process.)
TEST_F(NodosOcultosTest, ElCerrojoTomadoSeEsperaUnTiempoAcotado) {
  nodos().mostrar(ID_EDGE);  // makes the folder and the lock
  const fs::path ruta = nodos().registro().parent_path() / "cerrojo";
  const int fd = ::open(ruta.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_THAT([&] { nodos().ocultar(ID_EDGE); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::AllOf(
                  HasSubstr("otro proceso tiene tomado el cerrojo"), HasSubstr(ruta.string()),
                  HasSubstr("no se ha tocado nada"))));
  const auto espera = std::chrono::steady_clock::now() - inicio;
  EXPECT_GE(espera, std::chrono::milliseconds(1900));
  EXPECT_LT(espera, std::chrono::seconds(30));  // bounded, however loaded the machine
  EXPECT_EQ(dev(), antes);
  ::close(fd);
  nodos().ocultar(ID_EDGE);
  EXPECT_EQ(escondidos().size(), 4u);
}

// Real character nodes (root only): the moved node keeps its number, mode and owner, and so does
// one made again from the record.
TEST(NodosReales, SeMuevenYVuelvenConSuNumeroModoYDueno) {
  if (::geteuid() != 0) GTEST_SKIP() << "making character nodes needs root; run the suite as root";
  HidFalso fisico = prueba::edge_fisico();
  fisico.entradas["input26"] = {{"input/event25", 13, 89, 0604, 1000, 1000}};
  ArbolDispositivos arbol(true);
  arbol.enchufar(prueba::edge_virtual());
  arbol.enchufar(fisico);
  const auto antes = ArbolDispositivos::foto(arbol.raices.dev);
  ASSERT_TRUE(S_ISCHR(antes.at(0).modo));
  const NodosOcultos n(arbol.raices);

  n.ocultar(ID_EDGE);
  const auto copias = ArbolDispositivos::foto(n.carpeta_oculta());
  ASSERT_EQ(copias.size(), 4u);
  for (const auto& c : copias) EXPECT_TRUE(S_ISCHR(c.modo)) << c.ruta;
  EXPECT_EQ(copias[1].rdev, ::makedev(13, 88));
  EXPECT_THAT(arbol.a_la_vista(), ElementsAre("hidraw1", "input/event20", "input/js1"));
  n.mostrar(ID_EDGE);
  EXPECT_EQ(ArbolDispositivos::foto(arbol.raices.dev), antes);

  n.ocultar(ID_EDGE);
  for (const auto& c : copias) fs::remove(n.carpeta_oculta() / c.ruta);
  n.mostrar(ID_EDGE);
  EXPECT_EQ(ArbolDispositivos::foto(arbol.raices.dev), antes);
}

}  // namespace
}  // namespace quorrel::plataforma
