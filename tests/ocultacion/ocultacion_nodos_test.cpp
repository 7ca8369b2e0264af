// The hiding seam on Linux's device nodes, on a fake device tree: what the flows of the panel
// and the leftover check ask of it, with and without rights.

#include "ocultacion/cliente_hidhide.hpp"
#include "ocultacion/ocultacion_nodos.hpp"
#include "plataforma/linux/plataforma_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../apoyo/arbol_dispositivos.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using prueba::ArbolDispositivos;
using prueba::HidFalso;
using prueba::ID_EDGE;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint16_t VID_SONY = 0x054C;
constexpr std::uint16_t PID_DEL_EDGE = 0x0DF2;

class OcultacionNodosTest : public ::testing::Test {
 protected:
  OcultacionNodosTest() : arbol(false, prueba::carpeta_en_memoria()) {
    arbol.enchufar(prueba::edge_virtual());
    arbol.enchufar(fisico);
    arbol.enchufar(prueba::raton());
    antes = ArbolDispositivos::foto(arbol.raices.dev);
  }

  OcultacionNodos backend() {
    OpcionesNodos o;
    o.nodos = std::make_shared<plataforma::NodosOcultos>(arbol.raices);
    o.es_administrador = [this] { return admin; };
    return OcultacionNodos(o);
  }
  std::vector<std::string> en_dev() const { return arbol.a_la_vista(); }

  ArbolDispositivos arbol;
  HidFalso fisico = prueba::edge_fisico();
  std::vector<prueba::FotoNodo> antes;
  bool admin = true;
};

TEST_F(OcultacionNodosTest, BuscarMandoDaElEdgeFisicoNuncaElVirtualNiOtraCosa) {
  auto mando = backend().buscar_mando(VID_SONY, PID_DEL_EDGE);
  ASSERT_TRUE(mando.has_value());
  EXPECT_EQ((*mando)["deviceInstancePath"], ID_EDGE);
  EXPECT_EQ((*mando)["present"], true);
  EXPECT_EQ((*mando)["friendlyName"], fisico.hid_name);
  EXPECT_EQ((*mando)["sysfs"], (arbol.carpeta(fisico)).string());
  EXPECT_EQ((*mando)["nodos"].size(), 4u);
  EXPECT_EQ((*mando)["nodos"][0], (arbol.raices.dev / "hidraw3").string());
  EXPECT_EQ((*mando)["oculto"], false);

  EXPECT_EQ(backend().dispositivos_de_juego().size(), 1u);  // neither the virtual one nor the mouse
  EXPECT_EQ(backend().buscar_mando(0x1234, 0x5678), std::nullopt);

  arbol.desenchufar(fisico);
  EXPECT_EQ(backend().buscar_mando(VID_SONY, PID_DEL_EDGE), std::nullopt);
}

TEST_F(OcultacionNodosTest, SinDerechosNingunCambioTocaNadaYLasConsultasSiguen) {
  admin = false;
  auto b = backend();
  const std::vector<std::function<void()>> cambios = {
      [&] { b.ocultar_dispositivo(ID_EDGE); },
      [&] { b.mostrar_dispositivo(ID_EDGE); },
      [&] { b.activar_ocultacion(true); },
      [&] { b.activar_ocultacion(false); },
      [&] { b.autorizar_app("/usr/bin/quorrel"); },
      [&] { b.desautorizar_app("/usr/bin/quorrel"); },
      [&] { b.renovar(ID_EDGE); },
      [&] { (void)b.mando_oculto(ID_EDGE); },
  };
  for (std::size_t i = 0; i < cambios.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      cambios[i]();
      ADD_FAILURE() << "sin derechos no se cambia nada";
    } catch (const HidHideSinPermisos& e) {
      EXPECT_STREQ(e.what(), SIN_PERMISOS_NODOS);
      EXPECT_EQ(e.code(), std::errc::operation_not_permitted);
    }
  }
  EXPECT_EQ(ArbolDispositivos::foto(arbol.raices.dev), antes);
  EXPECT_FALSE(fs::exists(arbol.raices.run / "quorrel"));
  EXPECT_FALSE(b.es_administrador());
  EXPECT_TRUE(b.buscar_mando(VID_SONY, PID_DEL_EDGE).has_value());
  EXPECT_THAT(b.dispositivos_ocultos(), IsEmpty());

  // A check that throws counts as no rights.
  OpcionesNodos o;
  o.nodos = std::make_shared<plataforma::NodosOcultos>(arbol.raices);
  o.es_administrador = []() -> bool { throw std::runtime_error("sin /proc"); };
  EXPECT_FALSE(OcultacionNodos(o).es_administrador());
}

