#include "motor/aim.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorrel {

namespace {

bool cerca(double a, double b, double tolerancia) { return std::fabs(a - b) <= tolerancia; }

}  // namespace

CurvaDesconocida::CurvaDesconocida(const std::string& nombre)
    : std::runtime_error("curva desconocida: '" + nombre + "'") {}

AjustesAim ajustes_de_curva(std::optional<std::string_view> nombre) {
  const std::string clave = texto_normalizado(nombre.value_or(std::string_view{}));
  for (const auto& c : CURVAS) {
    if (c.clave == clave) return c.ajustes;
  }
  throw CurvaDesconocida(std::string(nombre.value_or(std::string_view{})));
}

std::string curva_que_coincide(const AjustesAim& a, double tolerancia) {
  for (const auto& c : CURVAS) {
    const AjustesAim& b = c.ajustes;
    if (cerca(a.zona_muerta, b.zona_muerta, tolerancia) &&
        cerca(a.zona_maxima, b.zona_maxima, tolerancia) && cerca(a.expo, b.expo, tolerancia) &&
        cerca(a.expo_mezcla, b.expo_mezcla, tolerancia) &&
        cerca(a.anti_zona_muerta, b.anti_zona_muerta, tolerancia) &&
        cerca(a.suavizado, b.suavizado, tolerancia)) {
      return std::string(c.clave);
    }
  }
  return {};
}

AjustesAim ajustes_aim(const EngineConfig& config) {
  return AjustesAim{config.aim_zona_muerta,      config.aim_zona_maxima,
                    config.aim_expo,             config.aim_expo_mezcla,
                    config.aim_anti_zona_muerta, config.aim_suavizado};
}

double curva(double x, double expo, double mezcla) {
  x = std::clamp(x, 0.0, 1.0);
  if (!(expo > 0.0)) return x;
  const double curvado = std::pow(x, 1.0 + expo);
  const double m = std::clamp(mezcla, 0.0, 1.0);
  return std::clamp(m * curvado + (1.0 - m) * x, 0.0, 1.0);
}

std::pair<double, double> moldear(double x, double y, const AjustesAim& a) {
  const double magnitud = std::hypot(x, y);
  if (!(magnitud > 0.0)) return {0.0, 0.0};
  // The full-output point never comes closer than 0.01 to the dead zone, so nothing divides by 0.
  const double tope = std::max(a.zona_muerta + 0.01, std::min(1.0, a.zona_maxima));
  if (magnitud <= a.zona_muerta) return {0.0, 0.0};
  double util = std::min(1.0, (magnitud - a.zona_muerta) / (tope - a.zona_muerta));
  util = curva(util, a.expo, a.expo_mezcla);
  const double anti = std::clamp(a.anti_zona_muerta, 0.0, 0.9);
  if (anti > 0.0) util = anti + util * (1.0 - anti);
  return {x / magnitud * util, y / magnitud * util};
}

std::pair<double, double> Suavizador::operator()(double x, double y, double peso) {
  peso = std::clamp(peso, 0.0, 0.95);
  if (!(peso > 0.0)) {
    _x = x;
    _y = y;
  } else {
    _x = _x * peso + x * (1.0 - peso);
    _y = _y * peso + y * (1.0 - peso);
  }
  return {_x, _y};
}

std::pair<double, double> levantar_ayudas(double rx, double ry, double base, double empuje_x,
                                          double empuje_y, double dt, double suelo_max,
                                          double& rampa) {
  suelo_max = std::clamp(suelo_max, 0.0, 0.9);
  const bool empujando = empuje_x != 0.0 || empuje_y != 0.0;
  // The ramp moves on every tick, so the floor rises while corrections flow and decays after.
  rampa += ((empujando ? 1.0 : 0.0) - rampa) * std::min(1.0, dt * 1000.0 / AD_RAMP_MS);
  if (!empujando || !(suelo_max > 0.0) || base >= suelo_max) return {rx, ry};
  const double magnitud = std::hypot(rx, ry);
  if (!(magnitud > 0.0)) return {rx, ry};
  const double suelo = suelo_max * rampa;
  const double k = (suelo + magnitud) / magnitud;
  return {rx * k, ry * k};
}

std::pair<double, double> aplicar_buff(double x, double y, double dt, double velocidad_deg,
                                       double radio, double& angulo) {
  const double grados_por_s = velocidad_deg * BUFF_TICKS_POR_SEGUNDO;
  double a = std::fmod(angulo + grados_por_s * dt, 360.0);
  if (a < 0.0) a += 360.0;  // floored, so a negative speed still keeps the phase in [0, 360)
  if (a >= 360.0) a -= 360.0;
  if (!std::isfinite(a)) a = 0.0;
  angulo = a;
  const double rad = a * std::numbers::pi / 180.0;
  return {x + std::cos(rad) * radio, y + std::sin(rad) * radio};
}

}  // namespace quorrel
