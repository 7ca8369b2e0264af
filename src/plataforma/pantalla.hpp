#pragma once
// The screen seam: the primary screen's size and a copy of one of its rectangles.
//
// A copy lands in a buffer that the caller owns and hands back on the next call; while the
// rectangle keeps its size the buffer is reused as it is, so a caller that looks at the same
// spot again and again allocates nothing after its first look.
//
// The composition root picks the implementation (X11 or GDI on a desktop, a simulated screen in
// tests and `--simulado` runs) and hands it to the recognition room.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorrel::plataforma {

// A rectangle of the screen in screen pixels: (izquierda, arriba) is its top-left corner, the
// right and bottom edges are exclusive.
struct Rectangulo {
  int izquierda = 0;
  int arriba = 0;
  int ancho = 0;
  int alto = 0;

  bool operator==(const Rectangulo&) const = default;
};

struct TamanoPantalla {
  int ancho = 0;
  int alto = 0;

  bool operator==(const TamanoPantalla&) const = default;
};

// A copied rectangle: 32-bit pixels, bytes blue, green, red, unused (the unused byte carries no
// meaning), rows from the top, `ancho * 4` bytes per row with no padding.
struct ImagenPantalla {
  static constexpr std::size_t BYTES_POR_PIXEL = 4;

  int ancho = 0;
  int alto = 0;
  std::vector<std::uint8_t> bgrx;

  std::size_t paso() const { return static_cast<std::size_t>(ancho) * BYTES_POR_PIXEL; }
  const std::uint8_t* pixel(int x, int y) const { return bgrx.data() + desplazamiento(x, y); }
  std::uint8_t* pixel(int x, int y) { return bgrx.data() + desplazamiento(x, y); }
  std::size_t desplazamiento(int x, int y) const {
    return static_cast<std::size_t>(y) * paso() + static_cast<std::size_t>(x) * BYTES_POR_PIXEL;
  }
};

// The screen cannot be read: no desktop to grab, a rectangle outside the screen, a failing
// server. `what()` is the message for the user, "no se pudo capturar la pantalla: {detalle}";
// `detalle()` is the system's own text alone. (A screen-grab library missing at run time cannot
// happen here: the X library and GDI are linked into the program.)
class SinPantalla : public std::runtime_error {
 public:
  explicit SinPantalla(const std::string& detalle);
  const std::string& detalle() const noexcept { return _detalle; }

 private:
  std::string _detalle;
};

class Pantalla {
 public:
  virtual ~Pantalla() = default;

  // The primary screen's size. Throws `SinPantalla` when there is no screen to ask.
  virtual TamanoPantalla tamano() = 0;

  // Copies `rectangulo` of the primary screen into `destino`, first row at the top. `destino`
  // is resized only when its size differs from the rectangle's. Throws `SinPantalla` when the
  // rectangle is empty or leaves the screen, or the grab fails; `destino` then holds no
  // meaningful pixels. Safe to call from several threads (calls are serialised inside).
  virtual void copiar(const Rectangulo& rectangulo, ImagenPantalla& destino) = 0;
};

// Checks that `r` is non-empty and lies wholly inside a screen of size `t`; throws
// `SinPantalla` naming both otherwise. Every implementation applies the same rule.
void comprobar_dentro(const Rectangulo& r, const TamanoPantalla& t);

}  // namespace quorrel::plataforma
