#include "panel/servicio_hud.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "comun/diagnostico.hpp"
#include "panel/api.hpp"
#include "panel/filas.hpp"

namespace quorrel::panel {

ServicioHud::ServicioHud(std::shared_ptr<Datos> datos, Textos& textos, Guardado& guardado,
                         double periodo_s)
    : _datos(std::move(datos)),
      _motor(*_datos->motor),
      _textos(textos),
      _guardado(guardado),
      _periodo_s(periodo_s),
      _vista(std::make_shared<Vista>(_datos->plataforma, std::as_const(_motor).con_config(
          [](const EngineConfig& c) { return c.deteccion_resolucion; }))) {
  try {
    _vista->detector.recargar();
  } catch (const std::exception& e) {
    quorrel::aviso(std::string("no se pudieron cargar las plantillas: ") + e.what());
  }
}

ServicioHud::~ServicioHud() { parar(); }

void ServicioHud::filas(Filas& f) {
  using T = Tipo;
  f.orden("set_resolucion", &ServicioHud::set_resolucion, {{"resolucion", T::texto, {}}});
  f.orden("capturar_plantilla", &ServicioHud::capturar_plantilla, {{"nombre", T::texto, {}}});
  f.orden("set_visor_yolo", &ServicioHud::set_visor_yolo, {{"on", T::cualquiera, {}}});
}

void ServicioHud::set_resolucion(const std::string& resolucion) {
  if (!vision::region_de(resolucion)) {
    _textos.poner_error("resolucion desconocida: " + resolucion);
    return;
  }
  _motor.con_config([&](EngineConfig& c) { c.deteccion_resolucion = resolucion; });
  _vista->detector.set_resolucion(resolucion);
  _guardado.ajustes();
}

void ServicioHud::capturar_plantilla(const std::string& nombre) {
  if (!std::as_const(_motor).con_armas([&](const TablaArmas& t) { return t.contiene(nombre); })) {
    _textos.poner_error("no existe el arma " + nombre);
    return;
  }
  // A weapon of a hand-edited file whose name no file can carry: say why, not a capture failure.
  if (std::string motivo = motivo_nombre_arma(nombre); !motivo.empty()) {
    _textos.poner_error(std::move(motivo));
    return;
  }
  Vista& v = *_vista;
  try {
    vision::guardar_plantilla(*_datos->plataforma.pantalla, *_datos->plataforma.archivos, nombre,
                              v.detector.region());
    v.detector.recargar();
    Cerrojo g(v.m);
    v.fallo.clear();
  } catch (const std::exception& e) {
    const std::string prefijo = "no se pudo capturar la pantalla: ";
    std::string texto = e.what();
    if (texto.rfind(prefijo, 0) != 0) texto = prefijo + texto;
    Cerrojo g(v.m);
    v.fallo = std::move(texto);
  }
}

Json ServicioHud::set_visor_yolo(const Json&) const {
  return Json{{"ok", false}, {"error", VISOR_NO_INCLUIDO}};
}

void ServicioHud::seguir_resolucion(const std::string& resolucion) {
  _vista->detector.set_resolucion(resolucion);
}

void ServicioHud::arrancar() {
  if (_hilo.lanzado()) return;
  _parar = std::make_shared<plataforma::EventoParada>();
  auto evento = _parar;
  auto vista = _vista;
  auto datos = _datos;
  const double periodo = _periodo_s;
  _hilo.lanzar("vision", [vista, datos, periodo, evento] { bucle(vista, datos, periodo, evento); });
}

void ServicioHud::parar() {
  if (_parar) _parar->pedir();
  if (_hilo.lanzado() && !_hilo.es_el_actual()) _hilo.esperar();
  _parar.reset();
}

Json ServicioHud::estado() const {
  Json resoluciones = Json::array();
  for (const auto& reg : vision::REGIONES) resoluciones.push_back(reg.clave);
  const Vista& v = *_vista;
  Cerrojo g(v.m);
  return Json{{"resoluciones", std::move(resoluciones)},
              {"plantillas", v.detector.nombres()},
              {"visto", v.visto},
              {"puntuacion", tres(v.puntuacion)},
              {"fallo", v.fallo}};
}

Json ServicioHud::estado_asistente() {
  return Json{{"ready", false},      {"error", ASISTENTE_NO_INCLUIDO},
              {"scan_error", ""},    {"scan_errores", 0},
              {"loading", false},    {"confidence", 0.0},
              {"modelo", ""},        {"dispositivo", ""},
              {"proveedor", ""},     {"inferencia_ms", 0.0},
              {"periodo_ms", 0.0},   {"hz", 0},
              {"nota", ""}};
}

void ServicioHud::bucle(const std::shared_ptr<Vista>& vista, const std::shared_ptr<Datos>& datos,
                        double periodo_s, const std::shared_ptr<plataforma::EventoParada>& parar) {
  Vista& v = *vista;
  Engine& motor = *datos->motor;
  const auto periodo = std::chrono::duration<double>(periodo_s);
  while (!parar->esperar(periodo)) {
    if (!std::as_const(motor).con_config([](const EngineConfig& c) { return c.deteccion_activa; })) {
      continue;
    }
    vision::Reconocimiento r;
    try {
      r = v.detector.detectar();
      Cerrojo g(v.m);
      v.fallo.clear();
    } catch (const std::exception& e) {
      Cerrojo g(v.m);
      v.fallo = e.what();
      continue;
    }
    {
      Cerrojo g(v.m);
      v.puntuacion = r.puntuacion;
      if (!r.nombre || *r.nombre == v.visto) continue;
      v.visto = *r.nombre;
    }
    // A template whose weapon was deleted is still shown, but changes nothing.
    motor.con_config([&](EngineConfig& c) {
      if (datos->armas.contiene(*r.nombre)) c.arma_activa = *r.nombre;
    });
  }
}

}  // namespace quorrel::panel
