#include "panel/servicio_macros.hpp"

#include <string_view>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "comun/numeros.hpp"
#include "motor/disparadores.hpp"
#include "motor/macros.hpp"
#include "panel/api.hpp"
#include "panel/filas.hpp"

namespace quorrel::panel {

namespace {

Json campos_disparador(const Json& triggers, std::string_view nombre) {
  Json r = Json::object();
  if (auto d = disparadores::de_macro(triggers, nombre)) {
    r["disparador"] = d->clave();
    r["disparador_botones"] = disparadores::ordenar(d->botones());
    r["disparador_pasa"] = d->pasa();
  } else {
    r["disparador"] = "";
    r["disparador_botones"] = Json::array();
    r["disparador_pasa"] = false;
  }
  return r;
}

}  // namespace

void ServicioMacros::filas(Filas& f) {
  using T = Tipo;
  f.orden("set_disparador", &ServicioMacros::set_disparador,
          {{"boton", T::texto, {}}, {"nombre_macro", T::texto, {}}});
  f.orden("asignar_disparador", &ServicioMacros::asignar_disparador,
          {{"nombre_macro", T::texto, {}},
           {"botones", T::lista_o_texto, {}},
           {"pasa", T::booleano_nulo, Json(nullptr)}});
  f.orden("quitar_disparador", &ServicioMacros::quitar_disparador,
          {{"nombre_macro", T::texto, {}}});
  f.orden("set_disparador_pasa", &ServicioMacros::set_disparador_pasa,
          {{"nombre_macro", T::texto, {}}, {"pasa", T::cualquiera, {}}});
  f.orden("botones_del_mando", &ServicioMacros::botones_del_mando);
  f.orden("set_tiempo_macro", &ServicioMacros::set_tiempo_macro,
          {{"nombre", T::texto, {}}, {"campo", T::texto, {}}, {"valor", T::cualquiera, {}}});
  f.orden("lanzar_macro", &ServicioMacros::lanzar_macro, {{"nombre", T::texto, {}}});
}

bool ServicioMacros::es_macro(std::string_view nombre) const {
  return std::as_const(_motor).con_macros(
      [&](const TablaMacros& t) { return t.contiene(nombre); });
}

void ServicioMacros::set_disparador(const std::string& boton, const std::string& macro) {
  if (!macro.empty() && !es_macro(macro) && !disparadores::accion_app(macro)) {
    _textos.poner_error("no existe el macro " + macro);
    return;
  }
  _motor.con_config([&](EngineConfig& c) {
    if (!macro.empty()) {
      c.triggers = disparadores::asignar(c.triggers, macro, {boton});
    } else if (c.triggers.is_object() && c.triggers.contains(boton)) {
      Json nuevo = c.triggers;
      nuevo.erase(boton);
      c.triggers = std::move(nuevo);
    }
  });
  _guardado.ajustes();
}

void ServicioMacros::asignar_disparador(const std::string& macro, const Json& botones,
                                        const Json& pasa) {
  if (!es_macro(macro) && !disparadores::accion_app(macro)) {
    _textos.poner_error("no existe el macro " + macro);
    return;
  }
  std::vector<std::string> crudos;
  if (botones.is_string()) {
    crudos = disparadores::separar(botones.get<std::string>());
  } else if (botones.is_array()) {
    for (const auto& b : botones) crudos.push_back(b.is_string() ? b.get<std::string>() : b.dump());
  } else if (!botones.is_null()) {
    throw ErrorDeLlamada("botones tiene que ser una lista o un texto");
  }
  std::vector<std::string> nombres;
  for (const auto& b : crudos) {
    std::string n = mayusculas(recortar(b));
    if (!n.empty() && std::find(nombres.begin(), nombres.end(), n) == nombres.end()) {
      nombres.push_back(std::move(n));
    }
  }
  if (nombres.empty()) {
    quitar_disparador(macro);
    return;
  }
  if (auto malos = disparadores::desconocidos(nombres); !malos.empty()) {
    _textos.poner_error("botones desconocidos: " + unir(malos, ", "));
    return;
  }
  if (nombres.size() > disparadores::MAX_BOTONES) {
    _textos.poner_error("como mucho " + std::to_string(disparadores::MAX_BOTONES) +
                        " botones a la vez");
    return;
  }
  const std::string clave = disparadores::clave(nombres);
  const std::optional<bool> p = pasa.is_null() ? std::nullopt : std::optional<bool>(verdad(pasa));
  std::string otro;
  _motor.con_config([&](EngineConfig& c) {
    for (const auto& d : disparadores::normalizar(c.triggers)) {
      if (d.clave() == clave && d.macro() != macro) {
        otro = d.macro();
        break;
      }
    }
    c.triggers = disparadores::asignar(c.triggers, macro, nombres, p);
  });
  if (!otro.empty()) {
    _textos.poner_aviso("«" + clave + "» lanzaba «" + otro + "»; ahora lanza «" + macro +
                        "», que se ha quedado con el botón");
  }
  _guardado.ajustes();
}

void ServicioMacros::quitar_disparador(const std::string& macro) {
  _motor.con_config(
      [&](EngineConfig& c) { c.triggers = disparadores::quitar(c.triggers, macro); });
  _guardado.ajustes();
}

void ServicioMacros::set_disparador_pasa(const std::string& macro, const Json& pasa) {
  const auto d = std::as_const(_motor).con_config(
      [&](const EngineConfig& c) { return disparadores::de_macro(c.triggers, macro); });
  if (!d) {
    _textos.poner_error("«" + macro + "» no tiene ningún botón asignado");
    return;
  }
  std::vector<std::string> botones = d->botones();
  std::sort(botones.begin(), botones.end());
  asignar_disparador(macro, Json(botones), Json(verdad(pasa)));
}

Json ServicioMacros::botones_del_mando() const { return Json(disparadores::ORDEN); }

void ServicioMacros::set_tiempo_macro(const std::string& nombre, const std::string& campo,
                                      const Json& valor) {
  const auto base = std::as_const(_motor).con_macros([&](const TablaMacros& t) {
    const DefinicionMacro* d = t.buscar(nombre);
    return d ? std::optional<double>(d->duracion_ms()) : std::nullopt;
  });
  if (!base) {
    _textos.poner_error("no existe el macro " + nombre);
    return;
  }
  const auto v = como_real(valor);
  if (!v || !std::isfinite(*v)) {
    _textos.poner_error("tiempo no valido para " + nombre);
    return;
  }
  std::string clave;
  double nuevo = 0.0;
  if (campo == "duracion") {
    if (*base <= 0.0) {
      _textos.poner_error(nombre + " no tiene tiempos que graduar");
      return;
    }
    clave = "escala";
    nuevo = std::clamp(*v / *base, 0.2, 4.0);
  } else if (campo == "cooldown") {
    clave = "auto_cooldown_ms";
    nuevo = std::max(0.0, *v);
  } else {
    _textos.poner_error("tiempo desconocido: " + campo);
    return;
  }
  _motor.con_macros([&](TablaMacros& t) { t.fijar_clave(nombre, clave, nuevo); });
  _guardado.macros();
}

bool ServicioMacros::lanzar_macro(const std::string& nombre) {
  return _motor.lanzar(nombre, _reloj->segundos());
}

Json ServicioMacros::lista_macros(const TablaMacros& tabla, const Json& triggers) {
  Json lista = Json::array();
  for (const auto& e : tabla) {
    const DefinicionMacro& d = *e.definicion;
    const Json& j = d.json();
    const auto entrada = [&](const char* clave) {
      return j.is_object() && j.contains(clave) ? verdad(j[clave]) : false;
    };
    Json m = Json::object();
    m["nombre"] = e.nombre;
    m["icono"] = d.icono();
    m["desc"] = d.desc();
    const char* tipo = "modo";
    std::size_t pasos = 0;
    if (j.is_object() && j.contains("steps")) {
      tipo = "pasos";
      pasos = j["steps"].is_array() ? j["steps"].size() : 0;
    } else if (j.is_object() && j.contains("frames")) {
      tipo = "marcos";
      pasos = j["frames"].is_array() ? j["frames"].size() : 0;
    }
    m["tipo"] = tipo;
    m["pasos"] = pasos;
    const double base = d.duracion_ms();
    m["duracion"] = static_cast<long long>(redondear_par(base * d.escala()));
    m["duracion_base"] = static_cast<long long>(redondear_par(base));
    m["cooldown"] = j.is_object() && j.contains("auto_cooldown_ms") ? j["auto_cooldown_ms"]
                                                                     : Json(nullptr);
    m["es_rapid_fire"] = entrada("rapid_fire");
    m["bucle"] = entrada("loop");
    m["exclusivo"] = entrada("exclusive");
    m["auto"] = entrada("auto_on_r2") || entrada("auto_mode");
    m.update(campos_disparador(triggers, e.nombre));
    lista.push_back(std::move(m));
  }
  return lista;
}

Json ServicioMacros::acciones_app(const Json& triggers) {
  Json acciones = Json::array();
  for (const auto& a : disparadores::ACCIONES_APP) {
    // The detection-box viewer is not in this build: its action is not offered. A button a
    // player's file binds to it shows among the bindings that start nothing.
    if (std::string_view(a.nombre) == "@visor") continue;
    Json x{{"nombre", a.nombre}, {"titulo", a.titulo}, {"desc", a.descripcion}};
    x.update(campos_disparador(triggers, a.nombre));
    acciones.push_back(std::move(x));
  }
  return acciones;
}

}  // namespace quorrel::panel
