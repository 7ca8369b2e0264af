// The passthrough loop on simulated devices: a scripted controller feeding the real reader, and
// a virtual bus that records. Bounds are generous: these run on loaded machines and under TSan.

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "cadena/passthrough.hpp"
#include "cadena/perf.hpp"
#include "comun/diagnostico.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"
#include "plataforma/temporizador.hpp"

namespace quorrel {
namespace {

using namespace std::chrono_literals;
using plataforma::BotonDs4;
using plataforma::BusDs4Simulado;
using plataforma::ClaseProceso;
using plataforma::HidSimulado;
using plataforma::MandoSimulado;
using plataforma::ReporteDs4;
using Reloj = std::chrono::steady_clock;

bool esperar_hasta(const std::function<bool()>& cond, double segundos = 10.0) {
  const auto limite = Reloj::now() + std::chrono::duration<double>(segundos);
  while (!cond()) {
    if (Reloj::now() > limite) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class TemporizadorContado : public plataforma::Temporizador {
 public:
  std::atomic<int> empieza{0};
  std::atomic<int> termina{0};
  bool timer_disponible() override { return true; }
  bool empezar_timer_fino() override {
    ++empieza;
    return true;
  }
  void terminar_timer_fino() override { ++termina; }
  bool prioridad_disponible() override { return true; }
  bool poner_clase(ClaseProceso c) override {
    std::lock_guard<std::mutex> lock(m);
    clases_.push_back(c);
    return true;
  }
  std::vector<ClaseProceso> clases() const {
    std::lock_guard<std::mutex> lock(m);
    return clases_;
  }

 private:
  mutable std::mutex m;
  std::vector<ClaseProceso> clases_;
};

// Send times recorded by the bus hook.
class Tiempos {
 public:
  void anotar(Reloj::time_point t) {
    std::lock_guard<std::mutex> lock(m);
    v.push_back(t);
  }
  std::vector<Reloj::time_point> copia() const {
    std::lock_guard<std::mutex> lock(m);
    return v;
  }

 private:
  mutable std::mutex m;
  std::vector<Reloj::time_point> v;
};

PadState con_botones(Botones b) {
  PadState s;
  s.buttons = b;
  s.lx = 0.5;
  return s;
}

class PassthroughTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_FALSE(timer_fino_activo()) << "a test left the fine timer held";
  }

  // A plugged-in Edge playing `estado` at `por_segundo` reports a second.
  std::shared_ptr<MandoSimulado> mando(PadState estado = con_botones(Botones{Boton::CROSS}),
                                       double por_segundo = 1000.0) {
    auto m = hid->agregar(SONY_VID, PID_EDGE);
    const auto crudo = plataforma::reporte_de_estado(estado);
    m->reproducir([crudo](std::uint64_t, double) { return crudo; }, por_segundo);
    return m;
  }

  Passthrough::Opciones opciones(int hz = 500, bool baja_latencia = true) {
    Passthrough::Opciones o;
    o.hz = hz;
    o.baja_latencia = baja_latencia;
    o.hid = hid;
    o.bus = bus;
    o.temporizador = temporizador;
    return o;
  }

  std::int64_t stat(const Passthrough& p, const char* clave) {
    return p.stats()[clave].get<std::int64_t>();
  }
  bool flag(const Passthrough& p, const char* clave) { return p.stats()[clave].get<bool>(); }

  std::shared_ptr<TemporizadorContado> temporizador = std::make_shared<TemporizadorContado>();
  std::shared_ptr<HidSimulado> hid = std::make_shared<HidSimulado>();
  std::shared_ptr<BusDs4Simulado> bus = std::make_shared<BusDs4Simulado>();
};

TEST_F(PassthroughTest, ConstruirNoAbreNadaYRechazaHzNoPositivo) {
  for (int hz : {0, -1}) {
    try {
      Passthrough p(opciones(hz));
      ADD_FAILURE() << "hz " << hz;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "hz tiene que ser positivo");
    }
  }
  auto m = mando();
  Passthrough p(opciones(500));
  EXPECT_EQ(p.hz(), 500);
  EXPECT_DOUBLE_EQ(p.periodo(), 0.002);
  EXPECT_EQ(m->aperturas(), 0u);
  EXPECT_EQ(bus->creados(), 0);
  EXPECT_FALSE(p.last_state());

  const Json s = p.stats();
  std::vector<std::string> claves;
  for (const auto& [k, v] : s.items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"enviados", "retrasos", "leidos", "pad_perdido",
                                              "pad_virtual", "timer_fino", "baja_latencia",
                                              "prioridad_alta", "prioridad"}));
  EXPECT_EQ(s.dump(),
            R"({"enviados":0,"retrasos":0,"leidos":0,"pad_perdido":false,"pad_virtual":false,)"
            R"("timer_fino":false,"baja_latencia":true,"prioridad_alta":false,"prioridad":"normal"})");
}

