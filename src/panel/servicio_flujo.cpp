#include "panel/servicio_flujo.hpp"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "panel/api.hpp"
#include "panel/filas.hpp"
#include "panel/servicio_hud.hpp"

namespace quorrel::panel {

ServicioFlujo::ServicioFlujo(Dispositivos d, std::shared_ptr<Datos> datos, Textos& textos,
                             Guardado& guardado, ManijaCadena& cadena, ServicioHud& hud,
                             std::shared_ptr<Timbre> timbre)
    : _d(std::move(d)),
      _datos(std::move(datos)),
      _motor(*_datos->motor),
      _textos(textos),
      _guardado(guardado),
      _cadena(cadena),
      _hud(hud),
      _timbre(std::move(timbre)) {}

void ServicioFlujo::filas(Filas& f) {
  f.orden("telemetria", &ServicioFlujo::telemetria);
  f.orden("alternar_motor", &ServicioFlujo::alternar);
}

bool ServicioFlujo::admin() const { return _d.ocultar->es_administrador(); }

bool ServicioFlujo::mando_conectado() {
  if (_cadena.actual() && !_perdido->load()) return true;
  try {
    for (const auto& m : buscar_mandos(*_d.hid)) {
      if (m.product_id == PID_EDGE) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

Json ServicioFlujo::telemetria() {
  const std::shared_ptr<Passthrough> p = _cadena.actual();
  if (!p) return Json{{"motor", false}};
  const PadState s = p->reader().state();
  const std::optional<PadState> enviado = p->last_state();
  const Json stats = p->stats();
  const std::optional<ColorLuz> luz = p->reader().luz();

  _guardado.aprendizaje(false);

  Json r = Json::object();
  r["motor"] = true;
  r["ai"] = _motor.estado_ai();
  r["lx"] = tres(s.lx);
  r["ly"] = tres(s.ly);
  r["rx"] = tres(s.rx);
  r["ry"] = tres(s.ry);
  r["l2"] = tres(s.l2);
  r["r2"] = tres(s.r2);
  r["botones"] = s.buttons.nombres();
  r["salida_botones"] = enviado ? Json(enviado->buttons.nombres()) : Json::array();
  r["macros_en_curso"] = _motor.macros_en_curso();
  r["rapid_fire"] = _motor.rapid_fire_activo();
  r["envios"] = stats["enviados"];
  r["perdido"] = stats["pad_perdido"];
  r["luz"] = luz ? Json::array({luz->r, luz->g, luz->b}) : Json::array();
  r["luz_fallos"] = p->reader().luz_fallos();
  return r;
}

void ServicioFlujo::alternar() {
  Cerrojo g(_m);
  if (_cadena.actual()) {
    parar();
  } else {
    arrancar();
  }
}

void ServicioFlujo::cerrar() {
  Cerrojo g(_m);
  parar();
}

void ServicioFlujo::apagar() {
  Cerrojo g(_m);
  if (_cadena.actual()) parar();
}

void ServicioFlujo::arrancar() {
  _textos.limpiar();
  _perdido->store(false);

  // Failing to hide never stops the switch: the notice says what is lost.
  esconder_mando();

  Passthrough::Opciones o;
  o.hz = 500;
  auto d = _datos;
  o.transform = [d](const PadState& s) -> std::optional<PadState> {
    return d->motor->transform(s, d->plataforma.reloj->segundos());
  };
  auto flag = _perdido;
  o.on_lost = [flag] { flag->store(true); };
  auto renueva = _renovar;
  o.on_found = [flag, renueva, timbre = _timbre] {
    flag->store(false);
    renueva->store(true);
    timbre->tocar();
  };
  o.baja_latencia =
      std::as_const(_motor).con_config([](const EngineConfig& c) { return c.baja_latencia; });
  o.hid = _d.hid_dado;
  o.bus = _d.bus_dado;
  o.temporizador = _datos->plataforma.temporizador;
  o.on_reporte = [punto = _datos->grabacion](std::span<const std::uint8_t> datos, const PadState& s) {
    punto->reporte(datos, s);
  };
  auto nueva = std::make_shared<Passthrough>(std::move(o));
  try {
    nueva->start();
  } catch (const std::exception& e) {
    // No controller, no virtual bus, or anything else: nothing runs and nothing stays hidden.
    _textos.poner_error(e.what());
    mostrar_mando();
    return;
  }
  _cadena.poner(nueva);
  DualSenseReader* lector = &nueva->reader();
  _motor.poner_pintar_luz([lector](int r, int g, int b) { lector->pedir_luz(r, g, b); });
  _hud.arrancar();
}

void ServicioFlujo::parar() {
  _hud.parar();
  std::shared_ptr<Passthrough> p = _cadena.quitar();
  // The painter goes first, so that no tick paints over the off colour.
  _motor.poner_pintar_luz({});
  if (p) {
    try {
      p->reader().pedir_luz(0, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } catch (...) {
    }
    try {
      p->stop();
    } catch (const std::exception& e) {
      _textos.poner_error(e.what());
    }
  }
  // The engine has no threads of its own (the vision assist is not built): nothing to stop.
  _guardado.aprendizaje(true);
  mostrar_mando();
}

void ServicioFlujo::esconder_mando() {
  if (_oculto) return;
  Ocultacion& ocultar = *_d.ocultar;
  if (!ocultar.es_administrador()) {
    _textos.poner_aviso(SIN_ESCONDER);
    return;
  }
  std::optional<Json> mando;
  try {
    mando = ocultar.buscar_mando(SONY_VID, PID_EDGE);
  } catch (const std::exception& e) {
    _textos.poner_aviso(std::string("No se pudo esconder el mando (") + e.what() + "). " +
                        SIN_ESCONDER);
    return;
  }
  const std::string ruta =
      mando && mando->is_object() ? mando->value("deviceInstancePath", std::string()) : "";
  if (ruta.empty()) {
    _textos.poner_aviso(std::string("HidHide no ve el mando. ") + SIN_ESCONDER);
    return;
  }
  try {
    _oculto.emplace(ocultar.mando_oculto(ruta, _d.ruta_exe));
    _escondio = true;
  } catch (const std::exception& e) {
    _textos.poner_aviso(std::string("No se pudo esconder el mando: ") + e.what() + ". " +
                        SIN_ESCONDER);
    return;
  }
  _escondido.store(true);
}

void ServicioFlujo::mostrar_mando() {
  if (!_oculto) return;
  std::optional<MandoOculto> scope;
  scope.emplace(std::move(*_oculto));
  _oculto.reset();
  _escondido.store(false);
  try {
    scope->salir();
  } catch (const std::exception& e) {
    _textos.poner_error(std::string("El mando físico puede haberse quedado escondido (") +
                        e.what() + "). Ejecuta tools/desocultar como administrador.");
  }
}

void ServicioFlujo::renovar_ocultacion() {
  if (!_renovar->exchange(false)) return;
  Cerrojo g(_m);
  if (!_oculto) return;
  try {
    _oculto->renovar();
  } catch (const std::exception& e) {
    _textos.poner_aviso(std::string("No se pudo esconder el mando: ") + e.what() + ". " +
                        SIN_ESCONDER);
  }
}

void ServicioFlujo::mirar_si_esta_escondido() {
  Cerrojo g(_m);
  // The check runs beside the panel: an engine switched on first has hidden the controller itself.
  if (_escondio) return;
  std::vector<std::string> restos;
  try {
    for (const auto& ruta : _d.ocultar->dispositivos_ocultos()) {
      if (mayusculas(ruta).find("PID_0DF2") != std::string::npos) restos.push_back(ruta);
    }
  } catch (const std::exception&) {
    _escondido.store(false);
    return;
  }
  _escondido.store(!restos.empty());
  if (!restos.empty()) soltar_restos(restos);
}

void ServicioFlujo::soltar_restos(const std::vector<std::string>& rutas) {
  if (!_d.ocultar->es_administrador()) {
    _textos.poner_aviso(RESTO_ATASCADO);
    return;
  }
  for (const auto& r : rutas) {
    try {
      _d.ocultar->mostrar_dispositivo(r);
    } catch (const std::exception&) {
      _textos.poner_aviso(RESTO_ATASCADO);
      return;
    }
  }
  _escondido.store(false);
  _textos.poner_aviso(RESTO_SOLTADO);
}

}  // namespace quorrel::panel
