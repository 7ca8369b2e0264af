// Latency probe of the running chain on simulated devices (a plain program, not a pass/fail
// check). Two measurements:
//   1. low-latency mode, controller at 1000 reports a second: time from a report being handed
//      to the reader until its state is submitted to the virtual bus;
//   2. normal mode at 500 Hz: intervals between consecutive submits (the send jitter);
//   3. the game's rumble (its output report to the virtual pad) until the controller's output
//      report is written;
//   4. the virtual pad on uhid, directly and through the system service side by side: time from
//      a report being handed to the reader until its input event reaches uhid. The bench plays
//      the kernel's side of /dev/uhid on a socket (the direct bus writes to it, and so does the
//      service, run as its own process), so both paths end at the same reader.
// Each report carries its number in the left and right stick X bytes, which a clean pass-through
// keeps exactly, so a submit can be matched with the delivery of its report.
//
// The low-latency measurement also states the process's CPU (% of one core) and its wake-ups a
// second (context switches of all its threads) over the measured window: the simulated
// controller runs inside the reader's reads, so these are the chain's own figures.
//
// With --carga, a busy thread on every core runs beside the chain for the whole measurement
// (each one ends by itself a few seconds after it is due, whatever happens): the chain's threads
// then keep their deadlines only with the raised scheduling the machine grants them, which the
// stats line names ("prioridad"). --sin-prioridad runs the chain without the machine's timer and
// priority, for the comparison.
//
// Usage: latencia_cadena [--carga] [--sin-prioridad] [seconds per measurement, default 5]

#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "plataforma/linux/bus_ds4_uhid.hpp"
#include "plataforma/linux/cliente_servicio_linux.hpp"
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

// The kernel's side of /dev/uhid: reads every event off `fd` and notes when each input report
// arrived, by the number its stick bytes carry.
class UhidDeBanco {
 public:
  explicit UhidDeBanco(std::vector<std::atomic<std::int64_t>>& llegada) : _llegada(llegada) {}
  ~UhidDeBanco() { parar(); }
  void leer(int fd) {
    _fd = fd;
    _hilo = std::thread([this] {
      // It stands for the kernel taking the event, which no ordinary thread delays: it gets the
      // chain's scheduling too, or the load would be measured in its own wake-up.
      if (!g_sin_prioridad) {
        const auto t = plataforma::plataforma_nativa().temporizador;
        t->subir_hilos({t->hilo_actual()});
      }
      uhid_event ev{};
      while (!_parar.load()) {
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (::read(_fd, &ev, sizeof ev) <= 0) return;
        if (ev.type != UHID_INPUT2) continue;
        const auto t = ns(Reloj::now());
        std::int64_t cero = 0;
        _llegada[ev.u.input2.data[1] | (ev.u.input2.data[3] << 8)].compare_exchange_strong(cero, t);
      }
    });
  }
  void parar() {
    _parar.store(true);
    if (_hilo.joinable()) _hilo.join();
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }

 private:
  std::vector<std::atomic<std::int64_t>>& _llegada;
  std::atomic<bool> _parar{false};
  std::thread _hilo;
  int _fd = -1;
};

