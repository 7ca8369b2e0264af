// quorrel-plantilla: checks HUD templates against a screenshot, the way the recognition worker
// would compare them with the screen, so a player can tell whether a template catches the
// weapon's name and how far it stands from the others.
//
// The screenshot's display rectangle (that of a resolution, or one given) is reduced like the
// screen, each template file likewise, and their similarity printed; the answer is what the
// detector would say with the given threshold.

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/composicion.hpp"
#include "app/consola.hpp"
#include "app/linea_comandos.hpp"
#include "comun/texto.hpp"
#include "vision/detector.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorrel::vision;

struct Opciones {
  fs::path captura;
  std::vector<fs::path> plantillas;
  std::string resolucion = std::string(RESOLUCION_POR_DEFECTO);
  std::optional<Region> region;
  bool entera = false;
  double minimo = Detector::MINIMO_POR_DEFECTO;
};

// A number for a flag; empty when `texto` is one.
template <class T>
std::string numero(std::string_view texto, T& v) {
  const auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
  if (ec != std::errc{} || fin != texto.data() + texto.size()) {
    return "no es un numero: " + std::string(texto);
  }
  return {};
}

std::string leer_region(std::string_view texto, std::optional<Region>& region) {
  int v[4];
  for (int i = 0; i < 4; ++i) {
    const auto coma = texto.find(',');
    if ((coma == std::string_view::npos) != (i == 3)) return "pide cuatro numeros: I,A,AN,AL";
    if (auto error = numero(texto.substr(0, coma), v[i]); !error.empty()) return error;
    texto = coma == std::string_view::npos ? std::string_view{} : texto.substr(coma + 1);
  }
  region = Region{v[0], v[1], v[2], v[3]};
  return {};
}

std::vector<quorrel::app::Opcion> filas(Opciones& o) {
  return {
      {"--resolucion", "CLAVE",
       "rectangulo del HUD de esa resolucion (\"Full HD\", \"2K\", \"4K\"; por defecto \"Full "
       "HD\")",
       [&o](std::string_view v) -> std::string {
         if (!region_de(std::string(v))) return "resolucion desconocida: " + std::string(v);
         o.resolucion = std::string(v);
         return {};
       }},
      {"--region", "I,A,AN,AL", "rectangulo dado: izquierda, arriba, ancho y alto en pixeles",
       [&o](std::string_view v) { return leer_region(v, o.region); }},
      {"--entera", "", "la captura ya es el recorte: se compara entera",
       [&o](std::string_view) {
         o.entera = true;
         return std::string();
       }},
      {"--minimo", "N", "parecido minimo para dar un arma (por defecto 0.8)",
       [&o](std::string_view v) { return numero(v, o.minimo); }},
  };
}

const quorrel::app::Programa PROGRAMA{
    "quorrel-plantilla",
    "compara plantillas del HUD con una captura de pantalla, como lo hace el reconocimiento de "
    "armas; sin plantillas, usa todas las de la carpeta de plantillas del programa",
    {},  // where the templates are read, over the record's files (main)
    "sale con 0 si reconoce un arma, 1 si no, 2 si hay un error.",
    "CAPTURA [PLANTILLA.png...]",
};

int comprobar(const quorrel::plataforma::Plataforma& plataforma, const Opciones& o) {
  const Region region = o.region.value_or(*region_de(o.resolucion));
  Huella vista;
  try {
    vista = leer_huella(*plataforma.archivos, o.captura, o.entera ? std::nullopt : std::optional<Region>(region),
                        TipoImagen::captura);
  } catch (const std::exception& e) {
    std::cerr << "No se pudo leer la captura " << o.captura.string() << ": " << e.what()
              << (o.entera ? "" : " (si ya es el recorte del HUD, usa --entera)") << std::endl;
    return 2;
  }
  if (o.entera) {
    std::cout << "Captura: " << o.captura.string() << ", entera\n";
  } else {
    std::cout << "Captura: " << o.captura.string() << ", rectangulo (" << region.izquierda << ", "
              << region.arriba << ", " << region.ancho << " x " << region.alto << ")\n";
  }

  TablaPlantillas tabla;
  if (o.plantillas.empty()) {
    tabla = cargar_plantillas(*plataforma.archivos);
    std::cout << "Plantillas de " << carpeta_plantillas(*plataforma.archivos).string() << ": " << tabla.size() << "\n";
  }
  for (const auto& ruta : o.plantillas) {
    try {
      tabla.push_back({ruta.stem().string(), leer_huella(*plataforma.archivos, ruta, std::nullopt, TipoImagen::plantilla)});
    } catch (const std::exception& e) {
      std::cerr << "No se pudo leer la plantilla " << ruta.string() << ": " << e.what()
                << std::endl;
      return 2;
    }
  }
  for (const auto& p : tabla) {
    char cifra[16];
    std::snprintf(cifra, sizeof cifra, "%.3f", parecido(vista, p.huella));
    std::cout << "  " << cifra << "  " << p.nombre << "\n";
  }
  const Reconocimiento r =
      Detector(plataforma.pantalla, plataforma.archivos, std::string(RESOLUCION_POR_DEFECTO), o.minimo,
               tabla)
          .comparar(vista);
  char cifra[16];
  std::snprintf(cifra, sizeof cifra, "%.3f", r.puntuacion);
  if (r.nombre) {
    std::cout << "Reconoce: " << *r.nombre << " (" << cifra << ")" << std::endl;
    return 0;
  }
  std::cout << "No reconoce ningun arma (mejor parecido " << cifra << ", minimo " << o.minimo << ")"
            << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Warnings (a template that is no picture) as "AVISO: " lines among the results.
  quorrel::poner_sumidero(std::make_shared<quorrel::app::SumideroConsola>(std::cout));
  const quorrel::plataforma::Plataforma plataforma = quorrel::app::componer_plataforma(false);
  quorrel::app::Programa programa = PROGRAMA;
  programa.datos = [&plataforma] {
    return "no escribe nada; sin plantillas dadas lee las de " +
           quorrel::texto_visible(carpeta_plantillas(*plataforma.archivos).string());
  };
  Opciones opciones;
  const auto tabla = filas(opciones);
  std::vector<fs::path> sueltos;
  const auto suelto = [&sueltos](std::string_view a) {
    sueltos.emplace_back(a);
    return std::string();
  };
  switch (quorrel::app::leer_opciones(programa, tabla, argc, argv, std::cout, std::cerr, suelto)) {
    case quorrel::app::Resultado::terminar: return 0;
    case quorrel::app::Resultado::uso_erroneo: return 2;
    case quorrel::app::Resultado::seguir: break;
  }
  if (sueltos.empty()) {
    quorrel::app::error_de_uso(programa, tabla, "falta la captura", std::cerr);
    return 2;
  }
  opciones.captura = sueltos.front();
  opciones.plantillas.assign(sueltos.begin() + 1, sueltos.end());
  try {
    return comprobar(plataforma, opciones);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    return 2;
  }
}
