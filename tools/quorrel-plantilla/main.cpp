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
#include "vision/detector.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorrel::vision;

constexpr std::string_view USO =
    "Uso: quorrel-plantilla [opciones] CAPTURA [PLANTILLA.png...]\n"
    "Compara plantillas del HUD con una captura de pantalla, como lo hace el reconocimiento de "
    "armas.\n"
    "Sin plantillas, usa todas las de la carpeta de plantillas del programa.\n"
    "  --resolucion CLAVE   rectangulo del HUD de esa resolucion (\"Full HD\", \"2K\", \"4K\"; "
    "por\n"
    "                       defecto \"Full HD\")\n"
    "  --region I,A,AN,AL   rectangulo dado: izquierda, arriba, ancho y alto en pixeles\n"
    "  --entera             la captura ya es el recorte: se compara entera\n"
    "  --minimo N           parecido minimo para dar un arma (por defecto 0.8)\n"
    "Sale con 0 si reconoce un arma, 1 si no, 2 si hay un error.\n";

struct Opciones {
  fs::path captura;
  std::vector<fs::path> plantillas;
  std::string resolucion = std::string(RESOLUCION_POR_DEFECTO);
  std::optional<Region> region;
  bool entera = false;
  double minimo = Detector::MINIMO_POR_DEFECTO;
};

struct ErrorUso : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T>
T numero(std::string_view texto, std::string_view que) {
  T v{};
  const auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
  if (ec != std::errc{} || fin != texto.data() + texto.size()) {
    throw ErrorUso(std::string(que) + " no es un numero: " + std::string(texto));
  }
  return v;
}

Region leer_region(std::string_view texto) {
  int v[4];
  for (int i = 0; i < 4; ++i) {
    const auto coma = texto.find(',');
    if ((coma == std::string_view::npos) != (i == 3))
      throw ErrorUso("--region pide cuatro numeros: I,A,AN,AL");
    v[i] = numero<int>(texto.substr(0, coma), "--region");
    texto = coma == std::string_view::npos ? std::string_view{} : texto.substr(coma + 1);
  }
  return {v[0], v[1], v[2], v[3]};
}

Opciones leer_opciones(int argc, char** argv) {
  Opciones o;
  std::vector<std::string_view> sueltos;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto valor = [&]() -> std::string_view {
      if (i + 1 >= argc) throw ErrorUso(std::string(a) + " necesita un valor");
      return argv[++i];
    };
    if (a == "--resolucion") {
      o.resolucion = valor();
      if (!region_de(o.resolucion)) throw ErrorUso("resolucion desconocida: " + o.resolucion);
    } else if (a == "--region") {
      o.region = leer_region(valor());
    } else if (a == "--entera") {
      o.entera = true;
    } else if (a == "--minimo") {
      o.minimo = numero<double>(valor(), "--minimo");
    } else if (a.size() > 1 && a[0] == '-') {
      throw ErrorUso("opcion desconocida: " + std::string(a));
    } else {
      sueltos.push_back(a);
    }
  }
  if (sueltos.empty()) throw ErrorUso("falta la captura");
  o.captura = sueltos.front();
  for (std::size_t i = 1; i < sueltos.size(); ++i) o.plantillas.emplace_back(sueltos[i]);
  return o;
}

int comprobar(const quorrel::plataforma::Plataforma& plataforma, const Opciones& o) {
  const Region region = o.region.value_or(*region_de(o.resolucion));
  Huella vista;
  try {
    vista = leer_huella(o.captura, o.entera ? std::nullopt : std::optional<Region>(region));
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
      tabla.push_back({ruta.stem().string(), leer_huella(ruta)});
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
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::cout << USO;
      return 0;
    }
  }
  // Warnings (a template that is no picture) as "AVISO: " lines among the results.
  quorrel::poner_sumidero(std::make_shared<quorrel::app::SumideroConsola>(std::cout));
  try {
    return comprobar(quorrel::app::componer_plataforma(false), leer_opciones(argc, argv));
  } catch (const ErrorUso& e) {
    std::cerr << e.what() << "\n\n" << USO;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    return 2;
  }
}
