// Latency probe of the running chain on simulated devices (a plain program, not a pass/fail
// check). Two measurements:
//   1. low-latency mode, controller at 1000 reports a second: time from a report being handed
//      to the reader until its state is submitted to the virtual bus;
//   2. normal mode at 500 Hz: intervals between consecutive submits (the send jitter).
// Each report carries its number in the left and right stick X bytes, which a clean pass-through
// keeps exactly, so a submit can be matched with the delivery of its report.
//
// With --carga, a busy thread on every core runs beside the chain for the whole measurement
// (each one ends by itself a few seconds after it is due, whatever happens): the chain's threads
// then keep their deadlines only with the raised scheduling the machine grants them, which the
// stats line names ("prioridad"). --sin-prioridad runs the chain without the machine's timer and
// priority, for the comparison.
//
// Usage: latencia_cadena [--carga] [--sin-prioridad] [seconds per measurement, default 5]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "plataforma/nativa.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"
#include "reportes_numerados.hpp"

namespace {

using namespace quorrel;

bool g_sin_prioridad = false;

// One busy thread per core, until it is dropped or `limite` has passed.
class Carga {
 public:
  explicit Carga(double segundos) {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    const auto limite = std::chrono::steady_clock::now() + std::chrono::duration<double>(segundos + 5.0);
    for (unsigned i = 0; i < n; ++i) {
      _hilos.emplace_back([this, limite] {
        std::uint64_t x = 1;
        while (!_fin.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < limite) {
          for (int k = 0; k < 10000; ++k) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        }
        _sumidero.fetch_add(x, std::memory_order_relaxed);
      });
    }
    std::printf("carga: %u hilos ocupados\n", n);
  }
  ~Carga() {
    _fin = true;
    for (auto& h : _hilos) h.join();
  }

 private:
  std::atomic<bool> _fin{false};
  std::atomic<std::uint64_t> _sumidero{0};
  std::vector<std::thread> _hilos;
};
using banco::Reloj;

using banco::ns;
using banco::percentiles;
using banco::reporte_numerado;

// The chain at 500 Hz on the simulated devices.
Passthrough::Opciones opciones_cadena(std::shared_ptr<plataforma::Hid> hid,
                                      std::shared_ptr<plataforma::BusDs4> bus, bool baja_latencia) {
  Passthrough::Opciones o;
  o.hz = 500;
  o.baja_latencia = baja_latencia;
  o.hid = std::move(hid);
  o.bus = std::move(bus);
  // The machine's own timer and priority, as the program asks for them.
  if (!g_sin_prioridad) o.temporizador = plataforma::plataforma_nativa().temporizador;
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
  // The simulated controller's thread stands for the kernel handing a report over, which no
  // ordinary thread delays: it gets the chain's scheduling too, or the load would be measured
  // between its clock reading and its hand-over.
  std::atomic<bool> entrega_subida{false};
  const auto t_nativo = plataforma::plataforma_nativa().temporizador;
  mando->al_entregar([&](Reloj::time_point t, std::span<const std::uint8_t> b) {
    if (!g_sin_prioridad && !entrega_subida.exchange(true)) {
      t_nativo->subir_hilos({t_nativo->hilo_actual()});
    }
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
  std::this_thread::sleep_for(std::chrono::duration<double>(segundos + 0.5));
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

}  // namespace

int main(int argc, char** argv) {
  double segundos = 5.0;
  bool carga = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--carga") {
      carga = true;
    } else if (a == "--sin-prioridad") {
      g_sin_prioridad = true;
    } else {
      segundos = std::atof(argv[i]);
    }
  }
  if (!(segundos > 0.0) || segundos > 60.0) {
    std::fprintf(stderr, "uso: latencia_cadena [--carga] [--sin-prioridad] [segundos, 0 < s <= 60]\n");
    return 2;
  }
  std::optional<Carga> ocupados;
  if (carga) ocupados.emplace(2 * segundos + 2.0);
  latencia_baja(segundos);
  jitter_normal(segundos);
  return 0;
}
