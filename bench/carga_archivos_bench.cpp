// Loading large user files: a settings file of 200,000 keys (about 3.3 MB, the case that once
// took 40 s) and macro, weapon and profile files of 50,000 entries. Time per whole load.
//
// Growth (BM_crecimiento/...): the same load on n and on 4n entries, best of three each. Linear
// loading takes about 4 times as long, quadratic 16 times. Bound: the ratio stays below 9; a
// ratio at or above it is reported as an error of that benchmark.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "almacen/ajustes.hpp"
#include "almacen/armas.hpp"
#include "almacen/perfiles.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/linux/plataforma_linux.hpp"
#include "motor/macros.hpp"

namespace {

namespace fs = std::filesystem;

fs::path archivo(const std::string& nombre, int n, std::string (*entrada)(int)) {
  const fs::path ruta = fs::temp_directory_path() / ("quorrel_bench_" + std::to_string(::getpid()) + "_" + nombre);
  std::string texto = "{";
  for (int i = 0; i < n; ++i) texto += (i ? ",\n  " : "\n  ") + entrada(i);
  quorrel::plataforma::archivos_posix()->reemplazar(ruta, texto + "\n}\n");
  return ruta;
}

std::string entrada_ajustes(int i) { return "\"clave_" + std::to_string(i) + "\": " + std::to_string(i % 100); }
std::string entrada_macros(int i) {
  return "\"Macro " + std::to_string(i) + "\": {\"steps\": [[\"CROSS\", 20, 10], [\"R1\", 30, 0]]}";
}
std::string entrada_armas(int i) {
  return "\"Arma " + std::to_string(i) + "\": {\"vertical\": 0.3, \"horizontal\": 0.1}";
}
std::string entrada_perfiles(int i) {
  return "\"Perfil " + std::to_string(i) + "\": {\"rapid_fire\": true, \"rf_on_ms\": 20}";
}

// The loaders print their warnings on standard output; a benchmark wants none of that.
class SinSalida {
 public:
  SinSalida() : _antes(std::cout.rdbuf(nullptr)) {}
  ~SinSalida() { std::cout.rdbuf(_antes); }

 private:
  std::streambuf* _antes;
};

void BM_ajustes_200000_claves(benchmark::State& estado) {
  const fs::path ruta = archivo("ajustes.json", 200000, entrada_ajustes);
  estado.counters["bytes"] = static_cast<double>(fs::file_size(ruta));
  SinSalida silencio;
  for (auto _ : estado) benchmark::DoNotOptimize(quorrel::ajustes::cargar(*quorrel::plataforma::archivos_posix(), ruta));
  fs::remove(ruta);
}
BENCHMARK(BM_ajustes_200000_claves)->Unit(benchmark::kMillisecond);

void BM_macros_50000(benchmark::State& estado) {
  const fs::path ruta = archivo("macros.json", 50000, entrada_macros);
  for (auto _ : estado) benchmark::DoNotOptimize(quorrel::macros::cargar(*quorrel::plataforma::archivos_posix(), ruta, std::nullopt));
  fs::remove(ruta);
}
BENCHMARK(BM_macros_50000)->Unit(benchmark::kMillisecond);

void BM_armas_50000(benchmark::State& estado) {
  const fs::path ruta = archivo("armas.json", 50000, entrada_armas);
  for (auto _ : estado) benchmark::DoNotOptimize(quorrel::armas::cargar(*quorrel::plataforma::archivos_posix(), ruta));
  fs::remove(ruta);
}
BENCHMARK(BM_armas_50000)->Unit(benchmark::kMillisecond);

void BM_perfiles_50000(benchmark::State& estado) {
  const fs::path ruta = archivo("perfiles.json", 50000, entrada_perfiles);
  for (auto _ : estado) benchmark::DoNotOptimize(quorrel::perfiles::cargar(*quorrel::plataforma::archivos_posix(), ruta, std::nullopt));
  fs::remove(ruta);
}
BENCHMARK(BM_perfiles_50000)->Unit(benchmark::kMillisecond);

constexpr double COTA_CRECIMIENTO = 9.0;

void BM_crecimiento(benchmark::State& estado, const char* nombre, int n, std::string (*entrada)(int),
                    void (*cargar)(const fs::path&)) {
  const std::string base(nombre);
  const fs::path poco = archivo(base + "_n.json", n, entrada);
  const fs::path mucho = archivo(base + "_4n.json", 4 * n, entrada);
  const auto segundos = [cargar](const fs::path& ruta) {
    const auto t0 = std::chrono::steady_clock::now();
    cargar(ruta);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  SinSalida silencio;
  double t_poco = 1e9;
  double t_mucho = 1e9;
  for (auto _ : estado) {
    t_poco = std::min(t_poco, segundos(poco));
    t_mucho = std::min(t_mucho, segundos(mucho));
  }
  fs::remove(poco);
  fs::remove(mucho);
  const double razon = t_mucho / t_poco;
  estado.counters["n"] = n;
  estado.counters["s_n"] = t_poco;
  estado.counters["s_4n"] = t_mucho;
  estado.counters["razon_4n_n"] = razon;
  if (!(razon < COTA_CRECIMIENTO)) estado.SkipWithError("la carga crece más que linealmente (razón >= 9)");
}
BENCHMARK_CAPTURE(BM_crecimiento, ajustes, "ajustes", 50000, entrada_ajustes,
                  [](const fs::path& r) { benchmark::DoNotOptimize(quorrel::ajustes::cargar(*quorrel::plataforma::archivos_posix(), r)); })
    ->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_crecimiento, macros, "macros", 12500, entrada_macros,
                  [](const fs::path& r) { benchmark::DoNotOptimize(quorrel::macros::cargar(*quorrel::plataforma::archivos_posix(), r, std::nullopt)); })
    ->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_crecimiento, armas, "armas", 12500, entrada_armas,
                  [](const fs::path& r) { benchmark::DoNotOptimize(quorrel::armas::cargar(*quorrel::plataforma::archivos_posix(), r)); })
    ->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_crecimiento, perfiles, "perfiles", 12500, entrada_perfiles,
                  [](const fs::path& r) { benchmark::DoNotOptimize(quorrel::perfiles::cargar(*quorrel::plataforma::archivos_posix(), r, std::nullopt)); })
    ->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
