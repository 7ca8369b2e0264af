// quorrel-sim: replays a recorded or written session through the input engine, deterministically.
//
//   quorrel-sim [--ajustes FILE] [--macros FILE] [--armas FILE] [--datos DIR] [--mostrar-ajustes]
//               [--sesion DIR] [--comparar A B]
//
// Reads one JSON object per line on standard input, or from a recording folder (a controller
// state with its time, a raw USB input report, a macro launch, a setting change, a weapon change
// or a calibration; plain or gzip) and writes one JSON line per input line on standard output,
// flushed whenever no more input waits. Warnings go to standard error, so that standard output
// carries nothing but JSON lines. With --comparar it replays under two configurations and prints
// a summary of what differs instead.

#include <exception>
#include <filesystem>
#include <fstream>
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
#include "sesiones/comparacion.hpp"
#include "sesiones/grabadora.hpp"
#include "sesiones/lineas.hpp"
#include "sesiones/simulacion.hpp"

namespace {

namespace fs = std::filesystem;
using quorrel::Json;

struct Opciones {
  std::optional<fs::path> ajustes;
  std::optional<fs::path> macros;
  std::optional<fs::path> armas;
  std::optional<fs::path> datos;
  std::optional<fs::path> sesion;
  std::optional<std::string> comparar_a;
  std::optional<std::string> comparar_b;
  bool mostrar_ajustes = false;
};

// The exit status of a comparison whose replays differ (0: identical; 1 and 2 are errors).
constexpr int DISTINTAS = 3;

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
      {"--sesion", "CARPETA",
       "repite la grabacion de CARPETA con sus propios ajustes, macros y armas (las opciones "
       "anteriores sustituyen los que nombren)",
       [&o](std::string_view v) -> std::string {
         std::error_code ec;
         if (!fs::is_directory(fs::path(v), ec)) return std::string(v) + " no es una carpeta";
         o.sesion = fs::path(v);
         return {};
       }},
      {"--comparar", "A B",
       "repite la sesion con dos configuraciones (un archivo de ajustes, una carpeta de datos o "
       "'grabada') y resume lo que cambia; sale con 0 si son iguales y con 3 si no",
       [&o](std::string_view v) -> std::string {
         o.comparar_a = std::string(v);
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

// The three files one replay takes: each from its flag, else from --datos, else from the
// recording.
struct Archivos3 {
  std::optional<fs::path> ajustes, macros, armas;
};

Archivos3 base(const Opciones& o) {
  Archivos3 a;
  a.ajustes = elegido(o.ajustes, o.datos, "ajustes.json");
  a.macros = elegido(o.macros, o.datos, "macros.json");
  a.armas = elegido(o.armas, o.datos, "armas.json");
  if (o.sesion) {
    if (!a.ajustes) a.ajustes = elegido(std::nullopt, o.sesion, "ajustes.json");
    if (!a.macros) a.macros = elegido(std::nullopt, o.sesion, "macros.json");
    if (!a.armas) a.armas = elegido(std::nullopt, o.sesion, "armas.json");
  }
  return a;
}

quorrel::sesiones::Configuracion cargar(quorrel::plataforma::Archivos& archivos,
                                        const Archivos3& a, std::string nombre) {
  quorrel::sesiones::Configuracion c;
  c.nombre = std::move(nombre);
  if (a.ajustes) c.config = quorrel::ajustes::cargar(archivos, *a.ajustes);
  c.macros = cargar_macros(archivos, a.macros);
  // Without a file the replay has no weapons: the general recoil settings rule.
  if (a.armas) c.armas = quorrel::armas::cargar(archivos, *a.armas);
  return c;
}

// One side of --comparar: "grabada" keeps the base files, a file replaces the settings, a folder
// replaces each of the three files its profiles/ holds.
std::optional<Archivos3> lado(const Archivos3& b, const std::string& que, std::string& error) {
  if (que == "grabada") return b;
  std::error_code ec;
  const fs::path ruta(que);
  Archivos3 a = b;
  if (fs::is_directory(ruta, ec)) {
    for (auto [destino, nombre] : {std::pair{&a.ajustes, "ajustes.json"},
                                   std::pair{&a.macros, "macros.json"},
                                   std::pair{&a.armas, "armas.json"}}) {
      if (auto r = elegido(std::nullopt, ruta, nombre)) *destino = r;
    }
    return a;
  }
  if (fs::is_regular_file(ruta, ec)) {
    a.ajustes = ruta;
    return a;
  }
  error = "--comparar: " + que + " no es un archivo de ajustes, ni una carpeta, ni 'grabada'";
  return std::nullopt;
}

// The lines to replay: the recording's file, or standard input (plain or gzip either way).
struct Entrada {
  std::ifstream archivo;
  std::unique_ptr<quorrel::sesiones::LectorLineas> lector;
};

void abrir_entrada(Entrada& e, const Opciones& o) {
  if (!o.sesion) {
    e.lector = std::make_unique<quorrel::sesiones::LectorLineas>(std::cin, "la entrada");
    return;
  }
  quorrel::sesiones::leer_manifiesto(*o.sesion);
  const fs::path ruta = *o.sesion / quorrel::sesiones::ARCHIVO_LINEAS;
  e.archivo.open(ruta, std::ios::binary);
  if (!e.archivo) throw std::runtime_error("no se puede leer " + ruta.string());
  e.lector = std::make_unique<quorrel::sesiones::LectorLineas>(e.archivo, ruta.string());
}

int comparar(quorrel::plataforma::Archivos& archivos, const Opciones& o, const Archivos3& b) {
  std::string error;
  const auto a1 = lado(b, *o.comparar_a, error);
  const auto a2 = a1 ? lado(b, *o.comparar_b, error) : std::nullopt;
  if (!a2) {
    std::cerr << "error: " << quorrel::texto_visible(error) << '\n';
    return 2;
  }
  quorrel::sesiones::Comparacion comparacion(cargar(archivos, *a1, *o.comparar_a),
                                             cargar(archivos, *a2, *o.comparar_b));
  Entrada entrada;
  abrir_entrada(entrada, o);
  std::string linea;
  long numero = 0;
  while (entrada.lector->siguiente(linea)) comparacion.linea(linea, ++numero);
  std::cout << comparacion.resumen() << std::flush;
  return comparacion.iguales() ? 0 : DISTINTAS;
}

}  // namespace

int main(int argc, char** argv) {
  // Reads and writes in large blocks: standard input is never shared with C's stdio here.
  std::ios::sync_with_stdio(false);
  // Standard output carries nothing but JSON lines: warnings go to standard error.
  quorrel::poner_sumidero(std::make_shared<quorrel::app::SumideroConsola>(std::cerr));
  Opciones opciones;
  const auto tabla_opciones = filas(opciones);
  // --comparar takes two values: the second comes as the argument that follows it.
  const auto segundo = [&opciones](std::string_view v) -> std::string {
    if (!opciones.comparar_a || opciones.comparar_b) return "argumento de mas: " + std::string(v);
    opciones.comparar_b = std::string(v);
    return {};
  };
  switch (quorrel::app::leer_opciones(PROGRAMA, tabla_opciones, argc, argv, std::cout, std::cerr,
                                      segundo)) {
    case quorrel::app::Resultado::terminar: return 0;
    case quorrel::app::Resultado::uso_erroneo: return 2;
    case quorrel::app::Resultado::seguir: break;
  }
  if (opciones.comparar_a && !opciones.comparar_b) {
    quorrel::app::error_de_uso(PROGRAMA, tabla_opciones, "--comparar necesita dos configuraciones, A y B",
                               std::cerr);
    return 2;
  }
  try {
    const auto plataforma = quorrel::app::componer_plataforma(false);
    auto& archivos = *plataforma.archivos;
    const Archivos3 archivos_base = base(opciones);
    if (opciones.comparar_a) return comparar(archivos, opciones, archivos_base);
    quorrel::sesiones::Configuracion c = cargar(archivos, archivos_base, "");
    if (opciones.mostrar_ajustes) {
      std::cout << quorrel::texto_json(quorrel::a_json(c.config)) << std::endl;
      return 0;
    }

    quorrel::Engine motor(c.macros, c.config, c.armas);
    quorrel::sim::Simulacion simulacion(motor);
    Entrada entrada;
    abrir_entrada(entrada, opciones);
    std::string linea;
    std::string salida;
    long numero = 0;
    while (entrada.lector->siguiente(linea)) {
      ++numero;
      if (simulacion.procesar(linea, numero, salida)) salida += '\n';
      // Written when nothing more waits to be read (someone typing or a pipe that paused sees
      // each answer at once) or when a good deal has piled up.
      if (salida.size() >= (1u << 16) || !entrada.lector->pendiente()) {
        std::cout.write(salida.data(), static_cast<std::streamsize>(salida.size()));
        std::cout.flush();
        salida.clear();
      }
    }
    std::cout.write(salida.data(), static_cast<std::streamsize>(salida.size()));
    std::cout.flush();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "error: " << quorrel::texto_visible(e.what()) << '\n';
    return 1;
  }
}
