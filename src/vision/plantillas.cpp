// Template files: one full-size colour PNG per weapon in the templates folder.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/diagnostico.hpp"
#include "comun/rutas_utf8.hpp"
#include "almacen/rutas.hpp"
#include "plataforma/archivos.hpp"
#include "vision/detector.hpp"
#include "vision/imagenes.hpp"

namespace quorrel::vision {

namespace fs = std::filesystem;

namespace {

std::string minusculas(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Letter case ignored, as on the system the templates are usually made on.
bool termina_en_png(const std::string& nombre) {
  return nombre.size() >= 4 && minusculas(nombre.substr(nombre.size() - 4)) == ".png";
}

// A name whose file would land anywhere but directly in the templates folder. The backslash and
// the drive prefix are refused too, so that a profiles folder carried to Windows means the same.
bool sale_de_la_carpeta(const std::string& nombre) {
  if (nombre.empty() || nombre == "." || nombre == "..") return true;
  if (nombre.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return true;
  return nombre.size() >= 2 && std::isalpha(static_cast<unsigned char>(nombre[0])) &&
         nombre[1] == ':';
}

// What Windows file names cannot hold, said for the message; empty when the name can be a file
// there. A colon would write an alternate stream of another file, which no listing shows, and a
// device name (CON, NUL, COM1...) would not be a file at all.
std::string no_admitido_en_windows([[maybe_unused]] const std::string& nombre) {
#ifdef _WIN32
  for (char c : nombre) {
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return std::string("Windows no admite «") + c + "» en los nombres de archivo";
    }
  }
  std::string base = minusculas(nombre.substr(0, nombre.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const dispositivos[] = {"con", "prn", "aux", "nul"};
  bool reservado = std::find(std::begin(dispositivos), std::end(dispositivos), base) != std::end(dispositivos);
  if (base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' &&
      base[3] <= '9') {
    reservado = true;
  }
  if (reservado) return "en Windows «" + base + "» es el nombre de un dispositivo";
#endif
  return {};
}

// The name as a message can show it: control characters (a NUL would cut the text short) as \xNN.
std::string legible(const std::string& nombre) {
  std::string r;
  for (unsigned char c : nombre) {
    if (c < 0x20 || c == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      r += "\\x";
      r += hex[c >> 4];
      r += hex[c & 15];
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

}  // namespace

ErrorPlantilla::ErrorPlantilla(std::errc codigo, std::string texto)
    : std::system_error(std::make_error_code(codigo), texto), _texto(std::move(texto)) {}

fs::path carpeta_plantillas(plataforma::Archivos& archivos) {
  auto carpeta = data_path(archivos, "profiles", "plantillas");
  fs::create_directories(carpeta);
  return carpeta;
}

fs::path guardar_plantilla(plataforma::Pantalla& pantalla, plataforma::Archivos& archivos,
                           const std::string& nombre, const Region& region) {
  if (sale_de_la_carpeta(nombre)) {
    throw ErrorPlantilla(std::errc::invalid_argument,
                         "«" + legible(nombre) +
                             "» no vale como nombre de plantilla: el archivo quedaría "
                             "fuera de la carpeta de plantillas");
  }
  if (const auto porque = no_admitido_en_windows(nombre); !porque.empty()) {
    throw ErrorPlantilla(std::errc::invalid_argument,
                         "«" + legible(nombre) + "» no vale como nombre de plantilla: " + porque);
  }
  plataforma::ImagenPantalla imagen;
  try {
    pantalla.copiar(region, imagen);
  } catch (const plataforma::SinPantalla& e) {
    throw ErrorPlantilla(std::errc::io_error, e.detalle());
  }
  const auto png = interno::codificar_png(imagen);
  const auto ruta = carpeta_plantillas(archivos) / ruta_utf8(nombre + ".png");
  archivos.reemplazar(ruta, png);
  return ruta;
}

TablaPlantillas cargar_plantillas(plataforma::Archivos& disco) {
  TablaPlantillas tabla;
  fs::path carpeta;
  std::vector<std::string> archivos;
  try {
    carpeta = carpeta_plantillas(disco);
    for (const auto& entrada : fs::directory_iterator(carpeta)) {
      auto nombre = texto_ruta(entrada.path().filename());
      if (termina_en_png(nombre)) archivos.push_back(std::move(nombre));
    }
  } catch (const fs::filesystem_error& e) {
    aviso("no se pudo leer la carpeta de plantillas (" + std::string(e.what()) + ")");
    return tabla;
  }
  // Names differing only in case ("a.png", "A.png") can both exist here; they keep a fixed order.
  std::sort(archivos.begin(), archivos.end(), [](const std::string& a, const std::string& b) {
    const auto la = minusculas(a), lb = minusculas(b);
    return la != lb ? la < lb : a < b;
  });
  for (const auto& archivo : archivos) {
    try {
      tabla.push_back({archivo.substr(0, archivo.size() - 4), leer_huella(disco, carpeta / ruta_utf8(archivo), std::nullopt, TipoImagen::plantilla)});
    } catch (const std::exception& e) {
      aviso("no se pudo leer la plantilla " + archivo + " (" + e.what() + ")");
    }
  }
  return tabla;
}

}  // namespace quorrel::vision