TEST_F(PassthroughTest, EnMarchaEnviaElEstadoTransformadoYParaLimpio) {
  auto m = mando();
  auto o = opciones(500, true);
  o.transform = [](const PadState& s) -> std::optional<PadState> {
    PadState t = s;
    t.buttons.poner(Boton::R1);
    return t;
  };
  Passthrough p(o);
  {
    PassthroughEnMarcha en_marcha(p);
    ASSERT_TRUE(esperar_hasta([&] { return bus->enviados() >= 20; }));
    EXPECT_TRUE(flag(p, "timer_fino"));
    EXPECT_TRUE(flag(p, "prioridad_alta"));
    EXPECT_TRUE(flag(p, "pad_virtual"));
    EXPECT_GT(stat(p, "leidos"), 0);
    const auto ultimo = p.last_state();
    ASSERT_TRUE(ultimo);
    EXPECT_TRUE(ultimo->pressed(Boton::CROSS));
    EXPECT_TRUE(ultimo->pressed(Boton::R1));
    const auto r = bus->ultimo();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->tiene(BotonDs4::DS4_BUTTON_CROSS));
    EXPECT_TRUE(r->tiene(BotonDs4::DS4_BUTTON_SHOULDER_RIGHT));
    EXPECT_EQ(r->bThumbLX, 192);
  }
  // Stopped: the game got neutral reports before the controller went away, the device is
  // closed, and the timer and priority were given back.
  EXPECT_FALSE(bus->conectado());
  EXPECT_EQ(bus->ultimo(), ReporteDs4{});
  EXPECT_FALSE(m->abierto());
  EXPECT_FALSE(p.last_state());
  EXPECT_EQ(temporizador->empieza.load(), 1);
  EXPECT_EQ(temporizador->termina.load(), 1);
  EXPECT_EQ(temporizador->clases(), (std::vector<ClaseProceso>{ClaseProceso::alta, ClaseProceso::normal}));
  EXPECT_FALSE(flag(p, "timer_fino"));
  EXPECT_FALSE(flag(p, "prioridad_alta"));

  const auto enviados = bus->enviados();
  p.stop();  // twice: harmless
  EXPECT_EQ(bus->enviados(), enviados);
  EXPECT_EQ(temporizador->termina.load(), 1);

  // A stopped passthrough can run again.
  p.start();
  EXPECT_TRUE(esperar_hasta([&] { return bus->enviados() >= enviados + 10; }));
  p.stop();
  EXPECT_EQ(bus->creados(), 2);
  EXPECT_EQ(bus->soltados(), 2);
}

TEST_F(PassthroughTest, ModoNormalConTransformLentaCuentaRetrasosSinRafagas) {
  mando();
  auto o = opciones(500, false);
  o.transform = [](const PadState&) -> std::optional<PadState> {
    std::this_thread::sleep_for(3ms);
    return std::nullopt;
  };
  Tiempos tiempos;
  bus->al_enviar([&](const ReporteDs4&, Reloj::time_point t) { tiempos.anotar(t); });
  Passthrough p(o);
  p.start();
  EXPECT_TRUE(esperar_hasta([&] { return bus->enviados() >= 40; }));
  p.stop();
  bus->al_enviar(nullptr);
  EXPECT_EQ(temporizador->clases(), std::vector<ClaseProceso>{}) << "no priority in normal mode";

  // Every pass ends past its deadline and counts once; the last two sends are stop's neutral ones.
  const auto t = tiempos.copia();
  const auto enviados = stat(p, "enviados");
  EXPECT_EQ(static_cast<std::int64_t>(t.size()), enviados + 2);
  EXPECT_EQ(stat(p, "retrasos"), enviados);
  // A run whose passes were mostly late does not end "sin fallos".
  const std::string n = std::to_string(enviados);
  EXPECT_EQ(resumen_parada(p), "con retrasos: " + n + " de " + n + " pasadas; enviados " + n +
                                   ", retrasos " + n + ", leidos " +
                                   std::to_string(stat(p, "leidos")));
  // Each pass waits out its own transform: there is never a catch-up burst.
  for (std::size_t i = 1; i + 2 < t.size(); ++i) {
    EXPECT_GE(t[i] - t[i - 1], 2900us) << "send " << i;
  }
}

