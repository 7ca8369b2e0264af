#include "panel/servicios.hpp"

#include <stdexcept>
#include <utility>

#include "mantenimiento/version.hpp"
#include "motor/recoil_ai.hpp"
#include "panel/api.hpp"
#include "panel/filas.hpp"

namespace quorrel::panel {

namespace {

// The options with every seam the panel needs present, and the defaults filled in from the record.
OpcionesApi completas(OpcionesApi o) {
  const auto& p = o.plataforma;
  if (!p.hid || !p.bus || !p.archivos || !p.pantalla || !p.reloj) {
    throw std::invalid_argument("el panel necesita HID, bus, archivos, pantalla y reloj");
  }
  if (!o.reloj) o.reloj = [r = p.reloj] { return r->segundos(); };
  if (!o.buscar_novedades) {
    o.buscar_novedades = [red = p.red] { return red ? comprobar(*red) : Novedades{}; };
  }
  if (!o.abrir_url) {
    o.abrir_url = [procesos = p.procesos](const std::string& url) {
      if (!procesos) throw std::runtime_error("no hay con qué abrirlo");
      procesos->abrir_url(url);
    };
  }
  return o;
}

ServicioFlujo::Dispositivos dispositivos(const OpcionesApi& o) {
  ServicioFlujo::Dispositivos d;
  d.hid_dado = o.plataforma.hid;
  d.bus_dado = o.plataforma.bus;
  d.hid = o.plataforma.hid;
  d.ocultar = o.ocultacion ? o.ocultacion
                           : std::shared_ptr<Ocultacion>(ocultacion_de_plataforma(o.plataforma));
  d.ruta_exe = o.ruta_exe;
  return d;
}

}  // namespace

Servicios::Servicios(OpcionesApi opciones)
    : Servicios(completas(std::move(opciones)), 0) {}

Servicios::Servicios(OpcionesApi o, int)
    : _mensajes(o.mensajes),
      _dispositivos(dispositivos(o)),
      _datos(Datos::cargar(o.plataforma)),
      _motor(*_datos->motor),
      guardado(_motor, textos, GUARDAR_AI_CADA_S, o.plataforma.archivos, o.reloj),
      perfiles(_motor, *o.plataforma.archivos, textos, guardado, cadena, hud),
      hud(_datos, textos, guardado, o.periodo_vision_s),
      ajustes(_motor, textos, guardado, cadena, hud),
      macros(_motor, o.plataforma.reloj, textos, guardado),
      armas(_motor, textos, guardado, cadena),
      mantenimiento(textos, std::move(o.buscar_novedades), std::move(o.abrir_url)),
      flujo(_dispositivos, _datos, textos, guardado, cadena, hud, _timbre),
      acciones(_motor, textos, flujo, armas, perfiles),
      sesiones(_motor, _datos->grabacion, o.plataforma.archivos, textos) {
  // --grabar: the recording begins with the panel; its passes come once the chain runs.
  if (o.grabar) {
    try {
      _datos->grabacion->iniciar(_motor, *o.grabar);
    } catch (const sesiones::ErrorGrabacion& e) {
      textos.poner_error(e.what());
      aviso(std::string("no se graba la sesión: ") + e.what());
    }
  }
}

void Servicios::filas(Filas& f) {
  f.fila("estado", {}, [](Servicios& s, const auto&) { return s.estado(); });
  ServicioFlujo::filas(f);
  ServicioAjustes::filas(f);
  ServicioArmas::filas(f);
  ServicioPerfiles::filas(f);
  ServicioMacros::filas(f);
  ServicioHud::filas(f);
  ServicioMantenimiento::filas(f);
  ServicioSesiones::filas(f);
}

void Servicios::arrancar_trabajador() {
  auto s = shared_from_this();
  _motor.poner_aviso_accion([t = _timbre] { t->tocar(); });
  _hilo_mando.lanzar("mando", [s] {
    // A ring after `visto` is read is seen by the wait; one before was answered by the round.
    std::uint32_t visto = s->_timbre->visto();
    while (!s->_parar_trabajador.load()) {
      s->atender_mando();
      s->_timbre->esperar(visto);
      visto = s->_timbre->visto();
    }
  });
}

void Servicios::atender_mando() {
  acciones.atender();
}

void Servicios::comprobar_al_arrancar() {
  mantenimiento.comprobar_novedades();
  auto s = shared_from_this();
  _hilo_restos.lanzar("restos", [s] { s->flujo.mirar_si_esta_escondido(); });
}

bool Servicios::esperar_comprobaciones(std::chrono::duration<double> limite) {
  const bool a = mantenimiento.esperar(limite);
  const bool b = _hilo_restos.esperar(limite);
  return a && b;
}

void Servicios::cerrar() {
  // The worker first: nothing it runs may race the closing, and the engine no longer rings it.
  _motor.poner_aviso_accion({});
  _parar_trabajador.store(true);
  _timbre->tocar();
  if (!_hilo_mando.es_el_actual()) _hilo_mando.esperar();
  try {
    flujo.cerrar();
  } catch (...) {
  }
  // After the chain: its last passes are in the recording.
  sesiones.parar_grabacion();
  mantenimiento.esperar(std::chrono::duration<double>(2.0));
  _hilo_restos.esperar();
  hud.parar();
}

Json Servicios::estado() {
  // What the program warned about (a broken user file, a template that does not load) reaches
  // a player who never sees a terminal.
  if (_mensajes) {
    for (auto& m : _mensajes->tomar()) {
      if (m.nivel != Nivel::nota) textos.poner_aviso(std::move(m.texto));
    }
  }

  const Engine& motor = _motor;
  const EngineConfig config = motor.con_config([](const EngineConfig& c) { return c; });
  const TablaMacros tabla = motor.con_macros([](const TablaMacros& t) { return t; });
  const TablaArmas tabla_armas = motor.con_armas([](const TablaArmas& t) { return t; });
  const auto [err, av] = textos.leer();

  Json r = Json::object();
  r["motor"] = cadena.actual() != nullptr;
  r["error"] = err;
  r["aviso"] = av;
  r["config"] = a_json(config);
  r["macros"] = ServicioMacros::lista_macros(tabla, config.triggers);
  r["acciones_app"] = ServicioMacros::acciones_app(config.triggers);
  r["armas"] = ServicioArmas::lista(tabla_armas);
  r["perfiles"] = Json(perfiles.nombres());
  r["deteccion"] = hud.estado();
  r["mando_conectado"] = flujo.mando_conectado();
  r["version"] = APP_VERSION;
  r["novedades"] = mantenimiento.novedades();
  r["admin"] = flujo.admin();
  r["escondido"] = flujo.escondido();
  r["acceso"] = _datos->plataforma.acceso;
  r["ai_rafagas_confianza"] = RAFAGAS_PARA_CONFIAR;
  r["ai"] = _motor.estado_ai();
  r["aim_yolo"] = ServicioHud::estado_asistente();
  r["curvas"] = ServicioAjustes::curvas();
  r["curva_activa"] = ServicioAjustes::curva_activa(config);
  r["grabacion"] = sesiones.estado_grabacion();
  return r;
}

}  // namespace quorrel::panel
