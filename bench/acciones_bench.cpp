// How soon a controller action is carried out while the panel's page is hidden (only the
// telemetry is polled, as while a game is in front). A plain program, not a pass/fail check: it
// presses a button bound to "@arma_siguiente" over the simulated controller, times each press
// from the moment the controller holds it to the moment the panel's worker has run the action,
// and prints the percentiles. The goal is well under 100 ms.
//
// Usage: acciones_bench [presses, default 200]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "apoyo/banco_panel.hpp"
#include "reportes_numerados.hpp"

int main(int argc, char** argv) {
  using namespace quorrel;
  const int pulsaciones = argc > 1 ? std::atoi(argv[1]) : 200;
  if (pulsaciones <= 0 || pulsaciones > 100000) {
    std::fprintf(stderr, "uso: acciones_bench [pulsaciones, 1..100000]\n");
    return 2;
  }
  prueba::BancoPanel b({{"armas.json", R"({"A": {}, "B": {}})"},
                        {"ajustes.json", R"({"triggers": {"L1+CROSS": "@arma_siguiente"}})"}});
  panel::Api& api = b.abrir();
  if (!api.alternar_motor()["motor"].get<bool>()) {
    std::fprintf(stderr, "el motor no arrancó\n");
    return 1;
  }
  PadState pulsado;
  pulsado.buttons = Botones{Boton::L1, Boton::CROSS};
  std::vector<double> ms;
  for (int i = 1; i <= pulsaciones; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    b.poner_estado(pulsado);
    while (api.acciones_atendidas() < static_cast<std::uint64_t>(i)) {
      if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(5)) {
        std::fprintf(stderr, "la pulsación %d no se atendió en 5 s\n", i);
        return 1;
      }
      api.telemetria();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    b.poner_estado(PadState{});
    if (!b.esperar_salida({}, 5.0)) {
      std::fprintf(stderr, "el mando no soltó los botones\n");
      return 1;
    }
  }
  const auto p = banco::percentiles(ms);
  std::printf("de la pulsación a la acción hecha, %zu pulsaciones: p50 %.2f ms, p99 %.2f ms, "
              "máximo %.2f ms\n",
              p.n, p.p50, p.p99, p.max);
  return 0;
}