TEST_F(PassthroughTest, TrasUnaPasadaAtascadaNoHayEnviosDeRecuperacion) {
  mando();
  auto o = opciones(500, false);
  std::atomic<int> llamadas{0};
  o.transform = [&](const PadState&) -> std::optional<PadState> {
    if (++llamadas == 20) std::this_thread::sleep_for(40ms);
    return std::nullopt;
  };
  Tiempos tiempos;
  bus->al_enviar([&](const ReporteDs4&, Reloj::time_point t) { tiempos.anotar(t); });
  Passthrough p(o);
  p.start();
  EXPECT_TRUE(esperar_hasta([&] { return llamadas.load() >= 60; }));
  p.stop();
  bus->al_enviar(nullptr);
  const auto t = tiempos.copia();
  ASSERT_GE(t.size(), 40u);
  // The stalled pass is send 20 (index 19). A schedule that caught up would now send the 20
  // missed ticks back to back; this one sends once at once and then keeps the period.
  const auto atasco = t[19];
  EXPECT_GE(atasco - t[18], 35ms);
  int en_seguida = 0;
  for (std::size_t i = 20; i < t.size(); ++i) {
    if (t[i] - atasco < 3ms) ++en_seguida;
  }
  EXPECT_LE(en_seguida, 2);
  EXPECT_GE(stat(p, "retrasos"), 1);
}

TEST_F(PassthroughTest, BajaLatenciaSigueAlMandoYSinReportesMantieneElRitmo) {
  // A 20 Hz loop with a controller sending 200 reports a second: following the reports gives
  // about ten times the sends of the fixed rate.
  auto medir = [&](bool baja_latencia, bool silencioso) {
    auto h = std::make_shared<HidSimulado>();
    auto m = h->agregar(SONY_VID, PID_EDGE);
    const auto crudo = plataforma::reporte_de_estado(PadState{});
    m->reproducir([crudo](std::uint64_t, double) { return crudo; }, 200.0);
    if (silencioso) m->silenciar(true);
    auto o = opciones(20, baja_latencia);
    o.hid = h;
    Passthrough p(o);
    p.start();
    const auto inicio = Reloj::now();
    std::this_thread::sleep_for(600ms);
    const auto enviados = stat(p, "enviados");
    const auto leidos = stat(p, "leidos");
    const double segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
    p.stop();
    // Each send either followed a report or waited out a whole period.
    EXPECT_LE(enviados, leidos + static_cast<std::int64_t>(segundos * 20) + 3);
    return enviados;
  };
  EXPECT_GE(medir(true, false), 40);
  EXPECT_LE(medir(false, false), 18);
  const auto silencio = medir(true, true);
  EXPECT_GE(silencio, 4);
  EXPECT_LE(silencio, 18);
}

// A machine that raises threads one by one: it records which threads were raised and lowered.
class TemporizadorPorHilos : public TemporizadorContado {
 public:
  std::int64_t hilo_actual() override {
    static std::atomic<std::int64_t> siguiente{100};
    thread_local const std::int64_t id = siguiente++;
    return id;
  }
  plataforma::PrioridadHilos subir_hilos(const std::vector<std::int64_t>& hilos) override {
    std::lock_guard<std::mutex> lock(mh);
    subidos.insert(subidos.end(), hilos.begin(), hilos.end());
    return {true, true, "tiempo real (RealtimeKit)"};
  }
  void bajar_hilos(const std::vector<std::int64_t>& hilos) override {
    std::lock_guard<std::mutex> lock(mh);
    bajados = hilos;
  }
  std::vector<std::int64_t> distintos_subidos() const {
    std::lock_guard<std::mutex> lock(mh);
    std::vector<std::int64_t> r = subidos;
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return r;
  }
  std::vector<std::int64_t> ultimos_bajados() const {
    std::lock_guard<std::mutex> lock(mh);
    return bajados;
  }

 private:
  mutable std::mutex mh;
  std::vector<std::int64_t> subidos, bajados;
};

