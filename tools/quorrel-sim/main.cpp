// quorrel-sim: replays a recorded or written session through the input engine, deterministically.
//
//   quorrel-sim [--ajustes FILE] [--macros FILE] [--armas FILE] [--mostrar-ajustes]
//
// Reads one JSON object per line on standard input (a controller state with its time, a raw USB
// input report, a macro launch, a setting change, a weapon change or a calibration) and writes
// one JSON line per input line on standard output, flushed at once. Warnings go to standard
// error, so that standard output carries nothing but JSON lines.

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "almacen/ajustes.hpp"
#include "app/consola.hpp"
#include "comun/json.hpp"
#include "almacen/armas.hpp"
#include "motor/engine.hpp"
#include "ajustes/engine_config.hpp"
#include "motor/macros.hpp"
#include "almacen/rutas.hpp"
#include "simulacion.hpp"

namespace {

namespace fs = std::filesystem;
using quorrel::Json;

constexpr std::string_view USO =
    "uso: quorrel-sim [--ajustes ARCHIVO] [--macros ARCHIVO] [--armas ARCHIVO] "
    "[--mostrar-ajustes]\n";

struct Opciones {
  std::optional<fs::path> ajustes;
  std::optional<fs::path> macros;
  std::optional<fs::path> armas;
  bool mostrar_ajustes = false;
};

std::optional<Opciones> leer_opciones(int argc, char** argv) {
  Opciones o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto valor = [&](std::optional<fs::path>& destino) {
      if (i + 1 >= argc) return false;
      destino = fs::path(argv[++i]);
      return true;
    };
    if (a == "--ajustes") {
      if (!valor(o.ajustes)) return std::nullopt;
    } else if (a == "--macros") {
      if (!valor(o.macros)) return std::nullopt;
    } else if (a == "--armas") {
      if (!valor(o.armas)) return std::nullopt;
    } else if (a == "--mostrar-ajustes") {
      o.mostrar_ajustes = true;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

quorrel::TablaMacros cargar_macros(const std::optional<fs::path>& archivo) {
  if (archivo) return quorrel::macros::cargar(*archivo, std::nullopt);
  // Without a file: what the program starts with when the user has none, the factory copy if
  // the resources are installed, else the built-in table. Nothing is copied or written.
  if (auto fabrica = quorrel::copia_de_fabrica("profiles", "macros.json")) {
    std::error_code ec;
    if (fs::is_regular_file(*fabrica, ec)) return quorrel::macros::cargar(*fabrica, std::nullopt);
  }
  return quorrel::macros::tabla_integrada();
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries nothing but JSON lines: warnings go to standard error.
  quorrel::poner_sumidero(std::make_shared<quorrel::app::SumideroConsola>(std::cerr));
  const auto opciones = leer_opciones(argc, argv);
  if (!opciones) {
    std::cerr << USO;
    return 2;
  }
  try {
    quorrel::EngineConfig config;
    quorrel::TablaMacros tabla;
    quorrel::TablaArmas armas;
    if (opciones->ajustes) config = quorrel::ajustes::cargar(*opciones->ajustes);
    tabla = cargar_macros(opciones->macros);
    // Without a file the replay has no weapons: the general recoil settings rule.
    if (opciones->armas) armas = quorrel::armas::cargar(*opciones->armas);
    if (opciones->mostrar_ajustes) {
      std::cout << quorrel::texto_json(quorrel::a_json(config)) << std::endl;
      return 0;
    }

    quorrel::Engine motor(tabla, config, armas);
    quorrel::sim::Simulacion simulacion(motor);
    std::string linea;
    long numero = 0;
    while (std::getline(std::cin, linea)) {
      ++numero;
      if (auto salida = simulacion.procesar(linea, numero)) std::cout << *salida << std::endl;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
}
