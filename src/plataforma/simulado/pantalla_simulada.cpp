#include "plataforma/simulado/pantalla_simulada.hpp"

#include <cstring>
#include <utility>

namespace quorrel::plataforma {

PantallaSimulada::PantallaSimulada(int ancho, int alto) {
  _imagen.ancho = ancho;
  _imagen.alto = alto;
  _imagen.bgrx.assign(static_cast<std::size_t>(ancho) * alto * ImagenPantalla::BYTES_POR_PIXEL, 0);
}

TamanoPantalla PantallaSimulada::tamano() {
  Cerrojo lock(_m);
  return {_imagen.ancho, _imagen.alto};
}

void PantallaSimulada::copiar(const Rectangulo& r, ImagenPantalla& destino) {
  Cerrojo lock(_m);
  ++_capturas;
  _ultima = r;
  if (_fallo) throw SinPantalla(*_fallo);
  comprobar_dentro(r, {_imagen.ancho, _imagen.alto});
  if (destino.ancho != r.ancho || destino.alto != r.alto) {
    destino.ancho = r.ancho;
    destino.alto = r.alto;
    destino.bgrx.resize(destino.paso() * static_cast<std::size_t>(r.alto));
  }
  for (int y = 0; y < r.alto; ++y) {
    std::memcpy(destino.bgrx.data() + static_cast<std::size_t>(y) * destino.paso(),
                _imagen.pixel(r.izquierda, r.arriba + y), destino.paso());
  }
}

void PantallaSimulada::pintar_sin_lock(int x, int y, const std::uint8_t* bgr) {
  if (x < 0 || y < 0 || x >= _imagen.ancho || y >= _imagen.alto) return;
  std::uint8_t* p = _imagen.pixel(x, y);
  p[0] = bgr[0];
  p[1] = bgr[1];
  p[2] = bgr[2];
}

void PantallaSimulada::rellenar(const Rectangulo& r, ColorBgr color) {
  Cerrojo lock(_m);
  const std::uint8_t bgr[3] = {color.b, color.g, color.r};
  for (int y = r.arriba; y < r.arriba + r.alto; ++y) {
    for (int x = r.izquierda; x < r.izquierda + r.ancho; ++x) pintar_sin_lock(x, y, bgr);
  }
}

void PantallaSimulada::pintar_pixel(int x, int y, ColorBgr color) { rellenar({x, y, 1, 1}, color); }

void PantallaSimulada::pegar(int izquierda, int arriba, const ImagenPantalla& imagen) {
  Cerrojo lock(_m);
  for (int y = 0; y < imagen.alto; ++y) {
    for (int x = 0; x < imagen.ancho; ++x)
      pintar_sin_lock(izquierda + x, arriba + y, imagen.pixel(x, y));
  }
}

void PantallaSimulada::fallar(std::optional<std::string> texto) {
  Cerrojo lock(_m);
  _fallo = std::move(texto);
}

int PantallaSimulada::capturas() const {
  Cerrojo lock(_m);
  return _capturas;
}

std::optional<Rectangulo> PantallaSimulada::ultima_region() const {
  Cerrojo lock(_m);
  return _ultima;
}

}  // namespace quorrel::plataforma
