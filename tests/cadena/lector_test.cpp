#include <gtest/gtest.h>

#include <stdexcept>

#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "cadena/virtual_pad.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"

namespace quorrel {
namespace {

using plataforma::HidSimulado;
using plataforma::ReporteCrudo;

// A neutral report: sticks centred, hat released, nothing pressed.
ReporteCrudo neutro() {
  ReporteCrudo r(64, 0);
  r[0] = 0x01;
  r[1] = r[2] = r[3] = r[4] = 128;
  r[8] = 0x08;
  return r;
}

TEST(ParseReport, RechazaCortosYOtrosIds) {
  struct Caso { ReporteCrudo datos; std::string mensaje; };
  auto con_id = [](std::uint8_t id) { auto r = neutro(); r[0] = id; return r; };
  auto primeros = [](std::size_t n) { auto r = neutro(); r.resize(n); return r; };
  const Caso casos[] = {
      {primeros(10), "reporte demasiado corto: 10 bytes"},
      {{}, "reporte demasiado corto: 0 bytes"},
      {{0x31}, "reporte demasiado corto: 1 bytes"},  // length is checked before the id
      {con_id(0x31), "report ID inesperado: 0x31 (se esperaba 0x01)"},
      {con_id(0x00), "report ID inesperado: 0x00 (se esperaba 0x01)"},
      {con_id(0xAB), "report ID inesperado: 0xab (se esperaba 0x01)"},
  };
  for (const auto& c : casos) {
    try {
      parse_report(c.datos);
      ADD_FAILURE() << "accepted: " << c.mensaje;
    } catch (const ReporteInvalido& e) {
      EXPECT_EQ(std::string(e.what()), c.mensaje);
    }
  }
  // Exactly the 11 bytes the map needs are enough.
  EXPECT_EQ(parse_report(primeros(11)), PadState{});
}

TEST(CambioRelevante, Umbral) {
  PadState base;
  base.l2 = 0.2;
  struct Caso { const char* que; double PadState::*campo; double delta; bool relevante; };
  const Caso casos[] = {
      {"exactamente 0.004 en lx", &PadState::lx, 0.004, false},
      {"exactamente 0.004 en ry", &PadState::ry, -0.004, false},
      {"apenas mas de 0.004", &PadState::rx, 0.0040001, true},
      {"un paso de stick", &PadState::ly, 1.0 / 127.0, true},
      {"un paso de gatillo", &PadState::r2, 1.0 / 255.0, false},
      {"dos pasos de gatillo", &PadState::r2, 2.0 / 255.0, true},
      {"un paso de gatillo desde 0.2", &PadState::l2, 1.0 / 255.0, false},
      {"dos pasos de gatillo desde 0.2", &PadState::l2, 2.0 / 255.0, true},
  };
  for (const auto& c : casos) {
    PadState ahora = base;
    ahora.*c.campo += c.delta;
    EXPECT_EQ(lector_interno::_cambio_relevante(base, ahora), c.relevante) << c.que;
  }
  EXPECT_TRUE(lector_interno::_cambio_relevante(std::nullopt, base));
  EXPECT_FALSE(lector_interno::_cambio_relevante(base, base));
  PadState con_boton = base;
  con_boton.buttons.poner(Boton::CROSS);
  EXPECT_TRUE(lector_interno::_cambio_relevante(base, con_boton));
  PadState otro_seq = base;
  otro_seq.seq = 9;  // the counter is nobody's business
  EXPECT_FALSE(lector_interno::_cambio_relevante(base, otro_seq));
  PadState lejos = base;
  lejos.lx = 0.05;
  EXPECT_FALSE(lector_interno::_cambio_relevante(base, lejos, 0.1));
  EXPECT_TRUE(lector_interno::_cambio_relevante(base, lejos, 0.01));
}

class Descubrimiento : public ::testing::Test {
 protected:
  std::shared_ptr<HidSimulado> hid = std::make_shared<HidSimulado>();
  DualSenseReader lector{DualSenseReader::Opciones{.hid = hid}};
};

TEST_F(Descubrimiento, PrioridadEntreModelos) {
  hid->agregar(0x045E, 0x028E, "otro");  // not Sony
  auto ds4 = hid->agregar(SONY_VID, PID_DUALSHOCK4, "ds4");
  hid->agregar(SONY_VID, PID_VIRTUAL_VIGEM, "virtual");
  auto ds = hid->agregar(SONY_VID, PID_DUALSENSE, "ds");
  auto raro = hid->agregar(SONY_VID, 0x0CDA, "raro");
  auto edge = hid->agregar(SONY_VID, PID_EDGE, "edge");

  auto caminos = [](const std::vector<plataforma::InfoHid>& l) {
    std::vector<std::string> out;
    for (const auto& d : l) out.push_back(d.path);
    return out;
  };
  // Others of equal priority keep the enumeration order.
  EXPECT_EQ(caminos(buscar_mandos(*hid)), (std::vector<std::string>{"edge", "ds", "ds4", "raro"}));
  EXPECT_EQ(caminos(mandos_virtuales(*hid)), (std::vector<std::string>{"virtual"}));

  EXPECT_EQ(lector.open().path, "edge");
  EXPECT_EQ(lector.nombre(), "DualSense Edge");
  EXPECT_TRUE(edge->abierto());
  // Opening again replaces the handle rather than leaking it.
  edge->desenchufar();
  EXPECT_EQ(lector.open().path, "ds");
  EXPECT_EQ(lector.nombre(), "DualSense");
  ds->desenchufar();
  EXPECT_EQ(lector.open().path, "ds4");
  EXPECT_EQ(lector.nombre(), "DualShock 4");
  EXPECT_TRUE(ds4->abierto());
  ds4->desenchufar();
  EXPECT_EQ(lector.open().path, "raro");
  EXPECT_EQ(lector.nombre(), "mando Sony 0x0cda");
  ASSERT_TRUE(lector.info());
  EXPECT_EQ(lector.info()->product_id, 0x0CDA);
  lector.close();
  EXPECT_FALSE(raro->abierto());
  EXPECT_FALSE(lector.info());
  EXPECT_EQ(lector.nombre(), "sin mando");
}

TEST(SinBackend, LaCadenaNoSeConstruyeSinLoQueUsa) {
  // No process-wide device to fall back on: each piece is given its own or refuses at once.
  EXPECT_THROW(DualSenseReader{}, std::invalid_argument);
  EXPECT_THROW(VirtualPad{nullptr}, std::invalid_argument);
  Passthrough::Opciones o;
  o.hid = std::make_shared<plataforma::HidSimulado>();
  EXPECT_THROW(Passthrough{o}, std::invalid_argument);
  o.hid = nullptr;
  o.bus = std::make_shared<plataforma::BusDs4Simulado>();
  EXPECT_THROW(Passthrough{o}, std::invalid_argument);
}

TEST_F(Descubrimiento, MensajesDeFallo) {
  auto mensaje = [&] {
    try {
      lector.open();
    } catch (const PadNoEncontrado& e) {
      return std::string(e.what());
    }
    return std::string("(abrio)");
  };
  EXPECT_EQ(mensaje(), "no hay ningun mando Sony conectado");
  hid->agregar(0x045E, 0x028E);
  EXPECT_EQ(mensaje(), "no hay ningun mando Sony conectado");
  auto virtual_ = hid->agregar(SONY_VID, PID_VIRTUAL_VIGEM, "virtual");
  EXPECT_EQ(mensaje(),
            "no hay ningun mando fisico conectado, pero si hay un mando virtual publicado: probablemente "
            "quedo una sesion colgada. Cierrala (o reinicia) y comprueba el cable del mando.");
  EXPECT_FALSE(virtual_->abierto());  // never opened, not even tried
  EXPECT_EQ(virtual_->aperturas(), 0u);

  auto edge = hid->agregar(SONY_VID, PID_EDGE, "edge");
  edge->negar_apertura("Permission denied");
  EXPECT_EQ(mensaje(), "no se pudo abrir el mando 0x0df2: Permission denied. Puede que Steam u otro "
                       "programa lo tenga cogido.");
  EXPECT_FALSE(lector.info());
  EXPECT_EQ(lector.nombre(), "sin mando");
  EXPECT_THROW(lector.start(), PadNoEncontrado);  // start opens first, and says why it cannot
  edge->negar_apertura(std::nullopt);
  EXPECT_EQ(mensaje(), "(abrio)");
}

TEST_F(Descubrimiento, UsoConAmbitoAbreYCierraSinTragarseErrores) {
  auto edge = hid->agregar(SONY_VID, PID_EDGE, "edge");
  try {
    LectorAbierto uso(lector);
    EXPECT_TRUE(edge->abierto());
    EXPECT_EQ(uso.lector().nombre(), "DualSense Edge");
    throw std::logic_error("del cuerpo");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "del cuerpo");
  }
  EXPECT_FALSE(edge->abierto());
  EXPECT_FALSE(lector.info());
  edge->desenchufar();
  EXPECT_THROW(LectorAbierto{lector}, PadNoEncontrado);
}

TEST(Lector, ValoresIniciales) {
  DualSenseReader lector({.hid = std::make_shared<HidSimulado>()});
  EXPECT_EQ(lector.state(), PadState{});
  EXPECT_EQ(lector.stats(), EstadisticasLector{});
  EXPECT_EQ(lector.stats().a_json().dump(), R"({"reportes":0,"errores":0})");
  EXPECT_FALSE(lector.luz());
  EXPECT_EQ(lector.luz_fallos(), 0);
  EXPECT_FALSE(lector.esperar_reporte(0.01));
  lector.stop();   // nothing running: harmless
  lector.close();  // nothing open: harmless
  EXPECT_EQ(nombre_producto(PID_VIRTUAL_VIGEM), "mando Sony 0x05c4");
}

}  // namespace
}  // namespace quorrel
