#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "cadena/lector.hpp"
#include "cadena/virtual_pad.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#ifndef _WIN32
#include "plataforma/linux/bus_ds4_uhid.hpp"
#endif

namespace quorrel {
namespace {

using plataforma::BotonDs4;
using plataforma::BusDs4Simulado;
using plataforma::CrucetaDs4;
using plataforma::EspecialDs4;
using plataforma::ReporteDs4;

TEST(ConversionBytes, EjesYGatillos) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Caso {
    double v;
    int byte;
  };
  for (const Caso& c : std::vector<Caso>{
           {1.0, 255}, {-1.0, 1}, {-128.0 / 127.0, 0}, {-1.5, 0}, {0.0, 128}, {-0.5, 64},
           {0.5, 192}, {2.0, 255}, {nan, 128},
       }) {
    EXPECT_EQ(virtual_pad_interno::_a_byte_eje(c.v), c.byte) << "eje " << c.v;
  }
  for (const Caso& c : std::vector<Caso>{
           {0.5, 128}, {1.0, 255}, {0.0, 0}, {-0.1, 0}, {1.2, 255}, {nan, 0},
       }) {
    EXPECT_EQ(virtual_pad_interno::_a_byte_gatillo(c.v), c.byte) << "gatillo " << c.v;
  }
}

class VirtualPadTest : public ::testing::Test {
 protected:
  std::shared_ptr<BusDs4Simulado> bus = std::make_shared<BusDs4Simulado>();
  VirtualPad pad{bus};

