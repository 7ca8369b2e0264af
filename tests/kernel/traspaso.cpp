#include "traspaso.hpp"

#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quorrel::kernel {

namespace {

constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t BYTES_LINEA = 57;  // 76 characters of base64

std::uint32_t crc_de(std::string_view d) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size())));
}

std::string base64(std::string_view d) {
  std::string r;
  for (std::size_t i = 0; i < d.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint8_t>(d[i]) << 16;
    if (i + 1 < d.size()) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[i + 1])) << 8;
    if (i + 2 < d.size()) v |= static_cast<std::uint8_t>(d[i + 2]);
    r += B64[(v >> 18) & 63];
    r += B64[(v >> 12) & 63];
    r += i + 1 < d.size() ? B64[(v >> 6) & 63] : '=';
    r += i + 2 < d.size() ? B64[v & 63] : '=';
  }
  return r;
}

int valor_b64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Appends the bytes of one line of base64; false when it is not base64.
bool desde_base64(std::string_view t, std::string& salida) {
  if (t.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < t.size(); i += 4) {
    std::uint32_t v = 0;
    int relleno = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = t[i + j];
      // Padding only at the very end of the line, in its last two places.
      if (c == '=' && i + 4 == t.size() && j >= 2 && (j == 3 || t[i + 3] == '=')) {
        ++relleno;
        v <<= 6;
        continue;
      }
      const int x = valor_b64(c);
      if (x < 0 || relleno > 0) return false;
      v = (v << 6) | static_cast<std::uint32_t>(x);
    }
    salida += static_cast<char>((v >> 16) & 0xff);
    if (relleno < 2) salida += static_cast<char>((v >> 8) & 0xff);
    if (relleno < 1) salida += static_cast<char>(v & 0xff);
  }
  return true;
}

struct Llegada {
  std::size_t bytes = 0;
  std::uint32_t crc = 0;
  std::string datos;
  bool fin = false;
  bool roto = false;
};

}  // namespace

void sacar_archivo(const std::string& caso, const std::string& nombre, std::string_view contenido) {
  std::printf("QK ARCHIVO %s %s %zu %08x\n", caso.c_str(), nombre.c_str(), contenido.size(),
              static_cast<unsigned>(crc_de(contenido)));
  for (std::size_t i = 0; i < contenido.size(); i += BYTES_LINEA) {
    std::printf("QK B64 %s %s %s\n", caso.c_str(), nombre.c_str(),
                base64(contenido.substr(i, BYTES_LINEA)).c_str());
  }
  std::printf("QK ARCHIVO-FIN %s %s\n", caso.c_str(), nombre.c_str());
  std::fflush(stdout);
}

std::map<std::string, std::string> archivos_de_consola(const std::vector<std::string>& consola,
                                                       const std::string& caso,
                                                       std::vector<std::string>& errores) {
  std::map<std::string, Llegada> llegadas;
  const std::string cabecera = "QK ARCHIVO " + caso + " ", trozo = "QK B64 " + caso + " ",
                    fin = "QK ARCHIVO-FIN " + caso + " ";
  for (const auto& l : consola) {
    if (l.rfind(cabecera, 0) == 0) {
      std::istringstream campos(l.substr(cabecera.size()));
      std::string nombre, crc;
      Llegada a;
      if (!(campos >> nombre >> a.bytes >> crc) || crc.size() != 8 ||
          std::from_chars(crc.data(), crc.data() + crc.size(), a.crc, 16).ec != std::errc{}) {
        errores.push_back("a file header that does not read: " + l);
        continue;
      }
      llegadas[nombre] = std::move(a);
    } else if (l.rfind(trozo, 0) == 0) {
      const std::string resto = l.substr(trozo.size());
      const auto espacio = resto.find(' ');
      const auto it = llegadas.find(resto.substr(0, espacio));
      if (it == llegadas.end() || it->second.fin) {
        errores.push_back("a base64 line outside its file: " + l);
      } else if (espacio == std::string::npos ||
                 !desde_base64(std::string_view(resto).substr(espacio + 1), it->second.datos)) {
        it->second.roto = true;
      }
    } else if (l.rfind(fin, 0) == 0) {
      const auto it = llegadas.find(l.substr(fin.size()));
      if (it != llegadas.end()) it->second.fin = true;
    }
  }
  std::map<std::string, std::string> archivos;
  for (auto& [nombre, a] : llegadas) {
    if (!a.fin) {
      errores.push_back(nombre + ": its end line never came");
    } else if (a.roto || a.datos.size() != a.bytes || crc_de(a.datos) != a.crc) {
      errores.push_back(nombre + ": arrived damaged (" + std::to_string(a.datos.size()) + " of " +
                        std::to_string(a.bytes) + " bytes" + (a.roto ? ", a line that is not base64" : "") + ")");
    } else {
      archivos[nombre] = std::move(a.datos);
    }
  }
  return archivos;
}

