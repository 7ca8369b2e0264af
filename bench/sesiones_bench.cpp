// Recorded sessions (a plain program, not a pass/fail check). Three measurements:
//   1. replay throughput of the replay tool's line code, one core: states a second for raw report
//      lines and for state lines, with the default settings and with every feature on;
//   2. the recording's cost on the running chain (simulated devices, low-latency mode, 1000
//      reports a second with noisy motion sensors, the engine in the loop): report -> submit
//      p50/p99 without and with a recording, in rounds that take turns, and how much worse the
//      median round's p99 is with it (the goal: at most 5 %);
//   3. bytes a minute recorded, for reports with moving sticks and noisy motion sensors, and what
//      that makes for ten minutes.
//
// Usage: sesiones_bench [seconds per chain measurement, default 5]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "motor/engine.hpp"
#include "plataforma/nativa.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"
#include "reportes_numerados.hpp"
#include "sesiones/grabadora.hpp"
#include "sesiones/lineas.hpp"
#include "sesiones/simulacion.hpp"

namespace {

using namespace quorrel;
namespace fs = std::filesystem;
using banco::Reloj;

// A report as a player's controller sends it: sticks moving smoothly with a count of noise,
// triggers pressed in bursts, the counter, a sensor clock and gyro/accelerometer noise.
std::vector<std::uint8_t> reporte_realista(std::uint64_t n, std::mt19937& azar) {
  std::vector<std::uint8_t> r(USB_REPORT_LEN, 0);
  std::uniform_int_distribution<int> ruido(-1, 1), sensor(-40, 40);
  const double t = static_cast<double>(n) / 1000.0;
  const auto eje = [&](double v) {
    return static_cast<std::uint8_t>(std::clamp(128.0 + 100.0 * v + ruido(azar), 0.0, 255.0));
  };
  r[0] = USB_REPORT_ID;
  r[1] = eje(std::sin(t * 0.7));
  r[2] = eje(std::cos(t * 0.5));
  r[3] = eje(std::sin(t * 2.1) * 0.6);
  r[4] = eje(std::cos(t * 1.7) * 0.4);
  const bool disparo = std::fmod(t, 4.0) < 1.2;
  r[6] = disparo ? 255 : 0;
  r[7] = static_cast<std::uint8_t>(n);
  r[8] = disparo ? 0x08 : 0x08;
  r[10] = disparo ? 0x08 : 0x00;
  for (int i = 16; i < 28; i += 2) {
    const int v = sensor(azar) + (i >= 22 ? (i == 24 ? 8192 : 0) : 0);
    r[i] = static_cast<std::uint8_t>(v & 0xFF);
    r[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  const auto marca = static_cast<std::uint32_t>(n * 3000u);
  for (int i = 0; i < 4; ++i) r[28 + i] = static_cast<std::uint8_t>(marca >> (8 * i));
  r[53] = 0x08;  // battery
  return r;
}

EngineConfig todo_activo() {
  EngineConfig c;
  c.aim_moldeado = true;
  c.aim_expo = 0.6;
  c.aim_suavizado = 0.3;
  c.aim_zona_muerta = 0.05;
  c.buff_aim = true;
  c.buff_ads = true;
  c.filtro_temblor = true;
  c.rapid_fire = true;
  c.recoil_enabled = true;
  c.recoil_vertical = 0.3;
  c.recoil_ai_enabled = true;
  c.arma_activa = "Fusil";
  return c;
}

void repeticion() {
  constexpr std::size_t N = 300000;
  std::mt19937 azar(7);
  std::vector<std::string> reportes, estados;
  reportes.reserve(N);
  estados.reserve(N);
  for (std::size_t i = 0; i < N; ++i) {
    const double t = 100.0 + static_cast<double>(i) * 0.001;
    const auto r = reporte_realista(i, azar);
    std::string l = "{\"t\":";
    sesiones::anadir_real_exacto(l, t);
    l += ",\"reporte\":\"";
    sesiones::anadir_hex(l, r.data(), r.size());
    l += "\"}";
    reportes.push_back(std::move(l));
    PadState p = parse_report(r);
    p.movimiento = {};
    p.tactil = {};
    p.bateria = {};
    std::string e;
    sesiones::anadir_linea_estado(e, t, p);
    estados.push_back(std::move(e));
  }
  for (const bool todo : {false, true}) {
    for (const auto* lineas : {&reportes, &estados}) {
      TablaMacros macros = macros::tabla_integrada();
      EngineConfig config = todo ? todo_activo() : EngineConfig{};
      TablaArmas armas;
      if (todo) armas.poner("Fusil", PerfilArma::desde_dict(Json{{"vertical", 0.4}, {"horizontal", 0.1}}));
      Engine motor(macros, config, armas);
      sim::Simulacion s(motor);
      std::string salida;
      std::size_t bytes = 0;
      const auto t0 = Reloj::now();
      long n = 0;
      for (const std::string& l : *lineas) {
        s.procesar(l, ++n, salida);
        salida += '\n';
        if (salida.size() > 65536) {
          bytes += salida.size();
          salida.clear();
        }
      }
      const double s_usados = std::chrono::duration<double>(Reloj::now() - t0).count();
      std::printf("repeticion, %s, lineas de %s: %.0f estados/s (%zu estados en %.3f s, %.1f MB de salida)\n",
                  todo ? "todo activo" : "por defecto", lineas == &reportes ? "reporte" : "estado",
                  static_cast<double>(N) / s_usados, N, s_usados, static_cast<double>(bytes) / 1e6);
    }
  }
}

// A numbered report (its number in the stick X bytes, for matching the submit) with what a
// player's controller adds: the Y axes moving and noisy motion sensors, so that the recorder
// compresses no better than on a real session.
plataforma::ReporteCrudo reporte_numerado_con_ruido(std::uint64_t n, std::mt19937& azar) {
  auto r = banco::reporte_numerado(n);
  std::uniform_int_distribution<int> sensor(-40, 40);
  const double t = static_cast<double>(n) / 1000.0;
  r[2] = static_cast<std::uint8_t>(128.0 + 100.0 * std::sin(t * 0.5));
  r[4] = static_cast<std::uint8_t>(128.0 + 60.0 * std::cos(t * 1.7));
  for (int i = 16; i < 28; i += 2) {
    const int v = sensor(azar) + (i == 24 ? 8192 : 0);
    r[i] = static_cast<std::uint8_t>(v & 0xFF);
    r[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  return r;
}

struct Ronda {
  std::vector<double> us;  // report -> submit of every report matched with its submit
  std::optional<sesiones::EstadoGrabacion> grabacion;
};

// One run of the chain with the engine in the loop, recording or not.
Ronda ronda_en_cadena(bool grabando, double segundos) {
  constexpr std::size_t N = 65536;
  std::vector<std::atomic<std::int64_t>> entrega(N), envio(N);
  for (std::size_t i = 0; i < N; ++i) {
    entrega[i].store(0);
    envio[i].store(0);
  }
  auto hid = std::make_shared<plataforma::HidSimulado>();
  auto mando = hid->agregar(SONY_VID, PID_EDGE);
  mando->al_entregar([&](Reloj::time_point t, std::span<const std::uint8_t> b) {
    if (b.size() > 3) entrega[b[1] | (b[3] << 8)].store(banco::ns(t));
  });
  mando->reproducir([azar = std::mt19937(3)](std::uint64_t n, double) mutable { return reporte_numerado_con_ruido(n, azar); },
                    1000.0);
  auto bus = std::make_shared<plataforma::BusDs4Simulado>();
  bus->al_enviar([&](const plataforma::ReporteDs4& r, Reloj::time_point t) {
    std::int64_t cero = 0;
    envio[r.bThumbLX | (r.bThumbRX << 8)].compare_exchange_strong(cero, banco::ns(t));
  });
  TablaMacros macros;
  EngineConfig config;
  Engine motor(macros, config);
  auto punto = std::make_shared<sesiones::PuntoGrabacion>();
  const fs::path carpeta = fs::temp_directory_path() / ("quorrel_bench_sesion_" + std::to_string(::getpid()));
  fs::remove_all(carpeta);
  if (grabando) punto->iniciar(motor, carpeta);
  Passthrough::Opciones o;
  o.hz = 500;
  o.baja_latencia = true;
  o.hid = hid;
  o.bus = bus;
  o.temporizador = plataforma::plataforma_nativa().temporizador;
  const auto inicio = Reloj::now();
  o.transform = [&motor, inicio](const PadState& s) -> std::optional<PadState> {
    return motor.transform(s, std::chrono::duration<double>(Reloj::now() - inicio).count());
  };
  o.on_reporte = [punto](std::span<const std::uint8_t> d, const PadState& s) { punto->reporte(d, s); };
  Passthrough p(std::move(o));
  p.start();
  std::this_thread::sleep_for(std::chrono::duration<double>(segundos + 0.5));
  p.stop();
  Ronda ronda;
  ronda.grabacion = punto->parar(motor);
  bus->al_enviar(nullptr);
  mando->al_entregar(nullptr);
  const std::size_t hasta = std::min<std::size_t>(N, mando->entregados());
  for (std::size_t i = 500; i < hasta; ++i) {  // the first half second warms up
    const auto a = entrega[i].load();
    const auto b = envio[i].load();
    if (a == 0 || b == 0 || b < a) continue;
    ronda.us.push_back(static_cast<double>(b - a) / 1000.0);
  }
  fs::remove_all(carpeta);
  return ronda;
}

// Rounds without and with a recording take turns, so that a change in the machine's load falls
// on both alike. The comparison takes each kind's median round p99: one stall of the machine in
// one round (a shared machine has them) moves a pooled p99 more than the recording does.
void coste_en_cadena(double segundos) {
  constexpr int RONDAS = 5;
  std::vector<double> p99_sin, p99_con, p50_sin, p50_con;
  for (int i = 0; i < RONDAS; ++i) {
    for (const bool g : {false, true}) {
      const Ronda r = ronda_en_cadena(g, segundos);
      const auto p = banco::percentiles(r.us);
      std::printf("  ronda %d, %s: p50 %.1f us, p99 %.1f us, max %.1f us (%zu)", i + 1, g ? "grabando" : "sin grabar",
                  p.p50, p.p99, p.max, p.n);
      if (r.grabacion) {
        std::printf("; %lld lineas, %lld bytes, %lld perdidas", static_cast<long long>(r.grabacion->lineas),
                    static_cast<long long>(r.grabacion->bytes), static_cast<long long>(r.grabacion->perdidas));
      }
      std::printf("\n");
      (g ? p99_con : p99_sin).push_back(p.p99);
      (g ? p50_con : p50_sin).push_back(p.p50);
    }
  }
  const auto mediana = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double a = mediana(p99_sin), b = mediana(p99_con);
  std::printf("cadena con motor, baja latencia, 1000 reportes/s, %d rondas de %.1f s: reporte -> envio, mediana de las rondas\n",
              RONDAS, segundos);
  std::printf("  sin grabar: p50 %.1f us, p99 %.1f us\n", mediana(p50_sin), a);
  std::printf("  grabando:   p50 %.1f us, p99 %.1f us\n", mediana(p50_con), b);
  if (a > 0) std::printf("  p99 grabando %+.1f %% (objetivo: como mucho +5 %%)\n", 100.0 * (b / a - 1.0));
}

void bytes_por_minuto() {
  const fs::path carpeta = fs::temp_directory_path() / ("quorrel_bench_bytes_" + std::to_string(::getpid()));
  fs::remove_all(carpeta);
  TablaMacros macros;
  EngineConfig config;
  Engine motor(macros, config);
  sesiones::Grabadora::Opciones o;
  o.carpeta = carpeta;
  o.capacidad = 64u << 20;  // the whole minute fits: this measures size, not the ring
  sesiones::Grabadora g(o, config, Json::object(), "{}");
  std::mt19937 azar(11);
  constexpr std::uint64_t REPORTES = 60000;  // one minute at 1000 a second
  for (std::uint64_t n = 0; n < REPORTES; ++n) {
    const auto r = reporte_realista(n, azar);
    const PadState s = parse_report(r);
    g.reporte(r, s);
    g.tick(s, 5000.0 + static_cast<double>(n) * 0.001 + 1e-7 * static_cast<double>(n % 7), config, 0);
    g.tras_tick(config, 0);
  }
  g.parar();
  const auto e = g.estado();
  std::printf("grabacion: %lld lineas en un minuto a 1000 reportes/s: %lld bytes/min (%.1f MB en 10 min), %lld perdidas\n",
              static_cast<long long>(e.lineas), static_cast<long long>(e.bytes),
              static_cast<double>(e.bytes) * 10.0 / 1e6, static_cast<long long>(e.perdidas));
  fs::remove_all(carpeta);
}

}  // namespace

int main(int argc, char** argv) {
  const double segundos = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (!(segundos > 0.0) || segundos > 60.0) {
    std::fprintf(stderr, "uso: sesiones_bench [segundos, 0 < s <= 60]\n");
    return 2;
  }
  repeticion();
  bytes_por_minuto();
  coste_en_cadena(segundos);
  return 0;
}