  ReporteDs4 aplicar(const PadState& s) {
    pad.apply(s);
    return pad.report();
  }
};

// A raw byte read by the controller input and applied unchanged comes out identical.
TEST_F(VirtualPadTest, CadaByteCrudoSobreviveEnLosSeisEjes) {
  pad.connect();
  for (int b = 0; b < 256; ++b) {
    std::vector<std::uint8_t> crudo(USB_REPORT_LEN, 0);
    crudo[0] = USB_REPORT_ID;
    for (std::size_t i = 1; i <= 6; ++i) crudo[i] = static_cast<std::uint8_t>(b);
    crudo[8] = 0x08;  // d-pad released
    const ReporteDs4 r = aplicar(parse_report(crudo));
    ASSERT_EQ(r.bThumbLX, b);
    ASSERT_EQ(r.bThumbLY, b);
    ASSERT_EQ(r.bThumbRX, b);
    ASSERT_EQ(r.bThumbRY, b);
    ASSERT_EQ(r.bTriggerL, b);
    ASSERT_EQ(r.bTriggerR, b);
  }
}

TEST_F(VirtualPadTest, LosEjesYSeInviertenHaciaElReporte) {
  pad.connect();
  PadState s;
  s.ly = 1.0;
  s.ry = -1.0;
  const ReporteDs4 r = aplicar(s);
  EXPECT_EQ(r.bThumbLY, 1);
  EXPECT_EQ(r.bThumbRY, 255);
  EXPECT_EQ(r.bThumbLX, 128);
}

TEST_F(VirtualPadTest, CadaBotonDaSuFlagYNadaMas) {
  pad.connect();
  for (const auto& [boton, flag] : ACTION_TO_DS4) {
    PadState s;
    s.buttons = Botones{boton};
    const ReporteDs4 r = aplicar(s);
    EXPECT_EQ(r.botones, static_cast<std::uint16_t>(flag)) << nombre_boton(boton);
    EXPECT_EQ(r.especiales, 0);
  }
  for (const auto& [boton, especial] : ACTION_TO_DS4_SPECIAL) {
    PadState s;
    s.buttons = Botones{boton};
    const ReporteDs4 r = aplicar(s);
    EXPECT_EQ(r.especiales, static_cast<std::uint8_t>(especial)) << nombre_boton(boton);
    EXPECT_EQ(r.botones, 0);
  }
  EXPECT_EQ(ACTION_TO_DS4.size() + ACTION_TO_DS4_SPECIAL.size() + SIN_EQUIVALENTE.cuantos() + 4,
            NUM_BOTONES);
}

TEST_F(VirtualPadTest, GatilloDigitalYAnalogicoSonIndependientes) {
  pad.connect();
  PadState solo_flag;
  solo_flag.buttons = Botones{Boton::R2};
  ReporteDs4 r = aplicar(solo_flag);
  EXPECT_TRUE(r.tiene(BotonDs4::DS4_BUTTON_TRIGGER_RIGHT));
  EXPECT_EQ(r.bTriggerR, 0);

  PadState solo_recorrido;
  solo_recorrido.l2 = 1.0;
  r = aplicar(solo_recorrido);
  EXPECT_FALSE(r.tiene(BotonDs4::DS4_BUTTON_TRIGGER_LEFT));
  EXPECT_EQ(r.bTriggerL, 255);
}

TEST(DireccionCruceta, TodasLasCombinaciones) {
  using C = CrucetaDs4;
  // Indexed by up, down, left, right as bits 3..0.
  const C esperado[16] = {
      C::DS4_BUTTON_DPAD_NONE,      C::DS4_BUTTON_DPAD_EAST,      C::DS4_BUTTON_DPAD_WEST,
      C::DS4_BUTTON_DPAD_NONE,      C::DS4_BUTTON_DPAD_SOUTH,     C::DS4_BUTTON_DPAD_SOUTHEAST,
      C::DS4_BUTTON_DPAD_SOUTHWEST, C::DS4_BUTTON_DPAD_NONE,      C::DS4_BUTTON_DPAD_NORTH,
      C::DS4_BUTTON_DPAD_NORTHEAST, C::DS4_BUTTON_DPAD_NORTHWEST, C::DS4_BUTTON_DPAD_NONE,
      C::DS4_BUTTON_DPAD_NONE,      C::DS4_BUTTON_DPAD_NONE,      C::DS4_BUTTON_DPAD_NONE,
      C::DS4_BUTTON_DPAD_NONE,
  };
  for (unsigned k = 0; k < 16; ++k) {
    Botones b;
    if (k & 8) b.poner(Boton::DPAD_UP);
    if (k & 4) b.poner(Boton::DPAD_DOWN);
    if (k & 2) b.poner(Boton::DPAD_LEFT);
    if (k & 1) b.poner(Boton::DPAD_RIGHT);
    EXPECT_EQ(direccion_cruceta(b), esperado[k]) << "combinacion " << k;
    EXPECT_EQ(direccion_cruceta(k & 8, k & 4, k & 2, k & 1), esperado[k]);
  }
}

TEST_F(VirtualPadTest, LaCrucetaNoPulsaBotonesYLosSinEquivalenteNoLleganAlJuego) {
  pad.connect();
  PadState base;
  base.lx = 0.3;
  base.r2 = 0.7;
  base.buttons = Botones{Boton::CROSS, Boton::PS, Boton::DPAD_UP, Boton::DPAD_RIGHT};
  const ReporteDs4 sin = aplicar(base);
  EXPECT_EQ(sin.cruceta, CrucetaDs4::DS4_BUTTON_DPAD_NORTHEAST);
  EXPECT_EQ(sin.botones, static_cast<std::uint16_t>(BotonDs4::DS4_BUTTON_CROSS));
  for (Boton extra : {Boton::MUTE, Boton::FN_LEFT, Boton::FN_RIGHT}) {
    PadState con = base;
    con.buttons.poner(extra);
    EXPECT_EQ(aplicar(con), sin) << nombre_boton(extra);
  }
}

TEST_F(VirtualPadTest, CadaApplyEmpiezaDeUnReporteNeutro) {
  pad.connect();
  PadState lleno;
  lleno.buttons = Botones{Boton::SQUARE, Boton::TOUCHPAD, Boton::DPAD_DOWN};
  lleno.rx = 1.0;
  aplicar(lleno);
  EXPECT_EQ(aplicar(PadState{}), ReporteDs4{});
  EXPECT_EQ(bus->enviados(), 2u);
  EXPECT_EQ(bus->ultimo(), ReporteDs4{});
}

TEST_F(VirtualPadTest, ConectarYDesconectarSonIdempotentes) {
  EXPECT_FALSE(pad.connected());
  pad.connect();
  pad.connect();
  EXPECT_TRUE(pad.connected());
  EXPECT_EQ(bus->creados(), 1);

  PadState pulsado;
  pulsado.buttons = Botones{Boton::R2};
  pulsado.r2 = 1.0;
  pad.apply(pulsado);
  pad.disconnect();
  // Two neutral reports go out before the controller is unplugged.
  EXPECT_EQ(bus->enviados(), 3u);
  EXPECT_EQ(bus->ultimo(), ReporteDs4{});
  EXPECT_FALSE(pad.connected());
  EXPECT_FALSE(bus->conectado());
  pad.disconnect();
  EXPECT_EQ(bus->soltados(), 1);
  EXPECT_EQ(bus->enviados(), 3u);
}

TEST_F(VirtualPadTest, DesconectadoFallaConSuMensaje) {
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0) pad.apply(PadState{});
      else (void)pad.report();
      ADD_FAILURE() << "no fallo";
    } catch (const ViGEmNoDisponible& e) {
      EXPECT_STREQ(e.what(), "el mando virtual no esta conectado");
    }
  }
  EXPECT_EQ(bus->enviados(), 0u);
}

