// Latency probe of the running chain on simulated devices (a plain program, not a pass/fail
// check). Two measurements:
//   1. low-latency mode, controller at 1000 reports a second: time from a report being handed
//      to the reader until its state is submitted to the virtual bus;
//   2. normal mode at 500 Hz: intervals between consecutive submits (the send jitter);
//   3. the game's rumble (its output report to the virtual pad) until the controller's output
//      report is written.
// Each report carries its number in the left and right stick X bytes, which a clean pass-through
// keeps exactly, so a submit can be matched with the delivery of its report.
//
// The low-latency measurement also states the process's CPU (% of one core) and its wake-ups a
// second (context switches of all its threads) over the measured window: the simulated
// controller runs inside the reader's reads, so these are the chain's own figures.
//
// Usage: latencia_cadena [seconds per measurement, default 5]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "plataforma/nativa.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"
#include "reportes_numerados.hpp"

namespace {

using namespace quorrel;
using banco::Reloj;

using banco::ns;
using banco::percentiles;
using banco::reporte_numerado;

struct Uso {
  double cpu_s;
  long cambios;
};

Uso uso_ahora() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {s(u.ru_utime) + s(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

// The chain at 500 Hz on the simulated devices.
Passthrough::Opciones opciones_cadena(std::shared_ptr<plataforma::Hid> hid,
                                      std::shared_ptr<plataforma::BusDs4> bus, bool baja_latencia) {
  Passthrough::Opciones o;
  o.hz = 500;
  o.baja_latencia = baja_latencia;
  o.hid = std::move(hid);
  o.bus = std::move(bus);
  // The machine's own timer and priority, as the program asks for them.
  o.temporizador = plataforma::plataforma_nativa().temporizador;
  return o;
}

void latencia_baja(double segundos) {
  constexpr std::size_t N = 65536;  // report numbers fit two bytes
  std::vector<std::atomic<std::int64_t>> entrega(N), envio(N);
  for (std::size_t i = 0; i < N; ++i) {
    entrega[i].store(0);
    envio[i].store(0);
  }

  auto hid = std::make_shared<plataforma::HidSimulado>();
  auto mando = hid->agregar(SONY_VID, PID_EDGE);
  mando->al_entregar([&](Reloj::time_point t, std::span<const std::uint8_t> b) {
    if (b.size() > 3) entrega[b[1] | (b[3] << 8)].store(ns(t));
  });
  mando->reproducir([](std::uint64_t n, double) { return reporte_numerado(n); }, 1000.0);
  auto bus = std::make_shared<plataforma::BusDs4Simulado>();
  bus->al_enviar([&](const plataforma::ReporteDs4& r, Reloj::time_point t) {
    std::int64_t cero = 0;
    envio[r.bThumbLX | (r.bThumbRX << 8)].compare_exchange_strong(cero, ns(t));
  });

  Passthrough p(opciones_cadena(hid, bus, true));
  p.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Uso u0 = uso_ahora();
  const auto t0 = Reloj::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(segundos));
  const Uso u1 = uso_ahora();
  const double pared = std::chrono::duration<double>(Reloj::now() - t0).count();
  // Taken while the chain runs: stopping releases the fine timer and the raised priority.
  const auto stats = p.stats();
  p.stop();
  bus->al_enviar(nullptr);
  mando->al_entregar(nullptr);

  std::vector<double> us;
  std::size_t entregados = 0, sin_envio = 0;
  const std::size_t hasta = std::min<std::size_t>(N, mando->entregados());
  for (std::size_t i = 500; i < hasta; ++i) {  // the first half second warms up
    const auto e = entrega[i].load();
    if (e == 0) continue;
    ++entregados;
    const auto s = envio[i].load();
    if (s == 0 || s < e) {
      ++sin_envio;  // overtaken by the next report before the loop took it
      continue;
    }
    us.push_back(static_cast<double>(s - e) / 1000.0);
  }
  const auto r = percentiles(us);
  std::printf("baja latencia, 1000 reportes/s, %.1f s: %zu reportes, %zu enviados, %zu adelantados\n",
              segundos, entregados, r.n, sin_envio);
  std::printf("  reporte -> envio: p50 %.1f us, p99 %.1f us, max %.1f us\n", r.p50, r.p99, r.max);
  std::printf("  cpu %.2f %% de un nucleo, %.0f despertares/s\n", 100.0 * (u1.cpu_s - u0.cpu_s) / pared,
              static_cast<double>(u1.cambios - u0.cambios) / pared);
  std::printf("  stats: %s\n", stats.dump().c_str());
}

void jitter_normal(double segundos) {
  auto hid = std::make_shared<plataforma::HidSimulado>();
  auto mando = hid->agregar(SONY_VID, PID_EDGE);
  mando->reproducir([](std::uint64_t n, double) { return reporte_numerado(n); }, 1000.0);
  auto bus = std::make_shared<plataforma::BusDs4Simulado>();
  std::vector<std::int64_t> tiempos;
  tiempos.reserve(static_cast<std::size_t>(segundos * 600) + 1000);
  std::atomic<bool> medir{false};
  bus->al_enviar([&](const plataforma::ReporteDs4&, Reloj::time_point t) {
    if (medir.load(std::memory_order_relaxed)) tiempos.push_back(ns(t));  // loop thread only
  });

  Passthrough p(opciones_cadena(hid, bus, false));
  p.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto retrasos_0 = p.stats()["retrasos"].get<std::int64_t>();
  medir = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(segundos));
  medir = false;
  const auto stats = p.stats();
  p.stop();
  bus->al_enviar(nullptr);

  std::vector<double> intervalos;
  for (std::size_t i = 1; i < tiempos.size(); ++i) {
    intervalos.push_back(static_cast<double>(tiempos[i] - tiempos[i - 1]) / 1000.0);
  }
  const auto r = percentiles(intervalos);
  double desvio_max = 0;
  for (double v : intervalos) desvio_max = std::max(desvio_max, std::abs(v - 2000.0));
  std::printf("modo normal, 500 Hz, %.1f s: %zu intervalos, %.0f envios/s, %lld retrasos\n", segundos,
              r.n, static_cast<double>(tiempos.size()) / segundos,
              static_cast<long long>(stats["retrasos"].get<std::int64_t>() - retrasos_0));
  std::printf("  intervalo entre envios: p50 %.1f us, p99 %.1f us, max %.1f us (desvio max %.1f us)\n",
              r.p50, r.p99, r.max, desvio_max);
}

// The game's rumble to the controller: output report 0x05 handed to the virtual pad (as the bus's
// thread hands it on) until the controller's output report has been written, in low-latency
// mode with the controller at 1000 reports a second. Each report changes the heavy motor, so
// each is one write. The time is taken when the waiting thread wakes: an upper bound.
void vibracion(double segundos) {
  auto hid = std::make_shared<plataforma::HidSimulado>();
  auto mando = hid->agregar(SONY_VID, PID_EDGE);
  mando->reproducir([](std::uint64_t n, double) { return reporte_numerado(n); }, 1000.0);
  auto bus = std::make_shared<plataforma::BusDs4Simulado>();
  Passthrough p(opciones_cadena(hid, bus, true));
  p.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<double> us;
  std::size_t perdidos = 0;
  const auto fin = Reloj::now() + std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(segundos));
  for (std::uint64_t n = 0; Reloj::now() < fin; ++n) {
    std::vector<std::uint8_t> r(DS4_SALIDA_LEN, 0);
    r[0] = DS4_SALIDA_ID;
    r[1] = 0x01;
    r[5] = static_cast<std::uint8_t>(1 + n % 250);
    const std::size_t antes = mando->escrituras().size();
    const auto t0 = Reloj::now();
    bus->salida_del_juego(r);
    if (!mando->esperar_escrituras(antes + 1, 1.0)) {
      ++perdidos;
      continue;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Reloj::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a game's pace, not a flood
  }
  p.stop();
  const auto r = percentiles(us);
  std::printf("vibracion del juego -> reporte del mando, %.1f s: %zu reportes, %zu sin escritura\n", segundos, r.n,
              perdidos);
  std::printf("  p50 %.1f us, p99 %.1f us, max %.1f us\n", r.p50, r.p99, r.max);
}

}  // namespace

int main(int argc, char** argv) {
  const double segundos = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (!(segundos > 0.0) || segundos > 60.0) {
    std::fprintf(stderr, "uso: latencia_cadena [segundos, 0 < s <= 60]\n");
    return 2;
  }
  latencia_baja(segundos);
  jitter_normal(segundos);
  vibracion(segundos);
  return 0;
}
