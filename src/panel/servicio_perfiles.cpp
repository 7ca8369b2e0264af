#include "panel/servicio_perfiles.hpp"

#include <algorithm>

#include "cadena/passthrough.hpp"
#include "panel/api.hpp"
#include "panel/filas.hpp"
#include "panel/servicio_hud.hpp"

namespace quorrel::panel {

ServicioPerfiles::ServicioPerfiles(Engine& motor, plataforma::Archivos& archivos, Textos& textos,
                                   Guardado& guardado, ManijaCadena& cadena, ServicioHud& hud)
    : _motor(motor),
      _textos(textos),
      _guardado(guardado),
      _cadena(cadena),
      _hud(hud),
      _tabla(perfiles::cargar(archivos)) {}

void ServicioPerfiles::filas(Filas& f) {
  using T = Tipo;
  f.orden("guardar_perfil", &ServicioPerfiles::guardar_perfil, {{"nombre", T::texto, {}}});
  f.orden("cargar_perfil", &ServicioPerfiles::cargar_perfil, {{"nombre", T::texto, {}}});
  f.orden("borrar_perfil", &ServicioPerfiles::borrar_perfil, {{"nombre", T::texto, {}}});
}

void ServicioPerfiles::guardar() {
  _guardado.perfiles([this]() QUORREL_EXCLUDES(_m) {
    Cerrojo g(_m);
    return _tabla;
  });
}

void ServicioPerfiles::guardar_perfil(const std::string& crudo) {
  const std::string nombre = recortar(crudo);
  if (nombre.empty()) {
    _textos.poner_error("el perfil necesita un nombre");
    return;
  }
  perfiles::DatosPerfil foto;
  _motor.con_config([&](EngineConfig& c) {
    foto = perfiles::desde_config(c);
    c.perfil_activo = nombre;
  });
  {
    Cerrojo g(_m);
    _tabla[nombre] = std::move(foto);
  }
  guardar();
  _guardado.ajustes();
}

void ServicioPerfiles::cargar_perfil(const std::string& nombre) {
  perfiles::DatosPerfil datos_perfil;
  {
    Cerrojo g(_m);
    if (!_tabla.contains(nombre)) {
      datos_perfil = nullptr;
    } else {
      datos_perfil = _tabla[nombre];
    }
  }
  if (datos_perfil.is_null()) {
    _textos.poner_error("no existe el perfil " + nombre);
    return;
  }
  std::vector<std::string> ignorados;
  bool rapid_fire = false;
  bool baja_latencia = false;
  std::string resolucion;
  _motor.con_config([&](EngineConfig& c) {
    ignorados = perfiles::aplicar(c, datos_perfil);
    c.perfil_activo = nombre;
    rapid_fire = c.rapid_fire;
    baja_latencia = c.baja_latencia;
    resolucion = c.deteccion_resolucion;
  });
  // These are held outside the record and would otherwise keep their old values.
  _motor.poner_rapid_fire(rapid_fire);
  if (auto p = _cadena.actual()) p->set_baja_latencia(baja_latencia);
  _hud.seguir_resolucion(resolucion);
  if (!ignorados.empty()) {
    std::sort(ignorados.begin(), ignorados.end());
    _textos.poner_aviso("El perfil «" + nombre +
                        "» traía ajustes desconocidos que se han ignorado: " +
                        unir(ignorados, ", "));
  }
  _guardado.ajustes();
}

void ServicioPerfiles::borrar_perfil(const std::string& nombre) {
  {
    Cerrojo g(_m);
    if (!_tabla.contains(nombre)) {
      _textos.poner_error("no existe el perfil " + nombre);
      return;
    }
    _tabla.erase(nombre);
  }
  _motor.con_config([&](EngineConfig& c) {
    if (c.perfil_activo == nombre) c.perfil_activo.clear();
  });
  guardar();
  _guardado.ajustes();
}

std::vector<std::string> ServicioPerfiles::nombres() const {
  std::vector<std::string> r;
  {
    Cerrojo g(_m);
    for (const auto& [k, v] : _tabla.items()) r.push_back(k);
  }
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace quorrel::panel
