// A soak of the whole chain: the controller unplugged and plugged back 1000 times (every third
// time as the other DualSense model) while the engine runs macros, automatic macros, rapid fire
// and manual and learned recoil. Nothing may pile up (threads, descriptors, memory), no button
// may stay pressed on the virtual pad once the controller is back and released, and nothing may
// hang. About 15 s; the waits are generous, never the point of the test.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "motor/engine.hpp"
#include "motor/macros.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"

namespace quorrel {
namespace {

using namespace std::chrono_literals;
using plataforma::BusDs4Simulado;
using plataforma::HidSimulado;
using plataforma::ReporteDs4;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool CON_ASAN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool CON_ASAN = true;
#else
constexpr bool CON_ASAN = false;
#endif
#else
constexpr bool CON_ASAN = false;
#endif

constexpr int CICLOS = 1000;
constexpr int CALENTAMIENTO = 50;  // cycles before the figures are taken as the base

bool esperar_hasta(const std::function<bool()>& cond, std::chrono::milliseconds plazo = 5s) {
  const auto fin = std::chrono::steady_clock::now() + plazo;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

#ifndef _WIN32
std::size_t entradas(const char* carpeta) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(carpeta)) ++n;
  return n;
}

long rss_kb() {
  std::ifstream f("/proc/self/status");
  for (std::string l; std::getline(f, l);) {
    if (l.rfind("VmRSS:", 0) == 0) return std::stol(l.substr(6));
  }
  return -1;
}
#endif

struct Cifras {
  std::size_t hilos;
  std::size_t descriptores;
  long rss;
};

#ifdef _WIN32
// The same three figures from the system's own accounts: the process's threads, its open
// handles, its working set.
Cifras medir() {
  std::size_t hilos = 0;
  HANDLE foto = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL hay = ::Thread32First(foto, &t); hay; hay = ::Thread32Next(foto, &t)) {
    if (t.th32OwnerProcessID == ::GetCurrentProcessId()) ++hilos;
  }
  ::CloseHandle(foto);
  DWORD asas = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &asas);
  PROCESS_MEMORY_COUNTERS m{};
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &m, sizeof m);
  return {hilos, asas, static_cast<long>(m.WorkingSetSize / 1024)};
}
#else
Cifras medir() { return {entradas("/proc/self/task"), entradas("/proc/self/fd"), rss_kb()}; }
#endif

bool neutral(const ReporteDs4& r) {
  return r.botones == 0 && r.especiales == 0 && r.cruceta == plataforma::CrucetaDs4::DS4_BUTTON_DPAD_NONE &&
         r.bTriggerL == 0 && r.bTriggerR == 0;
}

