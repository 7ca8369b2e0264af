#include "sesiones/comparacion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorrel::sesiones {

namespace {

std::string fijo(double x, int decimales) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimales, x + 0.0);
  return buf;
}

std::string con_signo(double x, int decimales) {
  std::string s = fijo(x, decimales);
  return (s[0] == '-' ? "" : "+") + s;
}

}  // namespace

struct Comparacion::Lado {
  explicit Lado(Configuracion c)
      : nombre(std::move(c.nombre)),
        config(std::move(c.config)),
        macros(std::move(c.macros)),
        armas(std::move(c.armas)),
        motor(macros, config, armas),
        simulacion(motor) {}
  std::string nombre;
  EngineConfig config;
  TablaMacros macros;
  TablaArmas armas;
  Engine motor;
  sim::Simulacion simulacion;
};

void Comparacion::Dif::anadir(double d, double t) {
  suma += d;
  if (d > maximo) {
    maximo = d;
    t_maximo = t;
  }
}

Comparacion::Comparacion(Configuracion a, Configuracion b) {
  for (const CampoConfig& campo : campos_config()) {
    const Json va = campo.leer(a.config);
    const Json vb = campo.leer(b.config);
    if (va == vb) continue;
    const auto texto = [](const Json& v) {
      return v.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    _ajustes_distintos += "  " + std::string(campo.nombre) + ": " + texto(va) + " → " + texto(vb) + "\n";
  }
  _a = std::make_unique<Lado>(std::move(a));
  _b = std::make_unique<Lado>(std::move(b));
}

Comparacion::~Comparacion() = default;

void Comparacion::linea(std::string_view texto, long numero) {
  _sa.clear();
  _sb.clear();
  const bool hay = _a->simulacion.procesar(texto, numero, _sa);
  _b->simulacion.procesar(texto, numero, _sb);
  if (!hay) return;
  ++_lineas;
  if (_sa != _sb) ++_lineas_distintas;
  const auto& ta = _a->simulacion.ultimo_tick();
  const auto& tb = _b->simulacion.ultimo_tick();
  if (!ta || !tb) return;
  const double t = ta->t;
  if (_ticks == 0) _t0 = t;
  _t_fin = t;
  ++_ticks;
  const PadState& a = ta->salida;
  const PadState& b = tb->salida;
  _dif[0].anadir(std::hypot(a.lx - b.lx, a.ly - b.ly), t);
  _dif[1].anadir(std::hypot(a.rx - b.rx, a.ry - b.ry), t);
  _dif[2].anadir(std::abs(a.l2 - b.l2), t);
  _dif[3].anadir(std::abs(a.r2 - b.r2), t);

  // A burst: the player holding R2 past the firing threshold. Its pull is the vertical push each
  // configuration added to the right stick, on average over the burst.
  const bool disparando = ta->entrada.r2 >= UMBRAL_DISPARO;
  if (disparando && !_en_rafaga) {
    _rafagas.push_back(Rafaga{t, t, 0.0, 0.0, 0});
    _en_rafaga = true;
  } else if (!disparando && _en_rafaga) {
    _en_rafaga = false;
  }
  if (_en_rafaga) {
    Rafaga& r = _rafagas.back();
    r.fin = t;
    r.tiron_a += a.ry - ta->entrada.ry;
    r.tiron_b += b.ry - tb->entrada.ry;
    ++r.ticks;
  }

  for (std::size_t i = 0; i < NUM_BOTONES; ++i) {
    const Boton bt = static_cast<Boton>(i);
    if (a.buttons.contiene(bt) != _ultimos_a.contiene(bt)) _cambios_a[i].push_back(t);
    if (b.buttons.contiene(bt) != _ultimos_b.contiene(bt)) _cambios_b[i].push_back(t);
  }
  _ultimos_a = a.buttons;
  _ultimos_b = b.buttons;
}

std::string Comparacion::resumen() const {
  std::string s;
  s += "A: " + _a->nombre + "\n";
  s += "B: " + _b->nombre + "\n";
  if (!_ajustes_distintos.empty()) s += "Ajustes distintos (A → B):\n" + _ajustes_distintos;
  s += std::to_string(_lineas) + " líneas, " + std::to_string(_ticks) + " estados, " +
       fijo(_t_fin - _t0, 3) + " s\n";
  if (iguales()) {
    s += "Las dos configuraciones dan exactamente la misma salida.\n";
    return s;
  }
  s += "Salida distinta en " + std::to_string(_lineas_distintas) + " de " + std::to_string(_lineas) +
       " líneas.\n";
  const char* nombres[] = {"Stick izquierdo", "Stick derecho", "Gatillo L2", "Gatillo R2"};
  for (std::size_t i = 0; i < _dif.size(); ++i) {
    const Dif& d = _dif[i];
    if (d.maximo == 0.0) {
      s += std::string(nombres[i]) + ": igual\n";
      continue;
    }
    s += std::string(nombres[i]) + ": diferencia media " + fijo(_ticks ? d.suma / static_cast<double>(_ticks) : 0.0, 4) +
         ", máxima " + fijo(d.maximo, 4) + " (a los " + fijo(d.t_maximo - _t0, 3) + " s)\n";
  }

  std::vector<const Rafaga*> distintas;
  for (const Rafaga& r : _rafagas) {
    if (r.ticks > 0 && r.tiron_a != r.tiron_b) distintas.push_back(&r);
  }
  if (_rafagas.empty()) {
    s += "Retroceso: no hay ráfagas (R2 no pasa de la mitad).\n";
  } else if (distintas.empty()) {
    s += "Retroceso: el mismo tirón en las " + std::to_string(_rafagas.size()) + " ráfagas.\n";
  } else {
    s += "Retroceso, tirón vertical medio que cada configuración añade al stick derecho, en " +
         std::to_string(distintas.size()) + " de " + std::to_string(_rafagas.size()) + " ráfagas:\n";
    constexpr std::size_t MOSTRADAS = 20;
    for (std::size_t i = 0; i < distintas.size() && i < MOSTRADAS; ++i) {
      const Rafaga& r = *distintas[i];
      const double a = r.tiron_a / static_cast<double>(r.ticks);
      const double b = r.tiron_b / static_cast<double>(r.ticks);
      const auto numero = static_cast<std::size_t>(&r - _rafagas.data()) + 1;
      s += "  ráfaga " + std::to_string(numero) + " (a los " + fijo(r.inicio - _t0, 3) + " s, " +
           fijo(r.fin - r.inicio, 3) + " s): A " + con_signo(a, 4) + ", B " + con_signo(b, 4) +
           ", diferencia " + con_signo(b - a, 4) + "\n";
    }
    if (distintas.size() > MOSTRADAS) {
      s += "  ... y " + std::to_string(distintas.size() - MOSTRADAS) + " ráfagas más\n";
    }
  }

  std::string botones;
  for (std::size_t i = 0; i < NUM_BOTONES; ++i) {
    const auto& ca = _cambios_a[i];
    const auto& cb = _cambios_b[i];
    if (ca == cb) continue;
    botones += "  " + std::string(NOMBRES_BOTONES[i]) + ": ";
    if (ca.size() != cb.size()) {
      botones += std::to_string(ca.size()) + " cambios en A, " + std::to_string(cb.size()) + " en B\n";
      continue;
    }
    double maximo = 0.0;
    std::size_t movidos = 0;
    for (std::size_t k = 0; k < ca.size(); ++k) {
      const double d = std::abs(cb[k] - ca[k]);
      if (d > 0.0) ++movidos;
      maximo = std::max(maximo, d);
    }
    botones += std::to_string(movidos) + " de " + std::to_string(ca.size()) +
               " cambios desplazados, hasta " + fijo(maximo * 1000.0, 1) + " ms\n";
  }
  s += botones.empty() ? "Botones: la misma temporización.\n"
                       : "Botones con otra temporización:\n" + botones;
  return s;
}

}  // namespace quorrel::sesiones
