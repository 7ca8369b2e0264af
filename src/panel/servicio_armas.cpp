#include "panel/servicio_armas.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "almacen/armas.hpp"
#include "panel/api.hpp"
#include "panel/filas.hpp"

namespace quorrel::panel {

void ServicioArmas::filas(Filas& f) {
  using T = Tipo;
  f.orden("reiniciar_retroceso_ai", &ServicioArmas::reiniciar_retroceso_ai);
  f.orden("calibrar_retroceso", &ServicioArmas::calibrar_retroceso,
          {{"nombre", T::texto, Json("")}});
  f.orden("cancelar_calibracion", &ServicioArmas::cancelar_calibracion);
  f.orden("set_arma", &ServicioArmas::set_arma, {{"nombre", T::texto, {}}});
  f.orden("guardar_arma", &ServicioArmas::guardar_arma,
          {{"nombre", T::texto, {}}, {"campos", T::registro, Json(nullptr)}});
  f.orden("borrar_arma", &ServicioArmas::borrar_arma, {{"nombre", T::texto, {}}});
}

bool ServicioArmas::es_arma(std::string_view nombre) const {
  return std::as_const(_motor).con_armas([&](const TablaArmas& t) { return t.contiene(nombre); });
}

void ServicioArmas::set_arma(const std::string& nombre) {
  if (!nombre.empty() && !es_arma(nombre)) {
    _textos.poner_error("no existe el arma " + nombre);
    return;
  }
  _motor.con_config([&](EngineConfig& c) { c.arma_activa = nombre; });
  _guardado.ajustes();
}

void ServicioArmas::guardar_arma(const std::string& crudo, const Json& campos) {
  const std::string nombre = recortar(crudo);
  if (nombre.empty()) {
    _textos.poner_error("el arma necesita un nombre");
    return;
  }
  if (!campos.is_null() && !campos.is_object()) {
    throw ErrorDeLlamada("campos tiene que ser un objeto");
  }
  Json base;
  const auto existente = std::as_const(_motor).con_armas([&](const TablaArmas& t) {
    const PerfilArma* a = t.buscar(nombre);
    return a ? std::optional<PerfilArma>(*a) : std::nullopt;
  });
  // A weapon already in the player's file keeps its name; a new one gets a name a file can carry.
  if (!existente) {
    if (std::string motivo = motivo_nombre_arma(nombre); !motivo.empty()) {
      _textos.poner_error(std::move(motivo));
      return;
    }
  }
  if (existente) {
    base = existente->a_dict();
  } else {
    base = std::as_const(_motor).con_config([](const EngineConfig& c) {
      return Json{{"vertical", c.recoil_vertical},
                  {"horizontal", c.recoil_horizontal},
                  {"retardo_ms", c.recoil_retardo_ms},
                  {"subida_ms", c.recoil_subida_ms}};
    });
  }
  if (campos.is_object()) {
    for (const auto& [k, v] : campos.items()) base[k] = v;
  }
  PerfilArma arma = PerfilArma::desde_dict(base);
  _motor.con_armas([&](TablaArmas& t) { t.poner(nombre, std::move(arma)); });
  _guardado.armas();
}

void ServicioArmas::borrar_arma(const std::string& nombre) {
  bool estaba = false;
  _motor.con_armas([&](TablaArmas& t) { estaba = t.quitar(nombre); });
  if (!estaba) {
    _textos.poner_error("no existe el arma " + nombre);
    return;
  }
  bool activa = false;
  _motor.con_config([&](EngineConfig& c) {
    activa = c.arma_activa == nombre;
    if (activa) c.arma_activa.clear();
  });
  if (activa) _guardado.ajustes();
  _guardado.armas();
}

void ServicioArmas::calibrar_retroceso(const std::string& crudo) {
  const std::string nombre = recortar(crudo);
  if (!nombre.empty()) {
    if (!es_arma(nombre)) {
      _textos.poner_error("no existe el arma " + nombre);
      return;
    }
    bool cambia = false;
    _motor.con_config([&](EngineConfig& c) {
      cambia = c.arma_activa != nombre;
      c.arma_activa = nombre;
    });
    if (cambia) _guardado.ajustes();
  }
  if (!_cadena.actual()) {
    _textos.poner_aviso("Enciende el motor para calibrar: la IA graba lo que haces con el mando");
  }
  _motor.iniciar_calibracion();
}

void ServicioArmas::cancelar_calibracion() { _motor.cancelar_calibracion(); }

void ServicioArmas::reiniciar_retroceso_ai() {
  _motor.reiniciar_retroceso_ai();
  _guardado.aprendizaje(true);
}

Json ServicioArmas::lista(const TablaArmas& tabla) {
  std::vector<const TablaArmas::Entrada*> orden;
  for (const auto& e : tabla) orden.push_back(&e);
  std::sort(orden.begin(), orden.end(), [](auto* a, auto* b) { return a->first < b->first; });
  Json lista_armas = Json::array();
  for (const auto* e : orden) {
    Json x{{"nombre", e->first}};
    x.update(e->second.a_dict());
    lista_armas.push_back(std::move(x));
  }
  return lista_armas;
}

}  // namespace quorrel::panel