TEST(RemontajeLento, MilDesenchufesSinFugasNiBotonesPegados) {
  auto hid = std::make_shared<HidSimulado>();
  auto mando = hid->agregar(SONY_VID, PID_EDGE, "sim:edge");
  PadState cargado;  // R2 and L2 down, CROSS (a macro), the stick pushed: every stage works
  cargado.r2 = 1.0;
  cargado.l2 = 1.0;
  cargado.rx = 0.4;
  cargado.buttons.poner(Boton::CROSS);
  cargado.buttons.poner(Boton::R2);
  cargado.buttons.poner(Boton::L2);
  std::atomic<bool> pulsando{true};
  const auto rep_cargado = plataforma::reporte_de_estado(cargado);
  const auto rep_neutral = plataforma::reporte_de_estado(PadState{});
  auto generador = [&](std::uint64_t, double) { return pulsando.load() ? rep_cargado : rep_neutral; };
  mando->reproducir(generador, 1000.0);

  TablaMacros tabla = TablaMacros::desde_json(Json::parse(R"({
    "Toque": {"steps": [["SQUARE", 8, 0]]},
    "Auto-Ping": {"steps": [["DPAD_UP", 6, 0]], "auto_on_r2": true, "auto_cooldown_ms": 10}
  })"));
  EngineConfig config;
  config.triggers = Json::parse(R"({"CROSS": "Toque"})");
  config.rapid_fire = true;
  config.recoil_enabled = true;
  config.recoil_vertical = 0.3;
  config.recoil_ai_enabled = true;
  config.aim_moldeado = true;
  config.aim_zona_muerta = 0.05;
  TablaArmas armas;
  Engine motor(tabla, config, armas);

  auto bus = std::make_shared<BusDs4Simulado>();
  std::atomic<int> neutrales_seguidos{0};
  std::atomic<bool> vio_botones{false};
  bus->al_enviar([&](const ReporteDs4& r, auto) {
    if (neutral(r)) {
      neutrales_seguidos.fetch_add(1);
    } else {
      neutrales_seguidos.store(0);
      vio_botones.store(true);
    }
  });
  std::atomic<int> perdidas{0}, vueltas{0};
  Passthrough::Opciones o;
  o.hz = 1000;  // ticks twice as fast as the app's loop: the same work, half the waiting
  o.hid = hid;
  o.bus = bus;
  o.reintento_s = 0.005;
  o.transform = [&motor, t = 0.0](const PadState& s) mutable -> std::optional<PadState> {
    return motor.transform(s, t += 0.001);
  };
  o.on_lost = [&] { perdidas.fetch_add(1); };
  o.on_found = [&] { vueltas.fetch_add(1); };
  Passthrough cadena(std::move(o));
  cadena.start();

  Cifras base{};
  const auto inicio = std::chrono::steady_clock::now();
  for (int i = 0; i < CICLOS; ++i) {
    if (i == CALENTAMIENTO) base = medir();
    // The game sees the pressed controller...
    pulsando.store(true);
    vio_botones.store(false);
    ASSERT_TRUE(esperar_hasta([&] { return vio_botones.load(); })) << "cycle " << i;
    // ...which is pulled out while held...
    mando->desenchufar();
    ASSERT_TRUE(esperar_hasta([&] { return perdidas.load() == i + 1 && !bus->conectado(); }))
        << "cycle " << i;
    // ...and comes back released, sometimes as the other model.
    pulsando.store(false);
    neutrales_seguidos.store(0);
    mando->enchufar(i % 3 == 2 ? PID_DUALSENSE : PID_EDGE);
    ASSERT_TRUE(esperar_hasta([&] { return vueltas.load() == i + 1 && bus->conectado(); }))
        << "cycle " << i;
    // Once the short macro started before the loss has run out, nothing stays pressed.
    ASSERT_TRUE(esperar_hasta([&] { return neutrales_seguidos.load() >= 5; }))
        << "cycle " << i << ": last report " << (neutral(*bus->ultimo()) ? "neutral" : "with buttons");
  }
  const std::chrono::duration<double> duracion = std::chrono::steady_clock::now() - inicio;
  const Cifras fin = medir();
  cadena.stop();

  std::cout << CICLOS << " re-plugs in " << duracion.count() << " s; threads " << base.hilos << " -> "
            << fin.hilos << ", descriptors " << base.descriptores << " -> " << fin.descriptores
            << ", resident memory " << base.rss << " kB -> " << fin.rss << " kB" << std::endl;
  EXPECT_EQ(fin.hilos, base.hilos);
  // wine does not count a process's handles (always 0): there the figure says nothing.
  if (base.descriptores > 0) {
    EXPECT_EQ(fin.descriptores, base.descriptores);
  } else {
    std::cout << "this system does not count the process's handles: not compared" << std::endl;
  }
  // AddressSanitizer holds freed memory in quarantine, so resident memory says nothing there; its
  // leak check at exit covers that build.
  if (!CON_ASAN) {
    EXPECT_LT(fin.rss - base.rss, 8 * 1024) << "kB";
  }
  EXPECT_EQ(bus->creados(), CICLOS + 1);
  EXPECT_EQ(perdidas.load(), CICLOS);
  EXPECT_EQ(vueltas.load(), CICLOS);
}

}  // namespace
}  // namespace quorrel