// The reader's two threads (reading and output) and the loop's, and no other, are raised as they
// start; switching the low-latency mode off lowers them all; the stats say where the priority
// came from.
TEST_F(PassthroughTest, LosHilosDeLaCadenaSeSubenYSeBajanConElModo) {
  auto por_hilos = std::make_shared<TemporizadorPorHilos>();
  const std::int64_t este_hilo = por_hilos->hilo_actual();
  mando();
  auto o = opciones(500, true);
  o.temporizador = por_hilos;
  Passthrough p(o);
  EXPECT_EQ(p.stats()["prioridad"], "normal");
  p.start();
  ASSERT_TRUE(esperar_hasta([&] { return por_hilos->distintos_subidos().size() == 3; }));
  const auto hilos = por_hilos->distintos_subidos();
  EXPECT_EQ(std::count(hilos.begin(), hilos.end(), este_hilo), 0) << "the owner's thread was raised";
  EXPECT_TRUE(flag(p, "prioridad_alta"));
  EXPECT_EQ(p.stats()["prioridad"], "tiempo real (RealtimeKit)");

  p.set_baja_latencia(false);
  auto bajados = por_hilos->ultimos_bajados();
  std::sort(bajados.begin(), bajados.end());
  EXPECT_EQ(bajados, hilos);
  EXPECT_EQ(p.stats()["prioridad"], "normal");
  p.set_baja_latencia(true);
  EXPECT_EQ(p.stats()["prioridad"], "tiempo real (RealtimeKit)");
  p.stop();
  EXPECT_FALSE(flag(p, "prioridad_alta"));
  EXPECT_EQ(p.stats()["prioridad"], "normal");
}

// Low latency passes each report on the thread that read it; normal mode keeps its own loop
// thread. A switch while running moves the sends over.
TEST_F(PassthroughTest, BajaLatenciaEnviaDesdeElHiloQueLeyo) {
  mando();
  std::mutex m;
  std::vector<std::string> hilos;
  bus->al_enviar([&](const ReporteDs4&, Reloj::time_point) {
    char nombre[32] = {};
    ::pthread_getname_np(::pthread_self(), nombre, sizeof nombre);
    std::lock_guard<std::mutex> lock(m);
    hilos.emplace_back(nombre);
  });
  auto ultimos = [&](std::size_t n) {
    std::lock_guard<std::mutex> lock(m);
    return std::vector<std::string>(hilos.end() - static_cast<std::ptrdiff_t>(std::min(n, hilos.size())), hilos.end());
  };
  auto cuantos = [&] {
    std::lock_guard<std::mutex> lock(m);
    return hilos.size();
  };
  Passthrough p(opciones(500, true));
  p.start();
  ASSERT_TRUE(esperar_hasta([&] { return cuantos() >= 50; }));
  EXPECT_EQ(ultimos(40), std::vector<std::string>(40, "dualsense"));
  p.set_baja_latencia(false);
  std::this_thread::sleep_for(300ms);  // the loop notices within its pause
  const auto antes = cuantos();
  ASSERT_TRUE(esperar_hasta([&] { return cuantos() >= antes + 50; }));
  EXPECT_EQ(ultimos(40), std::vector<std::string>(40, "passthrough"));
  p.stop();
  bus->al_enviar(nullptr);
}

