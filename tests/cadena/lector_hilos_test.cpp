// The reader thread against simulated devices. Time bounds are loose on purpose: a loaded
// 2-core machine may run the reader late, never early.

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "apoyo/cpu_proceso.hpp"
#include "cadena/lector.hpp"
#include "mando/sony_dualsense.hpp"
#include "plataforma/simulado/hid_simulado.hpp"

namespace quorrel {
namespace {

using namespace std::chrono_literals;
using plataforma::HidSimulado;
using plataforma::MandoSimulado;
using plataforma::ReporteCrudo;
using Reloj = std::chrono::steady_clock;

double segundos_desde(Reloj::time_point t) { return std::chrono::duration<double>(Reloj::now() - t).count(); }

template <class P>
bool esperar_hasta(P pred, std::chrono::duration<double> plazo = 5s) {
  const auto fin = Reloj::now() + plazo;
  while (Reloj::now() < fin) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

ReporteCrudo reporte(double lx = 0.0, Botones b = {}, int r2_crudo = 0) {
  PadState s;
  s.lx = lx;
  s.buttons = b;
  auto r = plataforma::reporte_de_estado(s);
  r[6] = static_cast<std::uint8_t>(r2_crudo);
  return r;
}

// What the callbacks saw, for the test thread to wait on.
struct Registro {
  std::mutex m;
  std::condition_variable cv;
  int perdidas = 0;
  int encontradas = 0;
  std::vector<PadState> estados;
  std::vector<std::thread::id> hilos;
  // Each open: the product opened, on which thread, and how many finds were told before it.
  struct Apertura {
    std::uint16_t producto;
    std::thread::id hilo;
    int encontradas_antes;
  };
  std::vector<Apertura> aperturas;
  std::string nombre_hilo;
  bool neutro_al_perder = false;
  Reloj::time_point hora_perdida{};
  Reloj::time_point hora_encontrada{};

  template <class P>
  bool esperar(P pred, std::chrono::duration<double> plazo = 5s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, plazo, [&] { return pred(*this); });
  }
};

class LectorHilos : public ::testing::Test {
 protected:
  std::shared_ptr<HidSimulado> hid = std::make_shared<HidSimulado>();
  std::shared_ptr<MandoSimulado> edge = hid->agregar(SONY_VID, PID_EDGE, "edge");
  std::shared_ptr<Registro> reg = std::make_shared<Registro>();
  std::unique_ptr<DualSenseReader> lector;

  void crear(bool con_estado = true) {
    auto r = reg;
    DualSenseReader::Opciones o;
    if (con_estado) {
      o.on_state = [r](const PadState& s) {
        std::lock_guard lock(r->m);
        r->estados.push_back(s);
        r->hilos.push_back(std::this_thread::get_id());
        char nombre[32] = {};
        ::pthread_getname_np(::pthread_self(), nombre, sizeof nombre);
        r->nombre_hilo = nombre;
        r->cv.notify_all();
      };
    }
    o.on_lost = [r, this] {
      bool neutro = lector->state() == PadState{};  // published before the callback runs
      std::lock_guard lock(r->m);
      ++r->perdidas;
      r->neutro_al_perder = neutro;
      r->hora_perdida = Reloj::now();
      r->hilos.push_back(std::this_thread::get_id());
      r->cv.notify_all();
    };
    o.on_found = [r] {
      std::lock_guard lock(r->m);
      ++r->encontradas;
      r->hora_encontrada = Reloj::now();
      r->hilos.push_back(std::this_thread::get_id());
      r->cv.notify_all();
    };
    o.on_opened = [r](const plataforma::InfoHid& info) {
      std::lock_guard lock(r->m);
      r->aperturas.push_back({info.product_id, std::this_thread::get_id(), r->encontradas});
    };
    o.hid = hid;
    lector = std::make_unique<DualSenseReader>(std::move(o));
  }

  // Pushes the reports and waits until the reader has finished with all of them.
  void entregar(std::initializer_list<ReporteCrudo> reportes) {
    for (const auto& r : reportes) edge->empujar(r);
    ASSERT_TRUE(edge->esperar_en_reposo(5.0));
  }

