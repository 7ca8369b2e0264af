#include "panel/servicio_ajustes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "almacen/ajustes.hpp"
#include "cadena/passthrough.hpp"
#include "motor/aim.hpp"
#include "panel/api.hpp"
#include "panel/filas.hpp"
#include "panel/servicio_hud.hpp"

namespace quorrel::panel {

namespace {

// The buttons the tremor filter may hold, in the order they are stored.
constexpr std::array<std::string_view, 2> FILTRABLES = {"R3", "L3"};

}  // namespace

void ServicioAjustes::filas(Filas& f) {
  using T = Tipo;
  f.orden("set_ajuste", &ServicioAjustes::set_ajuste,
          {{"nombre", T::texto, {}}, {"valor", T::cualquiera, {}}});
  f.orden("set_curva", &ServicioAjustes::set_curva, {{"nombre", T::texto, {}}});
  f.orden("set_filtro_boton", &ServicioAjustes::set_filtro_boton,
          {{"boton", T::texto, {}}, {"activo", T::cualquiera, {}}});
  f.orden("campos_ajustes", &ServicioAjustes::campos_ajustes);
}

Json ServicioAjustes::campos_ajustes() const { return describir_campos(); }

void ServicioAjustes::set_ajuste(const std::string& nombre, const Json& valor) {
  const CampoConfig* campo = buscar_campo(nombre);
  if (!campo) {
    _textos.poner_error("ajuste desconocido: " + nombre);
    return;
  }
  Json nuevo;
  switch (campo->tipo) {
    case TipoCampo::booleano:
      nuevo = verdad(valor);
      break;
    case TipoCampo::real:
    case TipoCampo::entero: {
      const auto v = como_real(valor);
      if (!v || !std::isfinite(*v)) {
        throw ErrorDeLlamada("el ajuste " + nombre + " necesita un numero, no " + valor.dump());
      }
      nuevo = *v;
      break;
    }
    default:
      nuevo = valor;
  }
  std::string motivo;
  bool escrito = false;
  bool rapid_fire = false;
  bool baja_latencia = false;
  std::string resolucion;
  std::vector<std::string> fuera;
  _motor.con_config([&](EngineConfig& c) {
    escrito = escribir_campo(c, nombre, nuevo, &motivo, &fuera);
    rapid_fire = c.rapid_fire;
    baja_latencia = c.baja_latencia;
    resolucion = c.deteccion_resolucion;
  });
  if (!escrito) throw ErrorDeLlamada("valor no valido para " + nombre + ": " + motivo);
  avisar_fuera_de_rango(fuera);  // after the engine's lock: the console may be slow
  if (nombre == "rapid_fire") _motor.poner_rapid_fire(rapid_fire);
  if (nombre == "deteccion_resolucion") _hud.seguir_resolucion(resolucion);
  if (nombre == "baja_latencia") {
    if (auto p = _cadena.actual()) p->set_baja_latencia(baja_latencia);
  }
  // aim_yolo_*: kept in the record and the file; there is no assist to tell.
  _guardado.ajustes();
}

void ServicioAjustes::set_curva(const std::string& nombre) {
  AjustesAim a;
  try {
    a = ajustes_de_curva(nombre);
  } catch (const CurvaDesconocida& e) {
    _textos.poner_error(e.what());
    return;
  }
  _motor.con_config([&](EngineConfig& c) {
    c.aim_zona_muerta = a.zona_muerta;
    c.aim_zona_maxima = a.zona_maxima;
    c.aim_expo = a.expo;
    c.aim_expo_mezcla = a.expo_mezcla;
    c.aim_anti_zona_muerta = a.anti_zona_muerta;
    c.aim_suavizado = a.suavizado;
    c.aim_moldeado = true;
  });
  _textos.poner_error("");
  _guardado.ajustes();
}

void ServicioAjustes::set_filtro_boton(const std::string& boton, const Json& activo) {
  if (std::find(FILTRABLES.begin(), FILTRABLES.end(), boton) == FILTRABLES.end()) {
    _textos.poner_error("ese botón no se puede filtrar: " + boton);
    return;
  }
  const bool poner = verdad(activo);
  _motor.con_config([&](EngineConfig& c) {
    std::vector<std::string> lista;
    for (const auto& b : c.filtro_botones) {
      if (b != boton) lista.push_back(b);
    }
    if (poner) lista.push_back(boton);
    std::vector<std::string> nueva;
    for (const auto f : FILTRABLES) {
      if (std::find(lista.begin(), lista.end(), f) != lista.end()) nueva.emplace_back(f);
    }
    c.filtro_botones = std::move(nueva);
  });
  _guardado.ajustes();
}

Json ServicioAjustes::curvas() {
  Json curvas = Json::array();
  for (const auto& [clave, nombre] : NOMBRES_CURVAS) {
    curvas.push_back(Json{{"clave", clave}, {"nombre", nombre}});
  }
  return curvas;
}

std::string ServicioAjustes::curva_activa(const EngineConfig& config) {
  return curva_que_coincide(ajustes_aim(config));
}

}  // namespace quorrel::panel
