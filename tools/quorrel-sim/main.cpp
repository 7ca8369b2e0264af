// quorrel-sim: replays a recorded or written session through the input engine, deterministically.
//
//   quorrel-sim [--ajustes FILE] [--macros FILE] [--armas FILE] [--datos DIR] [--mostrar-ajustes]
//
// Reads one JSON object per line on standard input (a controller state with its time, a raw USB
// input report, a macro launch, a setting change, a weapon change or a calibration) and writes
// one JSON line per input line on standard output, flushed at once. Warnings go to standard
// error, so that standard output carries nothing but JSON lines.

#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "almacen/ajustes.hpp"
#include "app/composicion.hpp"
#include "app/consola.hpp"
#include "app/linea_comandos.hpp"
#include "comun/json.hpp"
#include "comun/rutas_utf8.hpp"
#include "comun/texto.hpp"
#include "almacen/armas.hpp"
#include "motor/engine.hpp"
#include "ajustes/engine_config.hpp"
#include "motor/macros.hpp"
#include "almacen/rutas.hpp"
#include "simulacion.hpp"

namespace {

namespace fs = std::filesystem;
using quorrel::Json;

struct Opciones {
  std::optional<fs::path> ajustes;
  std::optional<fs::path> macros;
  std::optional<fs::path> armas;
  std::optional<fs::path> datos;
  bool mostrar_ajustes = false;
};

// A file named on the command line must exist: falling back to the defaults, as the program does
// for its own missing file, would replay something else than what was asked for.
std::function<std::string(std::string_view)> archivo(std::optional<fs::path>& destino) {
  return [&destino](std::string_view v) -> std::string {
    std::error_code ec;
    const fs::path ruta(v);
    if (!fs::exists(ruta, ec)) return "no existe " + std::string(v);
    if (fs::is_directory(ruta, ec)) return std::string(v) + " es una carpeta, no un archivo";
    destino = ruta;
    return {};
  };
}

std::vector<quorrel::app::Opcion> filas(Opciones& o) {
  return {
      {"--ajustes", "ARCHIVO", "los ajustes (con la forma de profiles/ajustes.json)",
       archivo(o.ajustes)},
      {"--macros", "ARCHIVO",
       "los macros (con la forma de profiles/macros.json); sin el, los de fabrica",
       archivo(o.macros)},
      {"--armas", "ARCHIVO", "los perfiles de armas (con la forma de profiles/armas.json)",
       archivo(o.armas)},
      {"--datos", "CARPETA",
       "toma de CARPETA/profiles los archivos que no se den con las opciones anteriores",
       [&o](std::string_view v) -> std::string {
         std::error_code ec;
         if (!fs::is_directory(quorrel::ruta_utf8(v), ec)) return std::string(v) + " no es una carpeta";
         o.datos = quorrel::ruta_utf8(v);
         return {};
       }},
      {"--mostrar-ajustes", "", "escribe los ajustes tal como se cargaron y termina",
       [&o](std::string_view) {
         o.mostrar_ajustes = true;
         return std::string();
       }},
  };
}

const quorrel::app::Programa PROGRAMA{
    "quorrel-sim",
    "pasa estados del mando, uno por linea JSON en la entrada, por el mismo motor que el "
    "programa y escribe una linea JSON por cada uno en la salida, sin mando ni esperas",
    [] {
      return std::string(
          "no escribe nada: lee solo los archivos que se le dan (o los de --datos CARPETA); "
          "sin ellos usa los ajustes por defecto, los macros de fabrica y ninguna arma");
    },
    "los avisos van a la salida de errores; la salida lleva solo lineas JSON.",
};

// The file to read for one user file: the one named by its flag, else the one in the --datos
// folder when it is there.
std::optional<fs::path> elegido(const std::optional<fs::path>& dado,
                                const std::optional<fs::path>& datos, const char* nombre) {
  if (dado) return dado;
  if (!datos) return std::nullopt;
  std::error_code ec;
  fs::path ruta = *datos / "profiles" / nombre;
  if (fs::exists(fs::symlink_status(ruta, ec))) return ruta;
  return std::nullopt;
}

quorrel::TablaMacros cargar_macros(quorrel::plataforma::Archivos& archivos,
                                   const std::optional<fs::path>& archivo) {
  if (archivo) return quorrel::macros::cargar(archivos, *archivo, std::nullopt);
  // Without a file: what the program starts with when the user has none, the factory copy if
  // the resources are installed, else the built-in table. Nothing is copied or written.
  if (auto fabrica = quorrel::copia_de_fabrica(archivos, "profiles", "macros.json")) {
    std::error_code ec;
    if (fs::is_regular_file(*fabrica, ec)) return quorrel::macros::cargar(archivos, *fabrica, std::nullopt);
  }
  return quorrel::macros::tabla_integrada();
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries nothing but JSON lines: warnings go to standard error.
  quorrel::poner_sumidero(std::make_shared<quorrel::app::SumideroConsola>(std::cerr));
  Opciones opciones;
  const auto tabla_opciones = filas(opciones);
  switch (quorrel::app::leer_opciones(PROGRAMA, tabla_opciones, argc, argv, std::cout, std::cerr)) {
    case quorrel::app::Resultado::terminar: return 0;
    case quorrel::app::Resultado::uso_erroneo: return 2;
    case quorrel::app::Resultado::seguir: break;
  }
  try {
    const auto plataforma = quorrel::app::componer_plataforma(false);
    auto& archivos = *plataforma.archivos;
    quorrel::EngineConfig config;
    quorrel::TablaMacros tabla;
    quorrel::TablaArmas armas;
    if (auto a = elegido(opciones.ajustes, opciones.datos, "ajustes.json")) {
      config = quorrel::ajustes::cargar(archivos, *a);
    }
    tabla = cargar_macros(archivos, elegido(opciones.macros, opciones.datos, "macros.json"));
    // Without a file the replay has no weapons: the general recoil settings rule.
    if (auto a = elegido(opciones.armas, opciones.datos, "armas.json")) {
      armas = quorrel::armas::cargar(archivos, *a);
    }
    if (opciones.mostrar_ajustes) {
      std::cout << quorrel::texto_json(quorrel::a_json(config)) << std::endl;
      return 0;
    }

    quorrel::Engine motor(tabla, config, armas);
    quorrel::sim::Simulacion simulacion(motor);
    std::string linea;
    long numero = 0;
    while (std::getline(std::cin, linea)) {
      ++numero;
      if (auto r = simulacion.procesar(linea, numero)) std::cout << *r << std::endl;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "error: " << quorrel::texto_visible(e.what()) << '\n';
    return 1;
  }
}