  void TearDown() override {
    if (lector) lector->close();
  }
};

TEST_F(LectorHilos, PublicaCuentaYDescartaReportes) {
  crear();
  lector->start();
  EXPECT_EQ(lector->state(), PadState{});
  edge->empujar(reporte(0.5, {Boton::CROSS}));
  ASSERT_TRUE(lector->esperar_reporte(5.0));
  EXPECT_DOUBLE_EQ(lector->state().lx, 64.0 / 127.0);
  EXPECT_TRUE(lector->state().pressed("CROSS"));

  // A consumer that missed reports sees one pending event at once, and only one.
  entregar({reporte(0.1), reporte(0.2), reporte(0.5, {Boton::CROSS})});
  EXPECT_TRUE(lector->esperar_reporte(0.0));
  EXPECT_FALSE(lector->esperar_reporte(0.05));

  ReporteCrudo corto = reporte(0.9);
  corto.resize(10);
  ReporteCrudo otro_id = reporte(-1.0);
  otro_id[0] = 0x31;
  entregar({corto, otro_id});
  EXPECT_EQ(lector->stats(), (EstadisticasLector{4, 2}));
  EXPECT_EQ(lector->stats().a_json().dump(), R"({"reportes":4,"errores":2})");
  EXPECT_DOUBLE_EQ(lector->state().lx, 64.0 / 127.0);  // the bad reports changed nothing
  EXPECT_FALSE(lector->esperar_reporte(0.05));          // nor woke the consumer

  {
    std::lock_guard lock(reg->m);
    EXPECT_EQ(reg->nombre_hilo, "dualsense");
  }
  // start while running is a no-op; stop then start resumes on the same handle.
  lector->start();
  lector->stop();
  lector->start();
  EXPECT_EQ(edge->aperturas(), 1u);
  edge->empujar(reporte(0.0, {Boton::SQUARE}));
  ASSERT_TRUE(reg->esperar([](Registro& r) { return !r.estados.empty() && r.estados.back().pressed(Boton::SQUARE); }));
}

TEST_F(LectorHilos, OnStateSoloConCambioRelevanteYSumaLaDeriva) {
  crear();
  lector->start();
  // The right trigger creeps up one raw step per report: each step alone is below the threshold,
  // but the difference to the last reported state adds up.
  for (int paso = 0; paso <= 6; ++paso) edge->empujar(reporte(0.0, {}, paso));
  edge->empujar(reporte(0.0, {Boton::L1}, 6));
  edge->empujar(reporte(0.0, {Boton::L1}, 6));  // identical: nothing new
  ASSERT_TRUE(reg->esperar([](Registro& r) { return r.estados.size() >= 5; }));
  ASSERT_TRUE(edge->esperar_entregados(9, 5.0));
  lector->stop();
  std::lock_guard lock(reg->m);
  std::vector<int> r2;
  for (const auto& s : reg->estados) r2.push_back(static_cast<int>(std::lround(s.r2 * 255)));
  EXPECT_EQ(r2, (std::vector<int>{0, 2, 4, 6, 6}));
  EXPECT_TRUE(reg->estados.back().pressed(Boton::L1));
}

// A controller lost with effects still to write: the output thread sleeps until a controller is
// open again instead of turning round without ever blocking (it runs raised, and a real-time
// thread that never blocks takes a core until the system ends the process), and writes them to
// the one that comes back.
TEST_F(LectorHilos, SinMandoElHiloDeSalidaDuermeHastaLaVuelta) {
  crear();
  edge->reproducir([](std::uint64_t, double) { return reporte(0.5); }, 1000.0);
  lector->start();
  lector->pedir_luz(10, 20, 30);
  ASSERT_TRUE(edge->esperar_escrituras(1, 5.0));
  edge->desenchufar();
  ASSERT_TRUE(esperar_hasta([&] { return !lector->info().has_value(); }));
  const double antes = prueba::cpu_proceso_s();
  std::this_thread::sleep_for(400ms);
  const double cpu_s = prueba::cpu_proceso_s() - antes;
  EXPECT_LT(cpu_s, 0.2) << "the output thread spun while no controller was open";
  const std::size_t escritas = edge->escrituras().size();
  edge->enchufar();
  EXPECT_TRUE(edge->esperar_escrituras(escritas + 1, 5.0));
}

TEST_F(LectorHilos, DesenchufarYVolverAEnchufar) {
  crear();
  edge->reproducir([](std::uint64_t, double) { return reporte(0.5, {Boton::CROSS}); }, 1000.0);
  lector->start();
  ASSERT_TRUE(reg->esperar([](Registro& r) { return !r.estados.empty(); }));

  edge->desenchufar();
  ASSERT_TRUE(reg->esperar([](Registro& r) { return r.perdidas == 1; }));
  {
    std::lock_guard lock(reg->m);
    EXPECT_TRUE(reg->neutro_al_perder);
  }
  EXPECT_EQ(lector->state(), PadState{});

  // It comes back as another model; the reader finds it by discovery again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lector->nombre(), "sin mando");  // while missing
  auto enchufado = Reloj::now();
  edge->enchufar(PID_DUALSENSE);
  ASSERT_TRUE(reg->esperar([](Registro& r) { return r.encontradas == 1; }));
  double tardo;
  {
    std::lock_guard lock(reg->m);
    tardo = std::chrono::duration<double>(reg->hora_encontrada - enchufado).count();
  }
  EXPECT_LT(tardo, REINTENTO_S + 1.5);
  EXPECT_EQ(lector->nombre(), "DualSense");
  ASSERT_TRUE(reg->esperar([](Registro& r) { return r.estados.size() >= 2; }));
  EXPECT_TRUE(lector->state().pressed(Boton::CROSS));
  lector->stop();

  std::lock_guard lock(reg->m);
  EXPECT_EQ(reg->perdidas, 1);
  EXPECT_EQ(reg->encontradas, 1);
  // After the loss the first state is reported again even though it equals the one before.
  EXPECT_EQ(reg->estados.size(), 2u);
  for (auto id : reg->hilos) EXPECT_EQ(id, reg->hilos.front());
  // Told of every open with what was opened: the first on the caller's thread, the reopening on
  // the reader's own, before the find is told (hiding it again cannot wait for anyone else).
  ASSERT_EQ(reg->aperturas.size(), 2u);
  EXPECT_EQ(reg->aperturas[0].producto, PID_EDGE);
  EXPECT_EQ(reg->aperturas[0].hilo, std::this_thread::get_id());
  EXPECT_EQ(reg->aperturas[1].producto, PID_DUALSENSE);
  EXPECT_EQ(reg->aperturas[1].hilo, reg->hilos.front());
  EXPECT_EQ(reg->aperturas[1].encontradas_antes, 0);
}

TEST_F(LectorHilos, UnDualShock4SeLeeConSuDisposicion) {
  edge->desenchufar();
  auto ds4 = hid->agregar(SONY_VID, PID_DUALSHOCK4, "ds4");
  crear(false);
  lector->start();
  ReporteCrudo r(64, 0);
  r[0] = 0x01;
  r[1] = r[2] = r[3] = r[4] = 128;
  r[5] = 0x08 | 0x40;  // hat released, CIRCLE
  r[8] = 255;          // L2 travel
  ds4->empujar(r);
  ASSERT_TRUE(ds4->esperar_en_reposo(5.0));
  EXPECT_EQ(lector->nombre(), "DualShock 4");
  EXPECT_EQ(lector->state().buttons, Botones{Boton::CIRCLE});
  EXPECT_DOUBLE_EQ(lector->state().l2, 1.0);
}

TEST_F(LectorHilos, SilencioLargoCuentaComoPerdida) {
  crear();
  edge->reproducir([](std::uint64_t, double) { return reporte(0.3); }, 500.0);
  lector->start();
  ASSERT_TRUE(lector->esperar_reporte(5.0));
  auto callado = Reloj::now();
  edge->silenciar(true);
  ASSERT_TRUE(reg->esperar([](Registro& r) { return r.perdidas == 1; }, 10s));
  double tardo;
  {
    std::lock_guard lock(reg->m);
    tardo = std::chrono::duration<double>(reg->hora_perdida - callado).count();
  }
  EXPECT_GE(tardo, SILENCIO_MAX_S - 0.05);  // not before the silence limit
  EXPECT_LT(tardo, SILENCIO_MAX_S + 0.2 + 2.0);
  EXPECT_EQ(lector->state(), PadState{});
  edge->silenciar(false);
  lector->esperar_reporte(0.0);  // forget the event of the reports before the silence
  // Still plugged in: the next retry reopens it.
  ASSERT_TRUE(reg->esperar([](Registro& r) { return r.encontradas == 1; }));
  EXPECT_EQ(edge->aperturas(), 2u);
  ASSERT_TRUE(lector->esperar_reporte(5.0));
  EXPECT_DOUBLE_EQ(lector->state().lx, 38.0 / 127.0);
}

TEST_F(LectorHilos, PararDuranteUnaPerdidaNoEsperaElReintento) {
  crear();
  lector->start();
  edge->desenchufar();
  ASSERT_TRUE(reg->esperar([](Registro& r) { return r.perdidas == 1; }));
  std::this_thread::sleep_for(100ms);  // now inside the retry wait
  auto t0 = Reloj::now();
  lector->stop();
  EXPECT_LT(segundos_desde(t0), 0.8 * REINTENTO_S);
  // The thread is gone: plugging in again opens nothing.
  edge->enchufar();
  EXPECT_FALSE(edge->esperar_aperturas(2, 1.5 * REINTENTO_S));
  std::lock_guard lock(reg->m);
  EXPECT_EQ(reg->encontradas, 0);
}

// ---- lightbar ----

std::array<int, 3> rgb(const ReporteCrudo& r) { return {r.at(45), r.at(46), r.at(47)}; }

// The output reports that set the lightbar (the opening's preparation report does not).
std::vector<ReporteCrudo> de_luz(const std::vector<ReporteCrudo>& escritas) {
  std::vector<ReporteCrudo> v;
  for (const auto& w : escritas) {
    if (w.size() == DS_SALIDA_USB_LEN && w[0] == DS_SALIDA_USB_ID && (w[2] & 0x04)) v.push_back(w);
  }
  return v;
}

// The output thread writes a change at once: no input report is needed (the controller below
// sends none at all).
TEST_F(LectorHilos, LuzSeEscribeEnCuantoCambia) {
  crear(false);
  lector->pedir_luz(300, -5, 12.9);
  lector->open();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(de_luz(edge->escrituras()).empty());  // a request never touches the device by itself
  EXPECT_FALSE(lector->luz());
  lector->start();
  ASSERT_TRUE(esperar_hasta([&] { return de_luz(edge->escrituras()).size() == 1; }));
  const auto w = de_luz(edge->escrituras())[0];
  EXPECT_EQ(rgb(w), (std::array<int, 3>{255, 0, 12}));
  EXPECT_EQ(w[3], 0);  // motors stopped
  EXPECT_EQ(w[4], 0);
  EXPECT_EQ(lector->luz(), (ColorLuz{255, 0, 12}));
  EXPECT_EQ(edge->entregados(), 0u);

  // Requests in a row: the last one ends on the device; repeating it writes nothing more.
  lector->pedir_luz(1, 2, 3);
  lector->pedir_luz(4.99, 5, 6);
  ASSERT_TRUE(esperar_hasta([&] { return lector->luz() == ColorLuz{4, 5, 6}; }));
  const auto n = edge->escrituras().size();
  EXPECT_EQ(rgb(edge->escrituras().back()), (std::array<int, 3>{4, 5, 6}));
  lector->pedir_luz(4, 5, 6);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(edge->escrituras().size(), n);
  EXPECT_EQ(lector->luz_fallos(), 0);
}

TEST_F(LectorHilos, LuzRechazadaSeCuentaYSeReintenta) {
  crear(false);
  edge->rechazar_luz(true);
  lector->pedir_luz(10, 20, 30);
  lector->start();
  ASSERT_TRUE(esperar_hasta([&] { return lector->luz_fallos() >= 2; }));  // tried again by itself
  EXPECT_FALSE(lector->luz());
  entregar({reporte(0.5)});
  EXPECT_DOUBLE_EQ(lector->state().lx, 64.0 / 127.0);  // reading went on undisturbed
  edge->rechazar_luz(false);
  ASSERT_TRUE(esperar_hasta([&] { return de_luz(edge->escrituras()).size() == 1; }));
  EXPECT_EQ(rgb(de_luz(edge->escrituras())[0]), (std::array<int, 3>{10, 20, 30}));
  EXPECT_EQ(lector->luz(), (ColorLuz{10, 20, 30}));
  const auto fallos = lector->luz_fallos();
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(lector->luz_fallos(), fallos);  // written: no more attempts
  EXPECT_EQ(de_luz(edge->escrituras()).size(), 1u);
}

TEST_F(LectorHilos, LuzSeReescribeTrasReconectar) {
  crear(false);
  lector->pedir_luz(0, 128, 255);
  lector->start();
  ASSERT_TRUE(esperar_hasta([&] { return de_luz(edge->escrituras()).size() == 1; }));
  edge->desenchufar();
  ASSERT_TRUE(reg->esperar([](Registro& r) { return r.perdidas == 1; }));
  edge->enchufar();
  ASSERT_TRUE(reg->esperar([](Registro& r) { return r.encontradas == 1; }));
  // Written again to the reopened device at once, before any report of it.
  ASSERT_TRUE(esperar_hasta([&] { return de_luz(edge->escrituras()).size() == 2; }));
  EXPECT_EQ(rgb(de_luz(edge->escrituras())[1]), (std::array<int, 3>{0, 128, 255}));
  EXPECT_EQ(lector->luz(), (ColorLuz{0, 128, 255}));
}

// Rumble goes out at once, is stopped when the controller is lost (it does not shake again when
// it comes back) and when the reader closes.
TEST_F(LectorHilos, VibracionSaleEnSeguidaYSeParaAlPerderYAlCerrar) {
  crear(false);
  lector->start();
  lector->pedir_vibracion(200, 50);
  ASSERT_TRUE(esperar_hasta([&] {
    const auto w = edge->escrituras();
    return !w.empty() && w.back()[4] == 200 && w.back()[3] == 50;
  }));
  EXPECT_EQ(lector->efectos().motor_fuerte, 200);
  EXPECT_EQ(lector->efectos().motor_debil, 50);

  edge->desenchufar();
  ASSERT_TRUE(reg->esperar([](Registro& r) { return r.perdidas == 1; }));
  EXPECT_EQ(lector->efectos(), EstadoEfectos{});
  const auto antes = edge->escrituras().size();
  edge->enchufar();
  ASSERT_TRUE(reg->esperar([](Registro& r) { return r.encontradas == 1; }));
  std::this_thread::sleep_for(100ms);
  for (std::size_t i = antes; i < edge->escrituras().size(); ++i) {
    EXPECT_EQ(edge->escrituras()[i][4], 0) << "write " << i;
  }

  lector->pedir_vibracion(90, 0);
  ASSERT_TRUE(esperar_hasta([&] { return edge->escrituras().back()[4] == 90; }));
  lector->close();
  const auto w = edge->escrituras().back();
  EXPECT_EQ(w[3], 0);
  EXPECT_EQ(w[4], 0);
}

// A Bluetooth DualSense: its start-up feature reports are read (the calibration read is what
// switches it to its full report), its 0x31 reports are read through that calibration, and its
// output goes out as 0x31.
TEST_F(LectorHilos, BluetoothLeeSuCalibracionYSusReportes0x31) {
  edge->poner_bus(plataforma::BusHid::bluetooth);
  Calibracion cal;
  cal.giro[0].escala = 2.0 * Calibracion::GIRO_NOMINAL;
  const auto car = caracteristica_calibracion_dualsense(Transporte::bluetooth, cal);
  edge->responder_caracteristica(ReporteCrudo(car.begin(), car.end()));
  crear(false);
  lector->start();
  const auto pedidas = edge->caracteristicas_pedidas();
  EXPECT_NE(std::find(pedidas.begin(), pedidas.end(), DS_CALIBRACION_ID), pedidas.end());

  PadState s;
  s.lx = 0.5;
  s.movimiento.giro_x = 100.0f;
  s.movimiento.presente = true;
  const auto bt = reporte_bt_dualsense(s, cal);
  edge->empujar(ReporteCrudo(bt.begin(), bt.end()));
  ASSERT_TRUE(lector->esperar_reporte(5.0));
  EXPECT_NEAR(lector->state().lx, 0.5, 0.01);
  EXPECT_NEAR(lector->state().movimiento.giro_x, 100.0, 0.5);

  // A corrupt CRC is refused; the state stays.
  auto roto = ReporteCrudo(bt.begin(), bt.end());
  roto[1] ^= 0x40;
  entregar({roto});
  EXPECT_EQ(lector->stats().errores, 1);
  EXPECT_NEAR(lector->state().lx, 0.5, 0.01);

  lector->pedir_vibracion(10, 20);
  ASSERT_TRUE(esperar_hasta([&] {
    const auto w = edge->escrituras();
    return !w.empty() && w.back()[6] == 10 && w.back()[5] == 20;
  }));
  EXPECT_EQ(edge->escrituras().back().size(), DS_SALIDA_BT_LEN);
  EXPECT_EQ(edge->escrituras().back()[0], DS_SALIDA_BT_ID);
}

// A callback that hangs past the stop bound: stop gives up waiting, close still releases the
// device without racing the thread, and the thread ends on its own once the callback returns.
TEST_F(LectorHilos, ParadaAcotadaConUnCallbackColgado) {
  auto liberar = std::make_shared<std::promise<void>>();
  auto liberado = liberar->get_future().share();
  auto dentro = std::make_shared<std::promise<void>>();
  DualSenseReader::Opciones o;
  o.on_state = [liberado, dentro](const PadState&) {
    dentro->set_value();
    liberado.wait();
  };
  o.hid = hid;
  lector = std::make_unique<DualSenseReader>(std::move(o));
  lector->start();
  edge->empujar(reporte(0.2));
  dentro->get_future().wait();
  auto t0 = Reloj::now();
  lector->stop(0.2);
  double tardo = segundos_desde(t0);
  EXPECT_GE(tardo, 0.19);
  EXPECT_LT(tardo, 1.5);
  lector->close();
  EXPECT_FALSE(edge->abierto());
  lector.reset();  // the thread still runs and owns what it touches
  liberar->set_value();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(edge->abierto());
}

}  // namespace
}  // namespace quorrel
