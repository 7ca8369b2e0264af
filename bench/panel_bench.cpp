// The panel must not disturb the chain. A plain program (not a pass/fail check) that runs the
// bridge with the engine on, over simulated devices (controller at 1000 reports a second, the
// chain in low-latency mode at 500 Hz), and measures:
//   1. the chain's report -> submit time without anyone polling the panel;
//   2. the same while a client polls `telemetria` through the loopback server 200 times a
//      second, and the round trip of those calls.
// Each report carries its number in the stick X bytes, which the engine passes through exactly
// with the factory settings, so a submit can be matched with the delivery of its report.
//
// Usage: panel_bench [seconds per measurement, default 5]

#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "almacen/rutas.hpp"
#include "cadena/lector.hpp"
#include "ocultacion/ocultacion_simulada.hpp"
#include "panel/api.hpp"
#include "panel/despachador.hpp"
#include "panel/servidor_web.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"
#include "reportes_numerados.hpp"
#include "plataforma/linux/plataforma_linux.hpp"
#include "plataforma/simulado/pantalla_simulada.hpp"

namespace {

using namespace quorrel;
using banco::Reloj;

using banco::ns;
using banco::percentiles;
using banco::reporte_numerado;

// Report numbers wrap at two bytes; each measurement window records its own deliveries.
struct Marcas {
  static constexpr std::size_t N = 65536;
  std::vector<std::atomic<std::int64_t>> entrega = std::vector<std::atomic<std::int64_t>>(N);
  std::vector<std::atomic<std::int64_t>> envio = std::vector<std::atomic<std::int64_t>>(N);
  std::atomic<bool> activo{false};

  void limpiar() {
    for (std::size_t i = 0; i < N; ++i) {
      entrega[i].store(0);
      envio[i].store(0);
    }
  }
  std::vector<double> latencias_us() const {
    std::vector<double> us;
    for (std::size_t i = 0; i < N; ++i) {
      const auto e = entrega[i].load();
      const auto s = envio[i].load();
      if (e != 0 && s >= e) us.push_back(static_cast<double>(s - e) / 1000.0);
    }
    return us;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const double segundos = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (!(segundos > 0.0) || segundos > 60.0) {
    std::fprintf(stderr, "uso: panel_bench [segundos, 0 < s <= 60]\n");
    return 2;
  }
  // Nothing of the user's is read or written: a data folder of the run's own.
  char plantilla[] = "/tmp/quorrel_panel_bench_XXXXXX";
  if (!::mkdtemp(plantilla)) return 1;
  const std::filesystem::path datos = plantilla;
  fijar_raices(datos);

  auto marcas = std::make_unique<Marcas>();
  marcas->limpiar();
  auto hid = std::make_shared<plataforma::HidSimulado>();
  auto mando = hid->agregar(SONY_VID, PID_EDGE);
  mando->al_entregar([&](Reloj::time_point t, std::span<const std::uint8_t> b) {
    if (marcas->activo.load(std::memory_order_relaxed) && b.size() > 3) {
      marcas->entrega[b[1] | (b[3] << 8)].store(ns(t));
    }
  });
  mando->reproducir([](std::uint64_t n, double) { return reporte_numerado(n); }, 1000.0);
  auto bus = std::make_shared<plataforma::BusDs4Simulado>();
  bus->al_enviar([&](const plataforma::ReporteDs4& r, Reloj::time_point t) {
    if (!marcas->activo.load(std::memory_order_relaxed)) return;
    std::int64_t cero = 0;
    marcas->envio[r.bThumbLX | (r.bThumbRX << 8)].compare_exchange_strong(cero, ns(t));
  });

  int resultado = 0;
  {
    panel::OpcionesApi o;
    o.plataforma = plataforma::plataforma_linux();
    o.plataforma.hid = hid;
    o.plataforma.bus = bus;
    o.plataforma.pantalla = std::make_shared<plataforma::PantallaSimulada>(1920, 1080);
    o.ocultacion = std::make_shared<OcultacionSimulada>();
    o.comprobaciones_de_arranque = false;
    const auto o_archivos = o.plataforma.archivos;
    const auto o_azar = o.plataforma.aleatorio;
    const auto o_conexiones = o.plataforma.conexiones;
    panel::Api api(std::move(o));
    panel::Despachador despachador(api);
    panel::ServidorWeb servidor(despachador, {0, datos / "pagina", [](const std::string&) {}, o_archivos, o_azar,
                                                        o_conexiones});
    std::thread hilo_servidor([&] { servidor.servir(); });

    if (!api.alternar_motor()["motor"].get<bool>()) {
      std::fprintf(stderr, "el motor no arranco\n");
      resultado = 1;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const auto medir_cadena = [&](const char* titulo, auto&& durante) {
        marcas->limpiar();
        marcas->activo = true;
        durante();
        marcas->activo = false;
        const auto r = percentiles(marcas->latencias_us());
        std::printf("%s: %zu reportes enviados; reporte -> envio p50 %.1f us, p99 %.1f us, max %.1f us\n",
                    titulo, r.n, r.p50, r.p99, r.max);
        return r;
      };

      const auto sin = medir_cadena("cadena sin sondeo", [&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(segundos));
      });

      std::vector<double> ida_vuelta;
      std::size_t fallos = 0;
      const auto con = medir_cadena("cadena con sondeo", [&] {
        httplib::Client cliente("127.0.0.1", servidor.puerto());
        cliente.set_keep_alive(true);
        cliente.set_tcp_nodelay(true);
        const httplib::Headers cab{{panel::CABECERA_TOKEN, servidor.token()}};
        const auto periodo = std::chrono::microseconds(5000);  // 200 calls a second
        auto siguiente = Reloj::now();
        const auto fin = siguiente + std::chrono::duration_cast<Reloj::duration>(
                                         std::chrono::duration<double>(segundos));
        while (Reloj::now() < fin) {
          const auto t0 = Reloj::now();
          const auto r = cliente.Post("/api/telemetria", cab, "[]", "application/json");
          const auto t1 = Reloj::now();
          if (!r || r->status != 200) {
            ++fallos;
          } else {
            ida_vuelta.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
          }
          siguiente += periodo;
          std::this_thread::sleep_until(siguiente);
        }
      });
      // The share of the bridge itself: the same call made in the process, as often.
      std::vector<double> directa;
      for (int i = 0; i < static_cast<int>(segundos * 200); ++i) {
        const auto t0 = Reloj::now();
        api.telemetria();
        directa.push_back(std::chrono::duration<double, std::micro>(Reloj::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::microseconds(5000));
      }
      const auto d = percentiles(directa);
      std::printf("telemetria en el proceso, 200/s: p50 %.1f us, p99 %.1f us, max %.1f us\n", d.p50,
                  d.p99, d.max);
      const auto rt = percentiles(ida_vuelta);
      std::printf("telemetria por el servidor, 200/s, %.1f s: %zu llamadas, %zu fallos; ida y vuelta "
                  "p50 %.1f us, p99 %.1f us, max %.1f us\n",
                  segundos, rt.n, fallos, rt.p50, rt.p99, rt.max);
      if (sin.p99 > 0) {
        std::printf("p99 de la cadena con sondeo / sin sondeo: %.2f\n", con.p99 / sin.p99);
      }
    }
    api.cerrar();
    servidor.parar();
    hilo_servidor.join();
  }
  bus->al_enviar(nullptr);
  mando->al_entregar(nullptr);
  restablecer_raices();
  std::error_code ec;
  std::filesystem::remove_all(datos, ec);
  return resultado;
}