PadState estado_de_salida(const Json& j) {
  PadState s;
  s.lx = j["lx"];
  s.ly = j["ly"];
  s.rx = j["rx"];
  s.ry = j["ry"];
  s.l2 = j["l2"];
  s.r2 = j["r2"];
  s.buttons = Botones::de_nombres(j["buttons"].get<std::vector<std::string>>());
  return s;
}

std::string linea_de_cuadro(const Cuadro& c) {
  char t[40];
  std::snprintf(t, sizeof t, "%.6f",
                std::chrono::duration<double>(c.cuando.time_since_epoch()).count());
  std::string l = t;
  for (const auto& [codigo, valor] : c.ejes) l += " a" + std::to_string(codigo) + "=" + std::to_string(valor);
  for (int k : c.teclas) l += " k" + std::to_string(k);
  return l;
}

std::optional<Cuadro> cuadro_de_linea(std::string_view linea) {
  const auto entero = [](std::string_view t, int& v) {
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && r.ec == std::errc{} && r.ptr == t.data() + t.size();
  };
  std::istringstream campos{std::string(linea)};
  double t = 0;
  if (!(campos >> t)) return std::nullopt;
  Cuadro c;
  c.cuando = Reloj::time_point(std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(t)));
  for (std::string p; campos >> p;) {
    const std::string_view v(p);
    int codigo = 0, valor = 0;
    if (v[0] == 'a' && v.find('=') != std::string_view::npos) {
      const auto igual = v.find('=');
      if (!entero(v.substr(1, igual - 1), codigo) || !entero(v.substr(igual + 1), valor)) return std::nullopt;
      c.ejes[codigo] = valor;
    } else if (v[0] == 'k' && entero(v.substr(1), codigo)) {
      c.teclas.insert(codigo);
    } else {
      return std::nullopt;
    }
  }
  return c;
}

std::string sacar_grabacion(const std::string& caso, const std::filesystem::path& carpeta,
                            const std::vector<Cuadro>& juego) {
  std::error_code ec;
  std::vector<std::filesystem::path> rutas;
  for (auto it = std::filesystem::recursive_directory_iterator(carpeta, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) rutas.push_back(it->path());
  }
  if (ec) return carpeta.string() + ": " + ec.message();
  if (rutas.empty()) return carpeta.string() + " holds no file";
  for (const auto& r : rutas) {
    std::ifstream f(r, std::ios::binary);
    std::stringstream contenido;
    contenido << f.rdbuf();
    if (!f) return r.string() + " cannot be read";
    sacar_archivo(caso, "grabacion/" + std::filesystem::relative(r, carpeta).generic_string(), contenido.str());
  }
  std::string texto;
  // A frame comes from each of the pad's nodes at every report: only the changes travel.
  for (std::size_t i = 0; i < juego.size(); ++i) {
    if (i == 0 || !(juego[i] == juego[i - 1])) texto += linea_de_cuadro(juego[i]) + "\n";
  }
  sacar_archivo(caso, ARCHIVO_JUEGO, texto);
  return {};
}

}  // namespace quorrel::kernel
