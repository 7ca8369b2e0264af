// The simulated devices keep the contract of a real one: blocking reads with a time-out, a
// device error as soon as it is unplugged, dead handles after a replug, and a delivery hook
// with the time of each report.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "cadena/lector.hpp"
#include "plataforma/simulado/hid_simulado.hpp"
#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::plataforma {
namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

double segundos_desde(Reloj::time_point t) { return std::chrono::duration<double>(Reloj::now() - t).count(); }

TEST(HidSimulado, LecturaBloqueaHastaElPlazoOHastaQueLlegaAlgo) {
  HidSimulado hid;
  auto mando = hid.agregar(0x054C, 0x0DF2);
  auto disp = hid.abrir(mando->info().path);
  std::array<std::uint8_t, 64> buf{};

  auto t0 = Reloj::now();
  EXPECT_EQ(disp->leer(buf, 100).estado, EstadoLectura::plazo_vencido);
  EXPECT_GE(segundos_desde(t0), 0.095);

  std::thread empuja([&] {
    std::this_thread::sleep_for(50ms);
    mando->empujar({1, 2, 3});
  });
  t0 = Reloj::now();
  Lectura l = disp->leer(buf, 10000);
  empuja.join();
  EXPECT_LT(segundos_desde(t0), 5.0);  // woken by the report, not by the time-out
  ASSERT_EQ(l.estado, EstadoLectura::datos);
  EXPECT_EQ(l.bytes, 3u);
  EXPECT_EQ(buf[2], 3);
  // A report longer than the buffer is cut to it.
  mando->empujar(ReporteCrudo(100, 7));
  EXPECT_EQ(disp->leer(std::span(buf).first(10), 0).bytes, 10u);
}

TEST(HidSimulado, DesenchufarDespiertaLaLecturaYMataElManejador) {
  HidSimulado hid;
  auto mando = hid.agregar(0x054C, 0x0CE6, "ds");
  auto viejo = hid.abrir("ds");
  std::array<std::uint8_t, 64> buf{};
  std::thread desenchufa([&] {
    std::this_thread::sleep_for(50ms);
    mando->desenchufar();
  });
  auto t0 = Reloj::now();
  EXPECT_EQ(viejo->leer(buf, 10000).estado, EstadoLectura::error_dispositivo);
  desenchufa.join();
  EXPECT_LT(segundos_desde(t0), 5.0);
  EXPECT_TRUE(hid.enumerar().empty());
  EXPECT_THROW(hid.abrir("ds"), ErrorAperturaHid);

  mando->enchufar(PID_EDGE);
  ASSERT_EQ(hid.enumerar().size(), 1u);
  EXPECT_EQ(hid.enumerar()[0].product_id, PID_EDGE);
  mando->empujar(reporte_de_estado({}));
  EXPECT_EQ(viejo->leer(buf, 0).estado, EstadoLectura::error_dispositivo);  // stays dead
  EXPECT_FALSE(viejo->escribir(std::vector<std::uint8_t>{2}));
  auto nuevo = hid.abrir("ds");
  EXPECT_EQ(nuevo->leer(buf, 0).estado, EstadoLectura::datos);
  EXPECT_EQ(mando->aperturas(), 2u);
  viejo->cerrar();
  nuevo->cerrar();
  nuevo->cerrar();  // twice is harmless
  EXPECT_FALSE(mando->abierto());
}

TEST(HidSimulado, GeneradorAlRitmoPedidoConMarcaDeTiempo) {
  HidSimulado hid;
  auto mando = hid.agregar(0x054C, 0x0DF2);
  std::mutex m;
  std::vector<std::pair<Reloj::time_point, int>> entregas;
  mando->al_entregar([&](Reloj::time_point t, std::span<const std::uint8_t> r) {
    std::lock_guard lock(m);
    entregas.emplace_back(t, r[7]);
  });
  mando->reproducir(guion_edge(), 1000.0);
  auto disp = hid.abrir(mando->info().path);
  std::array<std::uint8_t, 64> buf{};
  auto t0 = Reloj::now();
  int leidos = 0;
  while (segundos_desde(t0) < 0.3) {
    Lectura l = disp->leer(buf, 200);
    ASSERT_EQ(l.estado, EstadoLectura::datos);
    parse_report(std::span(buf).first(l.bytes));  // every scripted report is a valid one
    ++leidos;
  }
  double tardo = segundos_desde(t0);
  // Never faster than the rate (allowing the slot due at the start); a slow machine gives fewer.
  EXPECT_LE(leidos, static_cast<int>(tardo * 1000.0) + 2);
  EXPECT_GE(leidos, 10);
  std::lock_guard lock(m);
  ASSERT_EQ(entregas.size(), static_cast<std::size_t>(leidos));
  EXPECT_EQ(entregas[0].second, 0);  // the script's seq is its slot number
  for (std::size_t i = 1; i < entregas.size(); ++i) {
    EXPECT_LE(entregas[i - 1].first, entregas[i].first);
    EXPECT_NE(entregas[i].second, entregas[i - 1].second);  // never the same slot twice
  }
  EXPECT_EQ(mando->ultima_entrega(), entregas.back().first);
}

