#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <stdexcept>

#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "cadena/virtual_pad.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"

// Counts allocations made on this thread while `contar_asignaciones` is set.
namespace {
thread_local bool contar_asignaciones = false;
thread_local int asignaciones = 0;
}  // namespace

// Paired malloc/free throughout; GCC cannot see that through the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (contar_asignaciones) ++asignaciones;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (contar_asignaciones) ++asignaciones;
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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

TEST(ParseReport, EjesYGatillosPorElMapaDeBytes) {
  struct Caso { std::size_t byte; std::uint8_t valor; double PadState::*campo; double esperado; };
  const Caso casos[] = {
      {1, 128, &PadState::lx, 0.0},  {1, 255, &PadState::lx, 1.0},  {1, 0, &PadState::lx, -128.0 / 127.0},
      {2, 128, &PadState::ly, 0.0},  {2, 255, &PadState::ly, -1.0}, {2, 0, &PadState::ly, 128.0 / 127.0},
      {3, 255, &PadState::rx, 1.0},  {3, 0, &PadState::rx, -128.0 / 127.0},
      {4, 255, &PadState::ry, -1.0}, {4, 0, &PadState::ry, 128.0 / 127.0},
      {4, 129, &PadState::ry, -1.0 / 127.0},
      {5, 0, &PadState::l2, 0.0},    {5, 255, &PadState::l2, 1.0},  {5, 1, &PadState::l2, 1.0 / 255.0},
      {6, 0, &PadState::r2, 0.0},    {6, 255, &PadState::r2, 1.0},  {6, 51, &PadState::r2, 0.2},
  };
  for (const auto& c : casos) {
    auto r = neutro();
    r[c.byte] = c.valor;
    PadState s = parse_report(r);
    EXPECT_DOUBLE_EQ(s.*c.campo, c.esperado) << "byte " << c.byte << " = " << int(c.valor);
    // Only the field of that byte moves.
    PadState esperado;
    esperado.*c.campo = s.*c.campo;
    EXPECT_EQ(s, esperado) << "byte " << c.byte;
  }
  auto r = neutro();
  r[7] = 200;
  EXPECT_EQ(parse_report(r).seq, 200);
}

TEST(ParseReport, CadaBitDaSuBoton) {
  struct Caso { std::size_t byte; unsigned bit; std::optional<Boton> boton; };
  const Caso casos[] = {
      {8, 4, Boton::SQUARE},   {8, 5, Boton::CROSS},    {8, 6, Boton::CIRCLE},   {8, 7, Boton::TRIANGLE},
      {9, 0, Boton::L1},       {9, 1, Boton::R1},       {9, 2, Boton::L2},       {9, 3, Boton::R2},
      {9, 4, Boton::CREATE},   {9, 5, Boton::OPTIONS},  {9, 6, Boton::L3},       {9, 7, Boton::R3},
      {10, 0, Boton::PS},      {10, 1, Boton::TOUCHPAD}, {10, 2, Boton::MUTE},   {10, 3, std::nullopt},
      {10, 4, Boton::FN_LEFT}, {10, 5, Boton::FN_RIGHT}, {10, 6, std::nullopt},  {10, 7, std::nullopt},
  };
  for (const auto& c : casos) {
    auto r = neutro();
    r[c.byte] = static_cast<std::uint8_t>(r[c.byte] | (1u << c.bit));
    Botones esperado;
    if (c.boton) esperado.poner(*c.boton);
    EXPECT_EQ(parse_report(r).buttons, esperado) << "byte " << c.byte << " bit " << c.bit;
  }
  // Everything at once: all 17 bit buttons, and the unread bits add nothing.
  auto r = neutro();
  r[8] = 0xF8;
  r[9] = 0xFF;
  r[10] = 0xFF;
  EXPECT_EQ(parse_report(r).buttons.cuantos(), 17);
  EXPECT_FALSE(parse_report(r).buttons.contiene(Boton::DPAD_UP));
}

TEST(ParseReport, Cruceta) {
  using B = Boton;
  const std::vector<Botones> esperado = {
      {B::DPAD_UP}, {B::DPAD_UP, B::DPAD_RIGHT}, {B::DPAD_RIGHT}, {B::DPAD_DOWN, B::DPAD_RIGHT},
      {B::DPAD_DOWN}, {B::DPAD_DOWN, B::DPAD_LEFT}, {B::DPAD_LEFT}, {B::DPAD_UP, B::DPAD_LEFT},
      {}, {}, {}, {}, {}, {}, {}, {},  // 8 released, 9..15 outside the table
  };
  for (unsigned hat = 0; hat < 16; ++hat) {
    auto r = neutro();
    r[8] = static_cast<std::uint8_t>(hat);
    EXPECT_EQ(parse_report(r).buttons, esperado[hat]) << "hat " << hat;
    // The face bits share the byte and do not disturb the hat.
    r[8] = static_cast<std::uint8_t>(hat | 0x20);
    EXPECT_EQ(parse_report(r).buttons, esperado[hat] | Botones{B::CROSS}) << "hat " << hat;
  }
}

