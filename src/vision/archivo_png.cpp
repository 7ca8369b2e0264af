// PNG files, the part that is the same on every system: the header measured before anything is
// decoded (so that a file that states a huge picture costs nothing), the limits, the rectangle
// checked against the picture, and the fingerprint of what the system's decoder gives.

#include <cstring>
#include <stdexcept>
#include <string>

#include "vision/detector.hpp"
#include "vision/imagenes.hpp"

namespace quorrel::vision {

namespace {

constexpr std::uint8_t FIRMA_PNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Signature, IHDR's length and type, its 13 bytes of data and its CRC.
constexpr std::size_t LARGO_CABECERA = 8 + 8 + 13 + 4;

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

bool empieza(std::string_view bytes, std::string_view prefijo, std::size_t desde = 0) {
  return bytes.size() >= desde + prefijo.size() && bytes.substr(desde, prefijo.size()) == prefijo;
}

// The other formats a player is likely to hand over, named so that the message says what to do.
const char* otro_formato(std::string_view b) {
  if (empieza(b, "BM")) return "BMP";
  if (empieza(b, "\xff\xd8\xff")) return "JPEG";
  if (empieza(b, "GIF8")) return "GIF";
  if (empieza(b, "RIFF") && empieza(b, "WEBP", 8)) return "WebP";
  if (empieza(b, std::string_view("II*\0", 4)) || empieza(b, std::string_view("MM\0*", 4)))
    return "TIFF";
  return nullptr;
}

std::string medidas_texto(std::int64_t ancho, std::int64_t alto) {
  return std::to_string(ancho) + " x " + std::to_string(alto);
}

}  // namespace

MedidasImagen medir_png(std::string_view bytes) {
  if (bytes.empty()) throw std::runtime_error("el archivo está vacío");
  if (!empieza(bytes, std::string_view(reinterpret_cast<const char*>(FIRMA_PNG), 8))) {
    if (const char* otro = otro_formato(bytes)) {
      throw std::runtime_error(std::string("es una imagen ") + otro +
                               ", no PNG: guárdala como PNG con cualquier editor de imágenes");
    }
    throw std::runtime_error("no es una imagen");
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (bytes.size() < LARGO_CABECERA || be32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) {
    throw std::runtime_error("la imagen PNG está cortada o dañada: no se puede leer su cabecera");
  }
  const std::uint32_t ancho = be32(p + 16), alto = be32(p + 20);
  if (ancho == 0 || alto == 0 || ancho > 0x7fffffffu || alto > 0x7fffffffu) {
    throw std::runtime_error("la cabecera de la imagen PNG está dañada (dice medir " +
                             medidas_texto(ancho, alto) + " píxeles)");
  }
  return {static_cast<int>(ancho), static_cast<int>(alto)};
}

void comprobar_medidas(const MedidasImagen& m, TipoImagen tipo) {
  const LimiteImagen& l = tipo == TipoImagen::plantilla ? LIMITE_PLANTILLA : LIMITE_CAPTURA;
  const std::int64_t pixeles = static_cast<std::int64_t>(m.ancho) * m.alto;
  if (m.ancho <= l.lado && m.alto <= l.lado && pixeles <= l.pixeles) return;
  if (tipo == TipoImagen::plantilla) {
    throw std::runtime_error(
        "la imagen mide " + medidas_texto(m.ancho, m.alto) +
        " píxeles y una plantilla no puede pasar de " + std::to_string(l.pixeles) +
        " píxeles ni de " + std::to_string(l.lado) +
        " de lado (8 veces el rectángulo del HUD de 4K): no se ha abierto; guarda la plantilla "
        "de nuevo desde el panel o recórtala al rectángulo del HUD");
  }
  throw std::runtime_error("la captura mide " + medidas_texto(m.ancho, m.alto) +
                           " píxeles y no puede pasar de " + std::to_string(l.pixeles) +
                           " píxeles (una pantalla 8K) ni de " + std::to_string(l.lado) +
                           " de lado: no se ha abierto; haz la captura a la resolución del juego "
                           "o recórtala al rectángulo del HUD");
}

namespace interno {

PixelesBgr leer_png(std::string_view bytes, TipoImagen tipo, const std::optional<Region>& recorte) {
  const MedidasImagen m = medir_png(bytes);
  comprobar_medidas(m, tipo);
  Region r{0, 0, m.ancho, m.alto};
  if (recorte) {
    r = *recorte;
    if (r.ancho <= 0 || r.alto <= 0 || r.izquierda < 0 || r.arriba < 0 ||
        static_cast<long long>(r.izquierda) + r.ancho > m.ancho ||
        static_cast<long long>(r.arriba) + r.alto > m.alto) {
      throw std::runtime_error("el rectángulo (" + std::to_string(r.izquierda) + ", " +
                               std::to_string(r.arriba) + ", " + std::to_string(r.ancho) + " x " +
                               std::to_string(r.alto) + ") se sale de la imagen de " +
                               std::to_string(m.ancho) + " x " + std::to_string(m.alto));
    }
  }
  return {r.ancho, r.alto, decodificar_rectangulo(bytes, tipo, m, r)};
}

}  // namespace interno

Huella huella_de_png(std::string_view bytes, TipoImagen tipo, const std::optional<Region>& recorte) {
  const interno::PixelesBgr p = interno::leer_png(bytes, tipo, recorte);
  return reducir({p.bgr.data(), p.ancho, p.alto, static_cast<std::size_t>(p.ancho) * 3, 3});
}

}  // namespace quorrel::vision
