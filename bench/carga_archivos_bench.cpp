// Loading large user files: a settings file of 200,000 keys (about 3.3 MB, the case that once
// took 40 s) and macro, weapon and profile files of 50,000 entries. Time per whole load.

#include <benchmark/benchmark.h>

#include <unistd.h>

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

// The loaders print their warnings on standard output; a benchmark wants none of that.
class SinSalida {
 public:
  SinSalida() : _antes(std::cout.rdbuf(nullptr)) {}
  ~SinSalida() { std::cout.rdbuf(_antes); }

 private:
  std::streambuf* _antes;
};

void BM_ajustes_200000_claves(benchmark::State& estado) {
  const fs::path ruta = archivo("ajustes.json", 200000, [](int i) {
    return "\"clave_" + std::to_string(i) + "\": " + std::to_string(i % 100);
  });
  estado.counters["bytes"] = static_cast<double>(fs::file_size(ruta));
  SinSalida silencio;
  for (auto _ : estado) benchmark::DoNotOptimize(quorrel::ajustes::cargar(*quorrel::plataforma::archivos_posix(), ruta));
  fs::remove(ruta);
}
BENCHMARK(BM_ajustes_200000_claves)->Unit(benchmark::kMillisecond);

void BM_macros_50000(benchmark::State& estado) {
  const fs::path ruta = archivo("macros.json", 50000, [](int i) {
    return "\"Macro " + std::to_string(i) + "\": {\"steps\": [[\"CROSS\", 20, 10], [\"R1\", 30, 0]]}";
  });
  for (auto _ : estado) benchmark::DoNotOptimize(quorrel::macros::cargar(*quorrel::plataforma::archivos_posix(), ruta, std::nullopt));
  fs::remove(ruta);
}
BENCHMARK(BM_macros_50000)->Unit(benchmark::kMillisecond);

void BM_armas_50000(benchmark::State& estado) {
  const fs::path ruta = archivo("armas.json", 50000, [](int i) {
    return "\"Arma " + std::to_string(i) + "\": {\"vertical\": 0.3, \"horizontal\": 0.1}";
  });
  for (auto _ : estado) benchmark::DoNotOptimize(quorrel::armas::cargar(*quorrel::plataforma::archivos_posix(), ruta));
  fs::remove(ruta);
}
BENCHMARK(BM_armas_50000)->Unit(benchmark::kMillisecond);

void BM_perfiles_50000(benchmark::State& estado) {
  const fs::path ruta = archivo("perfiles.json", 50000, [](int i) {
    return "\"Perfil " + std::to_string(i) + "\": {\"rapid_fire\": true, \"rf_on_ms\": 20}";
  });
  for (auto _ : estado) benchmark::DoNotOptimize(quorrel::perfiles::cargar(*quorrel::plataforma::archivos_posix(), ruta, std::nullopt));
  fs::remove(ruta);
}
BENCHMARK(BM_perfiles_50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
