// One look of HUD weapon recognition on a real X screen (a virtual server of its own): the
// "Full HD" display rectangle grabbed, reduced and compared with 30 templates. Goal: the whole
// look within 2 ms. The parts are measured on their own as well, and the grab also without
// shared memory (the plain-request path that a remote server gets).
//
//   build/bench/hud_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "apoyo/hud_dibujado.hpp"
#include "apoyo/ventana_x.hpp"
#include "apoyo/xvfb.hpp"
#include "vision/detector.hpp"
#include "plataforma/linux/plataforma_linux.hpp"

namespace {

using namespace quorrel;

const vision::Region REGION = *vision::region_de("Full HD");

struct Escena {
  std::unique_ptr<prueba::Xvfb> servidor;
  std::unique_ptr<prueba::VentanaX> ventana;
  std::shared_ptr<plataforma::Pantalla> pantalla;
};

Escena preparar(const std::vector<std::string>& extra) {
  Escena e;
  std::string motivo;
  e.servidor = prueba::Xvfb::arrancar(motivo, extra);
  if (!e.servidor) {
    std::fprintf(stderr, "Xvfb cannot be started here: %s\n", motivo.c_str());
    std::exit(1);
  }
  e.ventana = std::make_unique<prueba::VentanaX>(e.servidor->display());
  e.ventana->mostrar(REGION.izquierda - prueba::MARGEN_HUD, REGION.arriba - prueba::MARGEN_HUD,
                     prueba::dibujar_hud("M4A1", 0.0, 1.0));
  e.pantalla = plataforma::abrir_pantalla_x11(e.servidor->display());
  return e;
}

Escena& con_shm() {
  static Escena e = preparar({});
  return e;
}

// 30 weapons, the one on screen last, so that every template is compared and the best found late.
vision::TablaPlantillas treinta() {
  vision::TablaPlantillas t;
  for (int i = 0; i < 29; ++i) {
    const auto hud = prueba::dibujar_hud("ARMA-" + std::to_string(i), 0.0, 1.0);
    const plataforma::ImagenPantalla recorte = [&] {
      plataforma::ImagenPantalla r;
      r.ancho = REGION.ancho;
      r.alto = REGION.alto;
      r.bgrx.resize(r.paso() * static_cast<std::size_t>(r.alto));
      for (int y = 0; y < r.alto; ++y) {
        std::copy_n(hud.pixel(prueba::MARGEN_HUD, prueba::MARGEN_HUD + y), r.paso(), r.pixel(0, y));
      }
      return r;
    }();
    t.push_back({"ARMA-" + std::to_string(i), vision::reducir(vision::VistaImagen::de(recorte))});
  }
  plataforma::ImagenPantalla actual;
  con_shm().pantalla->copiar(REGION, actual);
  t.push_back({"M4A1", vision::reducir(vision::VistaImagen::de(actual))});
  return t;
}

void copia(benchmark::State& state, plataforma::Pantalla& pantalla) {
  plataforma::ImagenPantalla buffer;
  for (auto _ : state) {
    pantalla.copiar(REGION, buffer);
    benchmark::DoNotOptimize(buffer.bgrx.data());
  }
}

void BM_copia_mit_shm(benchmark::State& state) { copia(state, *con_shm().pantalla); }

void BM_copia_sin_shm(benchmark::State& state) {
  static Escena e = preparar({"-extension", "MIT-SHM"});
  copia(state, *e.pantalla);
}

void BM_reducir(benchmark::State& state) {
  plataforma::ImagenPantalla buffer;
  con_shm().pantalla->copiar(REGION, buffer);
  for (auto _ : state) benchmark::DoNotOptimize(vision::reducir(vision::VistaImagen::de(buffer)));
}

void BM_comparar_30(benchmark::State& state) {
  const vision::Detector d(con_shm().pantalla, plataforma::archivos_posix(), "Full HD", 0.8, treinta());
  plataforma::ImagenPantalla buffer;
  con_shm().pantalla->copiar(REGION, buffer);
  const auto huella = vision::reducir(vision::VistaImagen::de(buffer));
  for (auto _ : state) benchmark::DoNotOptimize(d.comparar(huella));
}

void BM_detectar_30(benchmark::State& state) {
  const vision::Detector d(con_shm().pantalla, plataforma::archivos_posix(), "Full HD", 0.8, treinta());
  if (d.detectar().nombre != "M4A1") state.SkipWithError("the weapon on screen was not recognised");
  for (auto _ : state) benchmark::DoNotOptimize(d.detectar());
}

}  // namespace

BENCHMARK(BM_copia_mit_shm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_copia_sin_shm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_reducir)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_comparar_30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_detectar_30)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
