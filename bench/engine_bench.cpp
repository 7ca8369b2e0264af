// Time and heap allocations of one engine tick with every feature of the pipeline switched on:
// shaping with smoothing, both buff circles, rapid fire on a held trigger, the tremor filter,
// the lightbar painter, a dozen bindings, three held looping macros plus the automatic Auto-Ping,
// manual recoil from the active weapon and the learned compensator, with bursts of 1 s and
// releases of 0.5 s so that the learner learns and its owner is written back once a burst.
//
//   build/bench/engine_bench            (median of 9 runs; counter allocs_por_tick)

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "motor/aim.hpp"
#include "motor/engine.hpp"

namespace {
std::atomic<long long> reservas{0};
}

// Every heap allocation of the process passes here, so a tick's allocations can be counted.
// GCC pairs the replaced operators with the malloc/free inside them and warns of a mismatch
// that cannot happen: every form below allocates and frees through malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  reservas.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  reservas.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quorrel {
namespace {

const char* MACROS = R"({
  "Auto-Ping": {"steps": [["DPAD_UP", 20, 0]], "auto_on_r2": true, "auto_cooldown_ms": 43},
  "Rapid Fire": {"rapid_fire": true},
  "YY": {"steps": [["TRIANGLE", 40, 60], ["TRIANGLE", 40, 0]], "loop": true},
  "Salto": {"frames": [{"press": ["LEFT_STICK_UP", "CROSS"], "wait": 100},
                       {"release": ["CROSS"], "wait": 50}, {"release": ["LEFT_STICK_UP"]}],
            "loop": true, "buff_suspend_ms": 0},
  "Agacha": {"steps": [["CIRCLE", 30, 30], ["R3", 30, 30]], "loop": true},
  "Deslizar": {"steps": [["CIRCLE", 120, 0]]},
  "Armado": {"steps": [["L1", 10, 0]], "auto_mode": true, "auto_cooldown_ms": 100},
  "Dinero": {"steps": [["DPAD_DOWN", 20, 20], ["CROSS", 20, 0]]}
})";

const char* TRIGGERS = R"({
  "FN_LEFT": "Rapid Fire", "FN_RIGHT": "YY", "L1+SQUARE": "Salto", "R1+SQUARE": "Agacha",
  "SQUARE": "Deslizar", "DPAD_LEFT": "Armado", "L1+R1+CROSS": "Dinero", "CREATE": "@visor",
  "OPTIONS+PS": "@apagar", "TOUCHPAD": {"macro": "@arma_siguiente", "pasa": true},
  "DPAD_RIGHT+L3": "Dinero", "MUTE": "nadie"
})";

void configurar(EngineConfig& c) {
  const AjustesAim a = ajustes_de_curva("precision");
  c.aim_moldeado = true;
  c.aim_zona_muerta = a.zona_muerta;
  c.aim_zona_maxima = a.zona_maxima;
  c.aim_expo = a.expo;
  c.aim_expo_mezcla = 0.8;
  c.aim_anti_zona_muerta = a.anti_zona_muerta;
  c.aim_suavizado = a.suavizado;
  c.buff_aim = true;
  c.buff_ads = true;
  c.filtro_temblor = true;
  c.filtro_botones = {"R3", "L3"};
  c.rapid_fire = true;
  c.triggers = Json::parse(TRIGGERS);
  c.recoil_enabled = true;
  c.recoil_ai_enabled = true;
  c.arma_activa = "Fusil";
}

TablaArmas armas_de_prueba() {
  TablaArmas t;
  PerfilArma fusil;
  fusil.vertical = 0.41;
  fusil.horizontal = -0.05;
  fusil.retardo_ms = 20;
  fusil.subida_ms = 120;
  t.poner("Fusil", fusil);
  t.poner("Escopeta", PerfilArma{});
  return t;
}

// R2 (and its button) for the i-th tick: 500 ticks of fire, 250 released.
void gatillo(PadState& p, long long i) {
  const bool fuego = i % 750 < 500;
  p.r2 = fuego ? 1.0 : 0.0;
  if (fuego) {
    p.buttons.poner(Boton::R2);
  } else {
    p.buttons.quitar(Boton::R2);
  }
}

void BM_TickCompleto(benchmark::State& st) {
  TablaMacros tabla = TablaMacros::desde_json(Json::parse(MACROS));
  EngineConfig config;
  configurar(config);
  TablaArmas armas = armas_de_prueba();
  Engine motor(tabla, config, armas);
  long long pintadas = 0;
  motor.poner_pintar_luz([&](int, int, int) { ++pintadas; });

  PadState p;
  p.lx = 0.31;
  p.ly = -0.42;
  p.rx = 0.27;
  p.ry = 0.11;
  p.l2 = 0.9;
  p.r2 = 1.0;
  // FN_RIGHT, L1+SQUARE and R1+SQUARE hold three looping macros; R3 sits in the tremor filter.
  p.buttons = Botones{Boton::FN_RIGHT, Boton::L1, Boton::R1, Boton::SQUARE, Boton::R2, Boton::R3};

  double t = 0.0;
  long long i = 0;
  for (; i < 1000; ++i) {  // parse, start, settle, and a first burst learned
    gatillo(p, i);
    motor.transform(p, t += 0.002);
  }
  if (motor.macros_en_curso().size() < 3) st.SkipWithError("the held macros did not start");
  // Building the engine and parsing the tables allocate: a zero here means the count is blind.
  if (reservas.load() == 0) st.SkipWithError("the allocation counter is not hooked in");
  auto rafagas_fusil = [&motor] {
    return motor.con_armas([](const TablaArmas& a) { return a.buscar("Fusil")->ai_rafagas; });
  };
  const int rafagas_antes = rafagas_fusil();

  const long long antes = reservas.load();
  for (auto _ : st) {
    gatillo(p, i++);
    PadState s = motor.transform(p, t += 0.002);
    benchmark::DoNotOptimize(s);
  }
  const long long hechas = reservas.load() - antes;
  st.counters["allocs_por_tick"] =
      benchmark::Counter(static_cast<double>(hechas) / static_cast<double>(st.iterations()));
  st.counters["macros_en_curso"] = static_cast<double>(motor.macros_en_curso().size());
  st.counters["rafagas_aprendidas"] = static_cast<double>(rafagas_fusil() - rafagas_antes);
}
BENCHMARK(BM_TickCompleto)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_TickPorDefecto(benchmark::State& st) {
  TablaMacros tabla = macros::tabla_integrada();
  EngineConfig config;
  Engine motor(tabla, config);
  PadState p;
  p.rx = 0.3;
  double t = 0.0;
  motor.transform(p, t);
  const long long antes = reservas.load();
  for (auto _ : st) {
    PadState s = motor.transform(p, t += 0.002);
    benchmark::DoNotOptimize(s);
  }
  st.counters["allocs_por_tick"] = benchmark::Counter(
      static_cast<double>(reservas.load() - antes) / static_cast<double>(st.iterations()));
}
BENCHMARK(BM_TickPorDefecto)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace quorrel

BENCHMARK_MAIN();