TEST(ParseReport, DisposicionDelDualShock4) {
  EXPECT_EQ(disposicion_de(PID_DUALSHOCK4), Disposicion::dualshock4);
  EXPECT_EQ(disposicion_de(PID_EDGE), Disposicion::dualsense);
  EXPECT_EQ(disposicion_de(PID_DUALSENSE), Disposicion::dualsense);
  ReporteCrudo r(64, 0);
  r[0] = 0x01;
  r[1] = 255;  // sticks as on the DualSense
  r[2] = 0;
  r[3] = r[4] = 128;
  r[5] = 0x20 | 0x02;      // CROSS with the hat east
  r[6] = 0x01 | 0x80;      // L1, R3
  r[7] = (5 << 2) | 0x02;  // counter 5, touchpad click; counter bits must not read as buttons
  r[8] = 255;              // L2 travel
  r[9] = 51;               // R2 travel
  PadState s = parse_report(r, Disposicion::dualshock4);
  EXPECT_EQ(s.buttons, (Botones{Boton::CROSS, Boton::DPAD_RIGHT, Boton::L1, Boton::R3, Boton::TOUCHPAD}));
  EXPECT_DOUBLE_EQ(s.lx, 1.0);
  EXPECT_DOUBLE_EQ(s.ly, 128.0 / 127.0);
  EXPECT_DOUBLE_EQ(s.l2, 1.0);
  EXPECT_DOUBLE_EQ(s.r2, 0.2);
  EXPECT_EQ(s.seq, 5);
  // A counter byte with every counter bit set adds no mute or function button.
  r[7] = 0xFC;
  EXPECT_EQ(parse_report(r, Disposicion::dualshock4).buttons,
            (Botones{Boton::CROSS, Boton::DPAD_RIGHT, Boton::L1, Boton::R3}));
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

TEST(ParseReport, NoAsignaMemoria) {
  auto r = neutro();
  r[8] = 0xF3;
  r[9] = 0xFF;
  r[10] = 0x37;
  contar_asignaciones = true;
  PadState s = parse_report(r);
  contar_asignaciones = false;
  EXPECT_EQ(asignaciones, 0);
  EXPECT_EQ(s.buttons.cuantos(), 4 + 8 + 5 + 2);
}

// The simulated device's report builder is the exact inverse of the parser, both ways.
TEST(ReporteDeEstado, InversoDelMapa) {
  std::mt19937 azar(7);
  for (int i = 0; i < 500; ++i) {
    ReporteCrudo r(64, 0);
    r[0] = 0x01;
    for (std::size_t k = 1; k <= 7; ++k) r[k] = static_cast<std::uint8_t>(azar());
    r[8] = static_cast<std::uint8_t>((azar() & 0xF0) | (azar() % 9));
    r[9] = static_cast<std::uint8_t>(azar());
    r[10] = static_cast<std::uint8_t>(azar() & 0x37);  // the bits that are read
    PadState s = parse_report(r);
    EXPECT_EQ(plataforma::reporte_de_estado(s), r) << "report " << i;
    EXPECT_EQ(parse_report(plataforma::reporte_de_estado(s)), s);
  }
  // Off-grid and out-of-range values land on the nearest raw step, clamped.
  PadState fuera;
  fuera.lx = 5.0;
  fuera.ly = 5.0;
  fuera.r2 = -1.0;
  fuera.buttons = Botones{Boton::DPAD_UP, Boton::DPAD_DOWN};
  auto r = plataforma::reporte_de_estado(fuera);
  EXPECT_EQ(r[1], 255);
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[6], 0);
  EXPECT_EQ(r[8], 0);  // up wins over down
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
    EXPECT_EQ(_cambio_relevante(base, ahora), c.relevante) << c.que;
  }
  EXPECT_TRUE(_cambio_relevante(std::nullopt, base));
  EXPECT_FALSE(_cambio_relevante(base, base));
  PadState con_boton = base;
  con_boton.buttons.poner(Boton::CROSS);
  EXPECT_TRUE(_cambio_relevante(base, con_boton));
  PadState otro_seq = base;
  otro_seq.seq = 9;  // the counter is nobody's business
  EXPECT_FALSE(_cambio_relevante(base, otro_seq));
  PadState lejos = base;
  lejos.lx = 0.05;
  EXPECT_FALSE(_cambio_relevante(base, lejos, 0.1));
  EXPECT_TRUE(_cambio_relevante(base, lejos, 0.01));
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
  auto raro = hid->agregar(SONY_VID, 0x0BA0, "raro");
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
  EXPECT_EQ(lector.nombre(), "mando Sony 0x0ba0");
  ASSERT_TRUE(lector.info());
  EXPECT_EQ(lector.info()->product_id, 0x0BA0);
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