TEST_F(VirtualPadTest, FalloDeCreacionDaElMensajeYSigueDesconectado) {
  bus->fallar_creacion("el bus no responde");
  try {
    pad.connect();
    FAIL() << "no fallo";
  } catch (const ViGEmNoDisponible& e) {
    EXPECT_STREQ(e.what(),
                 "no se pudo crear el mando virtual: el bus no responde. Comprueba que ViGEmBus "
                 "este instalado.");
  }
  EXPECT_FALSE(pad.connected());
  bus->fallar_creacion(std::nullopt);
  pad.connect();
  EXPECT_TRUE(pad.connected());
}

#ifndef _WIN32  // the uhid backend
TEST(VirtualPadUhid, SinDevUhidElMensajeLlevaElErrorDelSistema) {
  auto bus = std::make_shared<plataforma::BusDs4Uhid>([] {
    errno = ENOENT;
    return -1;
  });
  VirtualPad pad(bus);
  try {
    pad.connect();
    FAIL() << "no fallo";
  } catch (const ViGEmNoDisponible& e) {
    EXPECT_STREQ(e.what(),
                 "no se pudo crear el mando virtual: /dev/uhid: No such file or directory. "
                 "Comprueba que ViGEmBus este instalado.");
  }
  EXPECT_FALSE(pad.connected());
}
#endif

TEST_F(VirtualPadTest, UnEnvioFallidoAlDesconectarDesenchufaIgual) {
  pad.connect();
  bus->fallar_envios("cable roto");
  EXPECT_THROW(pad.disconnect(), std::runtime_error);
  EXPECT_FALSE(pad.connected());
  EXPECT_FALSE(bus->conectado());
}

TEST_F(VirtualPadTest, UsoConAmbitoConectaYDesconectaSinTragarseErrores) {
  {
    PadConectado uso(pad);
    EXPECT_TRUE(pad.connected());
  }
  EXPECT_FALSE(pad.connected());
  EXPECT_THROW(
      {
        PadConectado uso(pad);
        throw std::logic_error("desde dentro");
      },
      std::logic_error);
  EXPECT_FALSE(pad.connected());
  EXPECT_EQ(bus->creados(), 2);
  EXPECT_EQ(bus->soltados(), 2);
}

}  // namespace
}  // namespace quorrel
