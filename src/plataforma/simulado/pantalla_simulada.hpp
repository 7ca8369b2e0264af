#pragma once
// A screen that tests paint: a full-screen image held in memory, copied from exactly as the real
// screen would be. It counts its grabs (so a test can tell that nothing looked at the screen),
// remembers the last rectangle asked for, and can be told to fail. Safe to use from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "comun/cerrojos.hpp"
#include "plataforma/pantalla.hpp"

namespace quorrel::plataforma {

// One colour, as the screen stores it.
struct ColorBgr {
  std::uint8_t b = 0;
  std::uint8_t g = 0;
  std::uint8_t r = 0;
};

class PantallaSimulada : public Pantalla {
 public:
  // A black screen of this size.
  PantallaSimulada(int ancho, int alto);

  TamanoPantalla tamano() override;
  void copiar(const Rectangulo& rectangulo, ImagenPantalla& destino) override;

  // Painting. Parts of a rectangle or image outside the screen are clipped.
  void rellenar(const Rectangulo& rectangulo, ColorBgr color);
  void pintar_pixel(int x, int y, ColorBgr color);
  void pegar(int izquierda, int arriba, const ImagenPantalla& imagen);

  // While set, every copy fails with SinPantalla carrying this text.
  void fallar(std::optional<std::string> texto);

  // Copies asked for (failed ones included) since the screen was built.
  int capturas() const;
  std::optional<Rectangulo> ultima_region() const;

 private:
  void pintar_sin_lock(int x, int y, const std::uint8_t* bgr) QUORREL_REQUIRES(_m);

  mutable Mutex _m;
  ImagenPantalla _imagen QUORREL_GUARDED_BY(_m);
  std::optional<std::string> _fallo QUORREL_GUARDED_BY(_m);
  int _capturas QUORREL_GUARDED_BY(_m) = 0;
  std::optional<Rectangulo> _ultima QUORREL_GUARDED_BY(_m);
};

}  // namespace quorrel::plataforma