TEST(HidSimulado, SilencioYEscriturasRechazadas) {
  HidSimulado hid;
  auto mando = hid.agregar(0x054C, 0x0DF2);
  auto disp = hid.abrir(mando->info().path);
  std::array<std::uint8_t, 64> buf{};
  mando->silenciar(true);
  mando->empujar({1});
  EXPECT_EQ(disp->leer(buf, 20).estado, EstadoLectura::plazo_vencido);
  mando->silenciar(false);
  EXPECT_EQ(disp->leer(buf, 20).estado, EstadoLectura::datos);

  EXPECT_TRUE(disp->escribir(std::vector<std::uint8_t>{2, 0, 4}));
  mando->rechazar_luz(true);
  EXPECT_FALSE(disp->escribir(std::vector<std::uint8_t>{2, 0, 5}));
  EXPECT_EQ(mando->escrituras(), (std::vector<ReporteCrudo>{{2, 0, 4}}));
  EXPECT_EQ(mando->escrituras_rechazadas(), 1u);

  mando->negar_apertura("Device or resource busy");
  try {
    hid.abrir(mando->info().path);
    ADD_FAILURE() << "opened";
  } catch (const ErrorAperturaHid& e) {
    EXPECT_STREQ(e.what(), "Device or resource busy");
  }
}

TEST(HidDemo, UnEdgeConElGuion) {
  auto hid = hid_demo();
  auto lista = hid->enumerar();
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0].product_id, PID_EDGE);
  // Over one 7 s cycle of the script, each kind of input shows up.
  auto guion = guion_edge();
  Botones vistos;
  double max_lx = 0, max_rx = 0, max_r2 = 0, max_l2 = 0;
  float max_giro = 0, max_x_tactil = 0;
  bool dos_dedos = false;
  for (std::uint64_t n = 0; n < 7000; ++n) {
    PadState s = parse_report(guion(n, static_cast<double>(n) / 1000.0));
    vistos = vistos | s.buttons;
    ASSERT_TRUE(s.movimiento.presente);
    ASSERT_NEAR(s.movimiento.acel_y, 0.95, 0.001);
    ASSERT_EQ(s.movimiento.marca_us, n * 1000) << "the clock runs with the script";
    ASSERT_EQ(s.bateria, (Bateria{75, false}));
    max_giro = std::max(max_giro, s.movimiento.giro_y);
    if (s.tactil[0].activo) max_x_tactil = std::max(max_x_tactil, s.tactil[0].x);
    dos_dedos = dos_dedos || (s.tactil[0].activo && s.tactil[1].activo);
    max_lx = std::max(max_lx, s.lx);
    max_rx = std::max(max_rx, s.rx);
    max_l2 = std::max(max_l2, s.l2);
    max_r2 = std::max(max_r2, s.r2);
  }
  for (Boton b : {Boton::CROSS, Boton::SQUARE, Boton::TRIANGLE, Boton::CIRCLE, Boton::FN_LEFT,
                  Boton::FN_RIGHT, Boton::L2, Boton::R2}) {
    EXPECT_TRUE(vistos.contiene(b)) << nombre_boton(b);
  }
  EXPECT_GT(max_lx, 0.7);
  EXPECT_GT(max_rx, 0.4);
  EXPECT_GT(max_l2, 0.9);
  EXPECT_GT(max_r2, 0.9);
  EXPECT_GT(max_giro, 170.0f);
  EXPECT_GT(max_x_tactil, 0.95f);
  EXPECT_TRUE(dos_dedos);
}

TEST(HidHidapi, AbrirUnCaminoInexistenteDaElTextoDelSistema) {
  auto hid = hid_hidapi();
  EXPECT_NO_THROW(hid->enumerar());
  try {
    hid->abrir("/dev/quorrel-no-existe");
    ADD_FAILURE() << "opened";
  } catch (const ErrorAperturaHid& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

}  // namespace
}  // namespace quorrel::plataforma
