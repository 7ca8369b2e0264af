#include "mantenimiento/serial_pc.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "comun/diagnostico.hpp"
#include "comun/texto.hpp"
#include "mantenimiento/sha256.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/sistema.hpp"

#ifndef QUORREL_DISTRIBUCION
#define QUORREL_DISTRIBUCION 0
#endif

namespace quorrel {

namespace {

// The same in every installation: it only keeps the serial from being the bare digest of the id.
constexpr std::string_view SAL_SERIAL = "Quorrel/serial-pc/2f9c";

bool es_hex_mayuscula(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// RFC 4122 node rule: a random 48-bit node with the multicast bit set, drawn once per process.
std::uint64_t nodo_aleatorio() {
  static const std::uint64_t nodo = [] {
    std::random_device rd;
    std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    return (v & 0xFFFF'FFFF'FFFFULL) | (1ULL << 40);
  }();
  return nodo;
}

std::string hex_minuscula(const unsigned char* datos, std::size_t n) {
  static constexpr char DIGITOS[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(DIGITOS[datos[i] >> 4]);
    s.push_back(DIGITOS[datos[i] & 0x0F]);
  }
  return s;
}

// The application's own executable, Quorrel.exe when shipped, quorrel from the build.
constexpr std::string_view NOMBRE_APLICACION = "quorrel";

// The root cut to its base name when it carries a serial suffix: "-" and 8 upper-case hexadecimal
// characters, with something before the hyphen. Only the last suffix goes.
std::string sin_sufijo_serial(std::string raiz) {
  constexpr std::size_t SUFIJO = LARGO_SERIAL + 1;
  if (raiz.size() > SUFIJO && raiz[raiz.size() - SUFIJO] == '-' &&
      std::all_of(raiz.end() - LARGO_SERIAL, raiz.end(), es_hex_mayuscula)) {
    raiz.resize(raiz.size() - SUFIJO);
  }
  return raiz;
}

// The file name split at its last ".": root and extension (empty without a dot).
std::pair<std::string, std::string> raiz_y_extension(const std::string& nombre) {
  auto punto = nombre.rfind('.');
  if (punto == std::string::npos) return {nombre, std::string()};
  return {nombre.substr(0, punto), nombre.substr(punto)};
}

}  // namespace

std::string serial_interno::_machine_id(plataforma::Sistema& sistema) {
  try {
    if (auto id = sistema.id_maquina(); id && !id->empty()) return *id;
    if (auto mac = sistema.direccion_hardware()) return std::to_string(*mac);
  } catch (...) {
    // falls through to the random node
  }
  return std::to_string(nodo_aleatorio());
}

std::string serial_pc(plataforma::Sistema& sistema) {
  try {
    std::string datos(SAL_SERIAL);
    datos += serial_interno::_machine_id(sistema);
    const auto digest = mantenimiento::sha256(datos);
    return mayusculas(hex_minuscula(digest.data(), digest.size()).substr(0, LARGO_SERIAL));
  } catch (...) {
    return {};
  }
}

std::filesystem::path nombre_con_serial(plataforma::Sistema& sistema, const std::filesystem::path& ruta_exe,
                                        std::optional<std::string_view> sn) {
  std::string serial = sn ? mayusculas(*sn) : serial_pc(sistema);
  auto carpeta = ruta_exe.parent_path();
  std::string nombre = ruta_exe.filename().string();
  if (serial.empty()) return carpeta / nombre;
  auto [raiz, extension] = raiz_y_extension(nombre);
  return carpeta / (sin_sufijo_serial(raiz) + "-" + serial + extension);
}

namespace serial_interno {

bool misma_ruta(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto normal = [](const std::filesystem::path& p) {
    std::string s = p.lexically_normal().string();
    for (char& c : s) {
      if (c == '/') c = '\\';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  return normal(a) == normal(b);
}

bool es_ejecutable_de_la_aplicacion(const std::filesystem::path& ruta) {
  auto base = sin_sufijo_serial(raiz_y_extension(ruta.filename().string()).first);
  for (char& c : base) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return base == NOMBRE_APLICACION;
}

}  // namespace serial_interno

std::optional<std::filesystem::path> renombrar_exe_con_serial(plataforma::Sistema& sistema,
                                                              plataforma::Archivos& archivos,
                                                              const std::filesystem::path& ruta_exe,
                                                              bool distribuido,
                                                              std::optional<std::string_view> sn) {
  try {
    if (!distribuido) return std::nullopt;
    std::string serial = sn ? mayusculas(*sn) : serial_pc(sistema);
    if (serial.empty()) return std::nullopt;
    auto actual = archivos.absoluta(ruta_exe);
    auto destino = nombre_con_serial(sistema, actual, serial);
    if (serial_interno::misma_ruta(destino, actual)) return std::nullopt;
    try {
      archivos.renombrar(actual, destino);  // replaces a file already at the target
    } catch (const std::system_error& e) {
      nota("[serial_pc] no se pudo renombrar el ejecutable: " + e.code().message());
      return std::nullopt;
    }
    return destino;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> renombrar_exe_con_serial(plataforma::Sistema& sistema,
                                                              plataforma::Archivos& archivos) {
  // Development and test builds run from the build tree and must keep their names; in a
  // distribution build the tools and test programs linked with this library keep theirs too.
  if (!QUORREL_DISTRIBUCION) return std::nullopt;
  auto actual = archivos.ejecutable();
  if (!actual || !serial_interno::es_ejecutable_de_la_aplicacion(*actual)) return std::nullopt;
  return renombrar_exe_con_serial(sistema, archivos, *actual, true);
}

bool arranque_serial(plataforma::Sistema& sistema, plataforma::Archivos& archivos, int argc, char** argv) {
  if (auto nuevo = renombrar_exe_con_serial(sistema, archivos)) {
    nota("[serial] el ejecutable pasa a llamarse " + nuevo->filename().string());
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::string_view(argv[i]) == "--solo-renombrar") return true;
  }
  return false;
}

}  // namespace quorrel
