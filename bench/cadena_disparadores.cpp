// The chain's rate with a huge trigger table (a plain program, not a pass/fail check): the
// simulated Edge playing its script at 1000 reports a second through the real reader, the engine
// and the loop in low-latency mode at 500 Hz, to the simulated virtual bus. Three tables:
//   1. the handful of bindings a player has;
//   2. 200,000 entries handed to the engine as they are (only the index at work);
//   3. the same 200,000 entries loaded from a settings file (cut to the loader's bound).
// For each: states sent a second, late passes, and the first tick (which parses and indexes).
//
// Usage: cadena_disparadores [seconds per table, default 5]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "almacen/ajustes.hpp"
#include "cadena/passthrough.hpp"
#include "comun/diagnostico.hpp"
#include "motor/disparadores.hpp"
#include "motor/engine.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/nativa.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"

namespace {

using namespace quorrel;
using Reloj = std::chrono::steady_clock;

constexpr std::size_t ENTRADAS = 200000;

const char* POCOS = R"({
  "FN_LEFT": "Rapid Fire", "FN_RIGHT": "YY", "L1+SQUARE": "Salto", "R1+SQUARE": "Agacha",
  "SQUARE": "Deslizar", "CREATE": "@visor", "OPTIONS+PS": "@apagar"
})";

const char* MACROS = R"({
  "YY": {"loop": true, "steps": [["TRIANGLE", 40, 110], ["TRIANGLE", 40, 160]]},
  "Salto": {"steps": [["CROSS", 30, 20]]}, "Agacha": {"steps": [["CIRCLE", 30, 20]]},
  "Deslizar": {"steps": [["CIRCLE", 60, 0]]}, "Rapid Fire": {"rapid_fire": true, "steps": []}
})";

// 200,000 distinct keys over every binding of one to three known buttons, each written in many
// ways (leading empty pieces), so that every entry is a binding the controller can hold.
Json tabla_enorme() {
  std::vector<std::string> combinaciones;
  const auto& o = disparadores::ORDEN;
  for (std::size_t a = 0; a < o.size(); ++a) {
    combinaciones.emplace_back(o[a]);
    for (std::size_t b = a + 1; b < o.size(); ++b) {
      combinaciones.push_back(std::string(o[a]) + "+" + std::string(o[b]));
      for (std::size_t c = b + 1; c < o.size(); ++c) {
        combinaciones.push_back(std::string(o[a]) + "+" + std::string(o[b]) + "+" + std::string(o[c]));
      }
    }
  }
  const char* destinos[] = {"YY", "Salto", "Agacha", "Deslizar", "nadie"};
  Json t = Json::object();
  for (std::size_t i = 0; i < ENTRADAS; ++i) {
    const std::size_t variante = i / combinaciones.size();
    t[std::string(variante, '+') + combinaciones[i % combinaciones.size()]] = destinos[i % 5];
  }
  return t;
}

void medir(const char* nombre, EngineConfig config, double segundos) {
  TablaMacros tabla = TablaMacros::desde_json(Json::parse(MACROS));
  Engine motor(tabla, config);
  // The first tick parses and indexes the table: timed apart from the run.
  const auto t0 = Reloj::now();
  const auto maquina = plataforma::plataforma_nativa();
  auto reloj = maquina.reloj;
  motor.transform(PadState{}, reloj->segundos());
  const double primero_ms = std::chrono::duration<double, std::milli>(Reloj::now() - t0).count();

  auto hid = std::make_shared<plataforma::HidSimulado>();
  hid->agregar(SONY_VID, PID_EDGE)->reproducir(plataforma::guion_edge(), 1000.0);
  Passthrough::Opciones o;
  o.hz = 500;
  o.baja_latencia = true;
  o.hid = hid;
  o.bus = std::make_shared<plataforma::BusDs4Simulado>();
  o.temporizador = maquina.temporizador;
  o.transform = [&motor, reloj](const PadState& s) -> std::optional<PadState> {
    return motor.transform(s, reloj->segundos());
  };
  Passthrough cadena(std::move(o));
  cadena.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle
  const Json a = cadena.stats();
  const auto desde = Reloj::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(segundos));
  const Json b = cadena.stats();
  const double pasaron = std::chrono::duration<double>(Reloj::now() - desde).count();
  cadena.stop();
  const auto enviados = b["enviados"].get<long>() - a["enviados"].get<long>();
  const auto retrasos = b["retrasos"].get<long>() - a["retrasos"].get<long>();
  std::printf("%-44s %7zu disparadores  %7.0f estados/s  retrasos %ld de %ld  primer tick %8.1f ms\n",
              nombre, motor.disparadores().size(), static_cast<double>(enviados) / pasaron, retrasos, enviados, primero_ms);
}

// The loader's warnings, shown as the programs show them.
class SumideroSalida : public Sumidero {
 public:
  void recibir(const Mensaje& m) override {
    std::printf("%s%s\n", m.nivel == Nivel::aviso ? "AVISO: " : "", m.texto.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const double segundos = argc > 1 ? std::atof(argv[1]) : 5.0;
  poner_sumidero(std::make_shared<SumideroSalida>());
  EngineConfig pocos;
  pocos.triggers = Json::parse(POCOS);
  medir("tabla de un jugador", pocos, segundos);

  EngineConfig enorme;
  enorme.triggers = tabla_enorme();
  medir("200000 entradas, tal cual al motor", enorme, segundos);

  // Through the settings file, as a player's start-up reads it.
  const auto carpeta = std::filesystem::temp_directory_path() /
                       ("quorrel_cadena_disparadores_" + std::to_string(::getpid()));
  const auto ruta = carpeta / "ajustes.json";
  plataforma::plataforma_nativa().archivos->reemplazar(ruta, texto_json(a_json(enorme)));
  std::printf("(ajustes.json de %.1f MB)\n", static_cast<double>(std::filesystem::file_size(ruta)) / 1e6);
  const EngineConfig cargado = ajustes::cargar(*plataforma::plataforma_nativa().archivos, ruta);
  std::filesystem::remove_all(carpeta);
  medir("200000 entradas, desde ajustes.json", cargado, segundos);
  return 0;
}