// A transform that hangs on the reader thread: stop is still bounded, the virtual controller
// stays with that pass (a new start is refused) and is unplugged, after a neutral report, when
// the pass returns.
TEST_F(PassthroughTest, UnaTransformColgadaEnElHiloLectorNoRetieneElParo) {
  mando();
  struct Puerta {
    std::mutex m;
    std::condition_variable cv;
    bool colgar = false;
    bool soltar = false;
    bool dentro = false;
  };
  auto c = std::make_shared<Puerta>();
  auto o = opciones(500, true);
  o.transform = [c](const PadState&) -> std::optional<PadState> {
    std::unique_lock<std::mutex> lock(c->m);
    if (c->colgar && !c->soltar) {
      c->dentro = true;
      c->cv.notify_all();
      c->cv.wait(lock, [&] { return c->soltar; });
    }
    return std::nullopt;
  };
  Passthrough p(o);
  p.start();
  ASSERT_TRUE(esperar_hasta([&] { return bus->enviados() > 5; }));
  {
    std::unique_lock<std::mutex> lock(c->m);
    c->colgar = true;
    ASSERT_TRUE(c->cv.wait_for(lock, 10s, [&] { return c->dentro; }));
  }
  const auto antes = Reloj::now();
  p.stop();
  EXPECT_LT(Reloj::now() - antes, 8s);
  EXPECT_FALSE(flag(p, "timer_fino"));
  EXPECT_TRUE(bus->conectado());
  EXPECT_THROW(p.start(), std::runtime_error);
  {
    std::lock_guard<std::mutex> lock(c->m);
    c->soltar = true;
    c->cv.notify_all();
  }
  ASSERT_TRUE(esperar_hasta([&] { return !bus->conectado(); }));
  EXPECT_EQ(bus->ultimo(), ReporteDs4{});
  ASSERT_TRUE(esperar_hasta([&] {
    try {
      p.start();
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }));
  EXPECT_TRUE(esperar_hasta([&] { return bus->conectado(); }));
  p.stop();
}

// The game's output report 0x05 to the virtual pad: flags (1 motors, 2 lightbar), the light
// motor, the heavy one, the colour.
std::vector<std::uint8_t> salida_juego(std::uint8_t flags, std::uint8_t debil, std::uint8_t fuerte,
                                       ColorLuz c = {}) {
  std::vector<std::uint8_t> r(DS4_SALIDA_LEN, 0);
  r[0] = DS4_SALIDA_ID;
  r[1] = flags;
  r[4] = debil;
  r[5] = fuerte;
  r[6] = c.r;
  r[7] = c.g;
  r[8] = c.b;
  return r;
}

// The game's rumble and lightbar reach the controller, rumble scaled as the player chose, the
// lightbar only when it is left to the game; switching the chain off stops the motors.
TEST_F(PassthroughTest, LosEfectosDelJuegoLleganAlMandoSegunLasPreferencias) {
  auto m = mando();
  std::atomic<double> escala{0.5};
  std::atomic<bool> luz_juego{false};
  auto o = opciones();
  o.preferencias_efectos = [&] { return PreferenciasEfectos{escala.load(), luz_juego.load()}; };
  Passthrough p(o);
  p.start();
  ASSERT_TRUE(bus->conectado());
  // The calibration reply announces the units the virtual pad's motion is written in.
  const auto cal = calibracion_virtual_ds4();
  EXPECT_EQ(bus->opciones_ultimo().calibracion, std::vector<std::uint8_t>(cal.begin(), cal.end()));
  auto ultima = [&] {
    const auto w = m->escrituras();
    return w.empty() ? std::vector<std::uint8_t>{} : w.back();
  };
  auto motores = [&](int fuerte, int debil) {
    const auto w = ultima();
    return w.size() == LUZ_REPORT_LEN && w[4] == fuerte && w[3] == debil;
  };

  ASSERT_TRUE(bus->salida_del_juego(salida_juego(0x03, 100, 201, {1, 2, 3})));
  ASSERT_TRUE(esperar_hasta([&] { return motores(100, 50); }));  // 201 * 0.5 rounds to even
  const auto w = ultima();
  EXPECT_FALSE(w[45] == 1 && w[46] == 2 && w[47] == 3) << "the lightbar is not the game's";

  luz_juego = true;
  ASSERT_TRUE(bus->salida_del_juego(salida_juego(0x02, 0, 0, {10, 20, 30})));  // lightbar only
  ASSERT_TRUE(esperar_hasta([&] { return ultima().size() > 47 && ultima()[45] == 10 && ultima()[47] == 30; }));
  EXPECT_TRUE(motores(100, 50)) << "a report without the motor flag leaves the motors";

  escala = 0.0;
  ASSERT_TRUE(bus->salida_del_juego(salida_juego(0x01, 255, 255)));
  ASSERT_TRUE(esperar_hasta([&] { return motores(0, 0); }));

  escala = 1.0;
  ASSERT_TRUE(bus->salida_del_juego(salida_juego(0x01, 7, 255)));
  ASSERT_TRUE(esperar_hasta([&] { return motores(255, 7); }));
  EXPECT_EQ(p.reader().efectos().motor_fuerte, 255);
  p.stop();
  EXPECT_TRUE(motores(0, 0)) << "the chain switched off with the motors running";
}

TEST(PreferenciasEfectos, DeLosAjustesYEscalaDeMotores) {
  EngineConfig c;
  EXPECT_EQ(preferencias_de(c), (PreferenciasEfectos{1.0, false}));  // the engine's lightbar is on
  c.luz_rapid_fire = false;
  EXPECT_EQ(preferencias_de(c), (PreferenciasEfectos{1.0, true}));
  c.luz_duenio = "quorrel";
  c.vibracion = 25.0;
  EXPECT_EQ(preferencias_de(c), (PreferenciasEfectos{0.25, false}));
  struct Caso {
    std::uint8_t nivel;
    double escala;
    std::uint8_t esperado;
  };
  for (const Caso& k : {Caso{200, 1.0, 200}, Caso{200, 0.0, 0}, Caso{255, 0.5, 128}, Caso{1, 0.5, 0},
                        Caso{3, 0.5, 2}, Caso{100, 7.0, 100}, Caso{100, -1.0, 0},
                        Caso{100, std::numeric_limits<double>::quiet_NaN(), 0}}) {
    EXPECT_EQ(escalar_motor(k.nivel, k.escala), k.esperado) << int(k.nivel) << " x " << k.escala;
  }
}

// The terminal's words for the game's effects: levels in whole percent, the lightbar only while
// the game paints it.
TEST(TextoEfectos, MotoresEnPorCientoYLaLuzSoloSiEsDelJuego) {
  struct Caso {
    EstadoEfectos efectos;
    bool luz_del_juego;
    std::string esperado;
  };
  const Caso casos[] = {
      {{}, false, "vibración: fuerte 0 %, débil 0 %"},
      {{191, 255, {9, 9, 9}, 0}, false, "vibración: fuerte 75 %, débil 100 %"},
      {{1, 2, {}, 0}, false, "vibración: fuerte 0 %, débil 1 %"},
      {{128, 0, {255, 0, 64}, 0}, true, "vibración: fuerte 50 %, débil 0 %; barra de luz: la del juego (255, 0, 64)"},
  };
  for (const Caso& k : casos) {
    EXPECT_EQ(texto_efectos(k.efectos, PreferenciasEfectos{1.0, k.luz_del_juego}), k.esperado);
  }
}

TEST_F(PassthroughTest, CambiarDeModoEnMarchaTomaYDevuelveLaPrioridad) {
  mando();
  Passthrough p(opciones(500, false));
  p.set_baja_latencia(true);  // not running: only the flag
  p.set_baja_latencia(false);
  EXPECT_EQ(temporizador->clases(), std::vector<ClaseProceso>{});
  p.start();
  EXPECT_FALSE(flag(p, "prioridad_alta"));
  p.set_baja_latencia(true);
  EXPECT_TRUE(flag(p, "prioridad_alta"));
  EXPECT_TRUE(flag(p, "baja_latencia"));
  p.set_baja_latencia(true);  // already held: not asked again
  p.set_baja_latencia(false);
  EXPECT_FALSE(flag(p, "prioridad_alta"));
  EXPECT_FALSE(p.baja_latencia());
  EXPECT_EQ(temporizador->clases(), (std::vector<ClaseProceso>{ClaseProceso::alta, ClaseProceso::normal}));
  const auto antes = bus->enviados();
  EXPECT_TRUE(esperar_hasta([&] { return bus->enviados() > antes + 5; }));
  p.stop();
  EXPECT_EQ(temporizador->clases().size(), 2u) << "nothing left to give back";
}

TEST_F(PassthroughTest, PerderElMandoDesenchufaElVirtualYVolverLoEnchufa) {
  auto m = mando(con_botones(Botones{Boton::CROSS, Boton::R2}));
  std::atomic<int> perdidas{0}, vueltas{0};
  auto o = opciones();
  o.on_lost = [&] { ++perdidas; };
  o.on_found = [&] { ++vueltas; };
  Passthrough p(o);
  p.start();
  ASSERT_TRUE(esperar_hasta([&] {
    auto r = bus->ultimo();
    return r && r->tiene(BotonDs4::DS4_BUTTON_CROSS);
  }));

  m->desenchufar();
  ASSERT_TRUE(esperar_hasta([&] { return perdidas.load() == 1; }));
  const auto aviso = Reloj::now();
  ASSERT_TRUE(esperar_hasta([&] { return !bus->conectado(); }));
  EXPECT_LT(Reloj::now() - aviso, 1500ms) << "expected within about 0.1 s";
  EXPECT_TRUE(flag(p, "pad_perdido"));
  EXPECT_FALSE(flag(p, "pad_virtual"));
  EXPECT_FALSE(p.last_state());
  EXPECT_EQ(bus->ultimo(), ReporteDs4{}) << "no button stays held in the game";
  const auto enviados = bus->enviados();
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(bus->enviados(), enviados) << "nothing is sent while the controller is missing";

  m->enchufar();
  ASSERT_TRUE(esperar_hasta([&] { return vueltas.load() == 1; }));
  ASSERT_TRUE(esperar_hasta([&] { return bus->enviados() > enviados + 5; }));
  EXPECT_EQ(bus->creados(), 2);
  EXPECT_TRUE(bus->conectado());
  EXPECT_FALSE(flag(p, "pad_perdido"));
  EXPECT_TRUE(flag(p, "pad_virtual"));
  ASSERT_TRUE(esperar_hasta([&] {
    auto s = p.last_state();
    return s && s->pressed(Boton::R2);
  }));
  p.stop();
  EXPECT_EQ(perdidas.load(), 1);
}

// A controller that sends only reports the reader cannot use is lost as a silent one is: the game
// gets the neutral state and loses its pad within the loss time, the player is told once (with
// what arrives), and the first valid report brings the pad back without reopening the device.
TEST_F(PassthroughTest, UnMandoDeReportesIlegiblesSePierdeYVuelveConElPrimeroValido) {
  struct Recoger {
    std::shared_ptr<SumideroColector> colector = std::make_shared<SumideroColector>();
    std::shared_ptr<Sumidero> anterior = poner_sumidero(colector);
    ~Recoger() { poner_sumidero(anterior); }
  } mensajes;
  auto m = mando(con_botones(Botones{Boton::R2}));
  std::atomic<int> perdidas{0}, vueltas{0};
  auto o = opciones();
  o.on_lost = [&] { ++perdidas; };
  o.on_found = [&] { ++vueltas; };
  Passthrough p(o);
  p.start();
  ASSERT_TRUE(esperar_hasta([&] {
    auto r = bus->ultimo();
    return r && r->tiene(BotonDs4::DS4_BUTTON_TRIGGER_RIGHT);
  }));

  const auto desde = Reloj::now();
  const plataforma::ReporteCrudo corto{0x01, 0x80, 0x80, 0x80, 0x80};
  m->reproducir([corto](std::uint64_t, double) { return corto; }, 1000.0);
  ASSERT_TRUE(esperar_hasta([&] { return !bus->conectado(); }));
  const double tardo = std::chrono::duration<double>(Reloj::now() - desde).count();
  EXPECT_GE(tardo, SILENCIO_MAX_S - 0.1) << "unreadable reports count, but not before the limit";
  EXPECT_LT(tardo, SILENCIO_MAX_S + 3.0);
  EXPECT_EQ(bus->ultimo(), ReporteDs4{}) << "R2 must not stay held in the game";
  EXPECT_TRUE(flag(p, "pad_perdido"));

  std::this_thread::sleep_for(300ms);  // more of them: nothing more is said
  std::vector<std::string> avisos;
  for (const auto& msj : mensajes.colector->tomar()) {
    if (msj.nivel == Nivel::aviso) avisos.push_back(msj.texto);
  }
  ASSERT_EQ(avisos.size(), 1u);
  for (const char* parte : {"054c:0df2", "5 bytes", "report ID 0x01"}) {
    EXPECT_NE(avisos[0].find(parte), std::string::npos) << avisos[0];
  }
  EXPECT_EQ(perdidas.load(), 1);
  EXPECT_GT(p.reader().stats().errores, 1000);

  const auto crudo = plataforma::reporte_de_estado(con_botones(Botones{Boton::CROSS}));
  m->reproducir([crudo](std::uint64_t, double) { return crudo; }, 1000.0);
  ASSERT_TRUE(esperar_hasta([&] {
    auto s = p.last_state();
    return s && s->pressed(Boton::CROSS);
  }));
  EXPECT_TRUE(bus->conectado());
  EXPECT_EQ(vueltas.load(), 1);
  EXPECT_EQ(m->aperturas(), 1u) << "the handle is kept: nothing to reopen";
  EXPECT_FALSE(flag(p, "pad_perdido"));
  p.stop();
}

TEST_F(PassthroughTest, UnArranqueFallidoDevuelveLoQueTomo) {
  // Another holder keeps the fine timer throughout: a failed start must leave the count as it was.
  ASSERT_TRUE(pedir_timer_fino(temporizador));

  Passthrough sin_mando(opciones());
  try {
    sin_mando.start();
    FAIL() << "no fallo";
  } catch (const PadNoEncontrado& e) {
    EXPECT_STREQ(e.what(), "no hay ningun mando Sony conectado");
  }
  EXPECT_TRUE(timer_fino_activo());
  EXPECT_EQ(temporizador->termina.load(), 0);
  EXPECT_EQ(temporizador->clases(), (std::vector<ClaseProceso>{ClaseProceso::alta, ClaseProceso::normal}));
  EXPECT_FALSE(flag(sin_mando, "timer_fino"));
  EXPECT_FALSE(flag(sin_mando, "prioridad_alta"));
  EXPECT_EQ(bus->creados(), 0);
  sin_mando.stop();
  sin_mando.stop();

  auto m = mando();
  bus->fallar_creacion("sin bus");
  Passthrough sin_bus(opciones());
  try {
    sin_bus.start();
    FAIL() << "no fallo";
  } catch (const ViGEmNoDisponible& e) {
    EXPECT_STREQ(e.what(),
                 "no se pudo crear el mando virtual: sin bus. Comprueba que ViGEmBus este instalado.");
  }
  EXPECT_FALSE(m->abierto()) << "the reader was closed again";
  EXPECT_FALSE(flag(sin_bus, "pad_virtual"));
  sin_bus.stop();

  soltar_timer_fino();
  EXPECT_EQ(temporizador->empieza.load(), 1);
  EXPECT_EQ(temporizador->termina.load(), 1);
}

TEST_F(PassthroughTest, UnErrorEnUnaPasadaSeAvisaYElBucleSigue) {
  mando(con_botones(Botones{Boton::CROSS}));
  std::atomic<bool> romper{false};
  std::mutex m_avisos;
  std::vector<std::string> avisos;
  auto o = opciones();
  o.transform = [&](const PadState& s) -> std::optional<PadState> {
    if (romper.load()) throw std::runtime_error("transformacion rota");
    return s;
  };
  o.on_error = [&](const std::string& texto) {
    std::lock_guard<std::mutex> lock(m_avisos);
    avisos.push_back(texto);
  };
  auto n_avisos = [&] {
    std::lock_guard<std::mutex> lock(m_avisos);
    return avisos.size();
  };
  auto tiene_cross = [&] {
    auto r = bus->ultimo();
    return r && r->tiene(BotonDs4::DS4_BUTTON_CROSS);
  };
  Passthrough p(o);
  p.start();
  ASSERT_TRUE(esperar_hasta(tiene_cross));
  EXPECT_EQ(p.errores(), 0);
  EXPECT_FALSE(p.ultimo_error());

  romper = true;
  ASSERT_TRUE(esperar_hasta([&] { return p.errores() >= 3; }));
  EXPECT_EQ(n_avisos(), 1u) << "one notice per run of failures";
  EXPECT_EQ(p.ultimo_error(), "transformacion rota");
  EXPECT_EQ(bus->ultimo(), ReporteDs4{}) << "neutral while failing: no button stays held";
  EXPECT_TRUE(flag(p, "pad_virtual"));

  romper = false;
  ASSERT_TRUE(esperar_hasta(tiene_cross)) << "the loop went on";
  const auto enviados = stat(p, "enviados");
  ASSERT_TRUE(esperar_hasta([&] { return stat(p, "enviados") > enviados + 20; }));

  // The bus failing is reported the same way, as a new run.
  bus->fallar_envios("bus caido");
  ASSERT_TRUE(esperar_hasta([&] { return n_avisos() == 2; }));
  bus->fallar_envios(std::nullopt);
  ASSERT_TRUE(esperar_hasta([&] { return stat(p, "enviados") > enviados + 40; }));
  p.stop();
  std::lock_guard<std::mutex> lock(m_avisos);
  EXPECT_EQ(avisos, (std::vector<std::string>{"transformacion rota", "bus caido"}));
  EXPECT_EQ(p.ultimo_error(), "bus caido");
}

TEST_F(PassthroughTest, UnaTransformColgadaNoRetieneElParoMasDeLoAcotado) {
  mando();
  struct Cerrojo {
    std::mutex m;
    std::condition_variable cv;
    bool colgar = false;
    bool soltar = false;
    bool dentro = false;
  };
  auto c = std::make_shared<Cerrojo>();  // the loop thread outlives the stop: it shares this
  auto o = opciones(500, false);
  o.transform = [c](const PadState&) -> std::optional<PadState> {
    std::unique_lock<std::mutex> lock(c->m);
    if (c->colgar) {
      c->dentro = true;
      c->cv.notify_all();
      c->cv.wait(lock, [&] { return c->soltar; });
    }
    return std::nullopt;
  };
  Passthrough p(o);
  p.start();
  ASSERT_TRUE(esperar_hasta([&] { return bus->enviados() > 5; }));
  {
    std::unique_lock<std::mutex> lock(c->m);
    c->colgar = true;
    ASSERT_TRUE(c->cv.wait_for(lock, 10s, [&] { return c->dentro; }));
  }
  const auto antes = Reloj::now();
  p.stop();
  EXPECT_LT(Reloj::now() - antes, 6s);
  // The timer and the priority are given back; the virtual controller stays with the loop
  // thread, which is still inside the transform.
  EXPECT_FALSE(flag(p, "timer_fino"));
  EXPECT_TRUE(bus->conectado());
  EXPECT_THROW(p.start(), std::runtime_error);
  p.stop();  // still harmless
  EXPECT_TRUE(bus->conectado());

  {
    std::lock_guard<std::mutex> lock(c->m);
    c->soltar = true;
    c->cv.notify_all();
  }
  // On its way out the loop unplugs the controller, after neutral reports.
  ASSERT_TRUE(esperar_hasta([&] { return !bus->conectado(); }));
  EXPECT_EQ(bus->ultimo(), ReporteDs4{});
  {
    std::lock_guard<std::mutex> lock(c->m);
    c->colgar = false;
  }
  ASSERT_TRUE(esperar_hasta([&] {
    try {
      p.start();
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }));
  const auto enviados = bus->enviados();
  EXPECT_TRUE(esperar_hasta([&] { return bus->enviados() > enviados + 5; }));
  p.stop();
}

}  // namespace
}  // namespace quorrel