// The service's process over a socket standing for /dev/uhid, until destroyed.
class ServicioDeBanco {
 public:
  explicit ServicioDeBanco(const std::filesystem::path& carpeta)
      : socket(carpeta / "servicio.sock"), uhid(carpeta / "uhid") {
    std::filesystem::create_directories(carpeta / "sesiones");
    std::ofstream(carpeta / "sesiones" / "c1") << "UID=" << ::getuid() << "\nACTIVE=1\nSEAT=seat0\n";
    escucha = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un d{};
    d.sun_family = AF_UNIX;
    std::strncpy(d.sun_path, uhid.c_str(), sizeof d.sun_path - 1);
    ::bind(escucha, reinterpret_cast<sockaddr*>(&d), sizeof d);
    ::listen(escucha, 4);
    const std::string programa = QUORREL_SERVICIO_EXE;
    const std::string sesiones = (carpeta / "sesiones").string();
    pid = ::fork();
    if (pid == 0) {
      ::execl(programa.c_str(), programa.c_str(), "--socket", socket.c_str(), "--uhid", uhid.c_str(),
              "--sesiones", sesiones.c_str(), "--dev", carpeta.c_str(), "--sys", carpeta.c_str(), "--run",
              carpeta.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~ServicioDeBanco() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(escucha);
  }
  // The service's connection to "uhid", once it made the pad.
  int aceptar() const {
    pollfd p{escucha, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return -1;
    return ::accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC);
  }

  std::filesystem::path socket, uhid;
  int escucha = -1;
  pid_t pid = -1;
};

void latencia_uhid(bool por_servicio, double segundos) {
  constexpr std::size_t N = 65536;
  std::vector<std::atomic<std::int64_t>> entrega(N), llegada(N);
  for (std::size_t i = 0; i < N; ++i) {
    entrega[i].store(0);
    llegada[i].store(0);
  }
  auto hid = std::make_shared<plataforma::HidSimulado>();
  auto mando = hid->agregar(SONY_VID, PID_EDGE);
  // The simulated controller's thread is raised as in the low-latency measurement.
  std::atomic<bool> entrega_subida{false};
  const auto t_nativo = plataforma::plataforma_nativa().temporizador;
  mando->al_entregar([&](Reloj::time_point t, std::span<const std::uint8_t> b) {
    if (!g_sin_prioridad && !entrega_subida.exchange(true)) {
      t_nativo->subir_hilos({t_nativo->hilo_actual()});
    }
    if (b.size() > 3) entrega[b[1] | (b[3] << 8)].store(ns(t));
  });
  mando->reproducir([](std::uint64_t n, double) { return reporte_numerado(n); }, 1000.0);

  UhidDeBanco kernel(llegada);
  const auto carpeta = std::filesystem::temp_directory_path() / ("quorrel_banco_" + std::to_string(::getpid()));
  std::unique_ptr<ServicioDeBanco> servicio;
  std::shared_ptr<plataforma::BusDs4> bus;
  if (por_servicio) {
    servicio = std::make_unique<ServicioDeBanco>(carpeta);
    bus = std::make_shared<plataforma::BusDs4Servicio>(servicio->socket);
  } else {
    bus = std::make_shared<plataforma::BusDs4Uhid>([&kernel] {
      int par[2];
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, par) != 0) return -1;
      kernel.leer(par[1]);
      return par[0];
    });
  }
  Passthrough p(opciones_cadena(hid, bus, true));
  if (por_servicio) {
    std::thread aceptar([&] {
      const int fd = servicio->aceptar();
      if (fd >= 0) kernel.leer(fd);
    });
    p.start();
    aceptar.join();
  } else {
    p.start();
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(segundos + 0.5));
  p.stop();
  mando->al_entregar(nullptr);
  kernel.parar();
  servicio.reset();
  std::error_code ec;
  std::filesystem::remove_all(carpeta, ec);

  std::vector<double> us;
  const std::size_t hasta = std::min<std::size_t>(N, mando->entregados());
  for (std::size_t i = 500; i < hasta; ++i) {
    const auto e = entrega[i].load();
    const auto l = llegada[i].load();
    if (e == 0 || l == 0 || l < e) continue;
    us.push_back(static_cast<double>(l - e) / 1000.0);
  }
  const auto r = percentiles(us);
  std::printf("uhid %s, baja latencia, 1000 reportes/s, %.1f s: %zu llegados\n",
              por_servicio ? "por el servicio" : "directo", segundos, r.n);
  std::printf("  reporte -> uhid: p50 %.1f us, p99 %.1f us, max %.1f us\n", r.p50, r.p99, r.max);
}

// The game's rumble to the controller: output report 0x05 handed to the virtual pad (as the bus's
// thread hands it on) until the controller's output report has been written, in low-latency
// mode with the controller at 1000 reports a second. Each report changes the heavy motor, so
// each is one write; its time is taken on the writing thread as the write is accepted.
void vibracion(double segundos) {
  auto hid = std::make_shared<plataforma::HidSimulado>();
  auto mando = hid->agregar(SONY_VID, PID_EDGE);
  mando->reproducir([](std::uint64_t n, double) { return reporte_numerado(n); }, 1000.0);
  // Installed before the controller opens: it counts every write the device counts.
  std::atomic<std::size_t> escritas{0};
  std::atomic<std::int64_t> escrita_en{0};
  mando->al_escribir([&](Reloj::time_point t, std::span<const std::uint8_t>) {
    std::int64_t cero = 0;
    escrita_en.compare_exchange_strong(cero, ns(t));
    escritas.fetch_add(1);
  });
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
    const std::size_t antes = escritas.load();
    escrita_en.store(0);
    const auto t0 = Reloj::now();
    bus->salida_del_juego(r);
    if (!mando->esperar_escrituras(antes + 1, 1.0)) {
      ++perdidos;
      continue;
    }
    us.push_back(static_cast<double>(escrita_en.load() - ns(t0)) / 1000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a game's pace, not a flood
  }
  p.stop();
  mando->al_escribir(nullptr);
  const auto r = percentiles(us);
  std::printf("vibracion del juego -> reporte del mando, %.1f s: %zu reportes, %zu sin escritura\n", segundos, r.n,
              perdidos);
  std::printf("  p50 %.1f us, p99 %.1f us, max %.1f us\n", r.p50, r.p99, r.max);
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
  vibracion(segundos);
  latencia_uhid(false, segundos);
  latencia_uhid(true, segundos);
  return 0;
}