// The panel's switch-on and switch-off, with a re-plug in between.
TEST_F(OcultacionNodosTest, ElAmbitoEscondeLoReenchufadoYAlSalirLoDevuelveTodo) {
  std::optional<MandoOculto> ambito;
  ambito.emplace(backend().mando_oculto(ID_EDGE, "/usr/bin/quorrel"));
  EXPECT_FALSE(ambito->ya_estaba_oculto());
  EXPECT_FALSE(ambito->ya_estaba_activa());
  EXPECT_THAT(en_dev(),
              ElementsAre("hidraw0", "hidraw1", "input/event20", "input/event5", "input/js1"));
  EXPECT_TRUE(backend().ocultacion_activa());
  EXPECT_THAT(backend().dispositivos_ocultos(), ElementsAre(ID_EDGE));
  EXPECT_THAT(backend().aplicaciones_autorizadas(), IsEmpty());  // no allow list to keep here
  EXPECT_EQ((*backend().buscar_mando(VID_SONY, PID_DEL_EDGE))["oculto"], true);

  // Unplugged and back in the same port, with new nodes: the reader reopens it.
  arbol.desenchufar(fisico);
  HidFalso nuevo = prueba::edge_fisico();
  nuevo.nombre = "0003:054C:0DF2.000B";
  nuevo.hidraw = {"hidraw4", 245, 4};
  nuevo.entradas.clear();
  nuevo.entradas["input40"] = {{"input/event30", 13, 94}, {"input/js0", 13, 0, 0664, 0, 105}};
  arbol.enchufar(nuevo);
  EXPECT_THAT(en_dev(), ::testing::Contains("hidraw4"));
  ambito->renovar();
  EXPECT_THAT(en_dev(),
              ElementsAre("hidraw0", "hidraw1", "input/event20", "input/event5", "input/js1"));

  ambito->salir();
  EXPECT_THAT(en_dev(), ElementsAre("hidraw0", "hidraw1", "hidraw4", "input/event20",
                                    "input/event30", "input/event5", "input/js0", "input/js1"));
  EXPECT_FALSE(backend().ocultacion_activa());
  ambito->renovar();  // once left, nothing more
  EXPECT_THAT(en_dev(), ::testing::Contains("hidraw4"));
}

// A run that died with the controller hidden, and the start-up check of the next one: every
// hidden Edge is given back.
TEST_F(OcultacionNodosTest, LosRestosDeUnaSesionMuertaSeDevuelven) {
  backend().ocultar_dispositivo(ID_EDGE);  // as a killed run leaves it: no scope ever left
  auto b = backend();
  std::vector<std::string> restos;
  for (const auto& ruta : b.dispositivos_ocultos()) {
    if (ruta.find("PID_0DF2") != std::string::npos) restos.push_back(ruta);
  }
  ASSERT_THAT(restos, ElementsAre(ID_EDGE));
  for (const auto& r : restos) b.mostrar_dispositivo(r);
  EXPECT_EQ(ArbolDispositivos::foto(arbol.raices.dev), antes);
  EXPECT_THAT(b.dispositivos_ocultos(), IsEmpty());
}

TEST(OcultacionDePlataforma, ConNodosLosMueveYSinEllosUsaElCliente) {
  plataforma::Plataforma p = plataforma::plataforma_linux();
  auto b = ocultacion_de_plataforma(p);
  EXPECT_NE(dynamic_cast<OcultacionNodos*>(b.get()), nullptr);
  EXPECT_NE(dynamic_cast<OcultacionNodos*>(b->copia().get()), nullptr);
  // A platform that hides otherwise: the hiding tool's client, asking the record for the rights.
  p.nodos = nullptr;
  auto cliente = ocultacion_de_plataforma(p);
  ASSERT_NE(dynamic_cast<HidHide*>(cliente.get()), nullptr);
  EXPECT_EQ(cliente->es_administrador(), p.sistema->es_administrador());
}

}  // namespace
}  // namespace quorrel
