#include "panel/servicio_flujo.hpp"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "comun/diagnostico.hpp"
#include "panel/api.hpp"
#include "panel/filas.hpp"
#include "panel/servicio_hud.hpp"

namespace quorrel::panel {

namespace {

// The identity of the device the reader opened, as the hiding backend names it: the game device
// whose nodes include the opened path, else the device instance id the system gave with it,
// else the first present one with its ids (any family).
std::string identidad_abierta(const Ocultacion& o, const plataforma::InfoHid& abierto) {
  for (const auto& d : o.dispositivos_de_juego()) {
    const auto nodos = d.find("nodos");
    if (nodos == d.end() || !nodos->is_array()) continue;
    for (const auto& n : *nodos) {
      if (n.is_string() && n.get<std::string>() == abierto.path)
        return d.value("deviceInstancePath", std::string());
    }
  }
  if (!abierto.instancia.empty()) return abierto.instancia;
  const auto mando = o.buscar_mando(abierto.vendor_id, abierto.product_id);
  return mando && mando->is_object() ? mando->value("deviceInstancePath", std::string()) : "";
}

}  // namespace

// While the chain runs hidden, each controller the reader reopens is hidden at once on the
// reader's thread: the one the panel hid gets its new nodes hidden, another one (a different
// controller plugged in instead) a scope of its own, given back when the panel shows its own.
// Notices go through the message channel, which the panel shows.
struct ServicioFlujo::Reescondite {
  Mutex m;
  std::unique_ptr<Ocultacion> backend QUORREL_GUARDED_BY(m);
  std::string principal QUORREL_GUARDED_BY(m);  // what the panel's own scope hides
  std::string ruta_exe QUORREL_GUARDED_BY(m);
  std::vector<MandoOculto> otros QUORREL_GUARDED_BY(m);
  bool activo QUORREL_GUARDED_BY(m) = false;

  void activar(const Ocultacion& o, std::string identidad, std::string exe) {
    Cerrojo g(m);
    backend = o.copia();
    principal = std::move(identidad);
    ruta_exe = std::move(exe);
    activo = true;
  }

  void abierto(const plataforma::InfoHid& info) {
    Cerrojo g(m);
    if (!activo) return;
    try {
      const std::string identidad = identidad_abierta(*backend, info);
      if (identidad.empty()) return;
      if (identidad == principal) {
        backend->renovar(identidad);
        return;
      }
      for (const auto& o : otros) {
        if (o.ruta_instancia() == identidad) {
          o.renovar();
          return;
        }
      }
      otros.push_back(backend->mando_oculto(identidad, ruta_exe));
    } catch (const std::exception& e) {
      aviso(std::string("No se pudo esconder el mando: ") + e.what() + ". " + SIN_ESCONDER);
    }
  }

  // No more hiding from the reader; the extra scopes are given back. The first failure's text.
  std::optional<std::string> soltar() {
    Cerrojo g(m);
    activo = false;
    std::optional<std::string> fallo;
    for (auto& o : otros) {
      try {
        o.salir();
      } catch (const std::exception& e) {
        if (!fallo) fallo = e.what();
      }
    }
    otros.clear();
    return fallo;
  }
};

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
      _timbre(std::move(timbre)),
      _reescondite(std::make_shared<Reescondite>()) {}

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
  r["prioridad_alta"] = stats["prioridad_alta"];
  r["prioridad"] = stats["prioridad"];
  r["luz"] = luz ? Json::array({luz->r, luz->g, luz->b}) : Json::array();
  r["luz_fallos"] = p->reader().luz_fallos();
  // The chain's health beside what it sends: late passes and reports read from the controller.
  r["retrasos"] = stats["retrasos"];
  r["leidos"] = stats["leidos"];
  const EstadoEfectos efectos = p->reader().efectos();
  r["efectos"] = Json{{"motor_fuerte", tres(efectos.motor_fuerte / 255.0)},
                      {"motor_debil", tres(efectos.motor_debil / 255.0)}};
  const Movimiento& mov = s.movimiento;
  r["movimiento"] = Json{{"giro", Json::array({tres(mov.giro_x), tres(mov.giro_y), tres(mov.giro_z)})},
                         {"acel", Json::array({tres(mov.acel_x), tres(mov.acel_y), tres(mov.acel_z)})}};
  Json tactil = Json::array();
  for (const ContactoTactil& c : s.tactil) {
    if (c.activo) tactil.push_back(Json{{"id", c.id}, {"x", tres(c.x)}, {"y", tres(c.y)}});
  }
  r["tactil"] = std::move(tactil);
  r["bateria"] = Json{{"nivel", s.bateria.nivel}, {"cargando", s.bateria.cargando}};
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

  Passthrough::Opciones o;
  o.hz = 500;
  auto d = _datos;
  o.transform = [d](const PadState& s) -> std::optional<PadState> {
    return d->motor->transform(s, d->plataforma.reloj->segundos());
  };
  auto flag = _perdido;
  o.on_lost = [flag] { flag->store(true); };
  o.on_found = [flag, timbre = _timbre] {
    flag->store(false);
    timbre->tocar();
  };
  o.on_opened = [re = _reescondite](const plataforma::InfoHid& info) { re->abierto(info); };
  o.baja_latencia =
      std::as_const(_motor).con_config([](const EngineConfig& c) { return c.baja_latencia; });
  o.preferencias_efectos = [d] {
    return std::as_const(*d->motor).con_config([](const EngineConfig& c) { return preferencias_de(c); });
  };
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
    // No controller, no virtual bus, or anything else: nothing runs and nothing is hidden.
    _textos.poner_error(e.what());
    return;
  }
  // The controller the reader opened is hidden after it was opened: once hidden, its nodes are
  // out of this process's reach too when a service hides it. Failing to hide never stops the
  // switch: the notice says what is lost.
  if (const auto abierto = nueva->reader().info()) esconder_mando(*abierto);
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

void ServicioFlujo::esconder_mando(const plataforma::InfoHid& abierto) {
  if (_oculto) return;
  Ocultacion& ocultar = *_d.ocultar;
  if (!ocultar.es_administrador()) {
    _textos.poner_aviso(SIN_ESCONDER);
    return;
  }
  std::string ruta;
  try {
    ruta = identidad_abierta(ocultar, abierto);
  } catch (const std::exception& e) {
    _textos.poner_aviso(std::string("No se pudo esconder el mando (") + e.what() + "). " +
                        SIN_ESCONDER);
    return;
  }
  if (ruta.empty()) {
    _textos.poner_aviso(std::string(NO_VE_EL_MANDO) + SIN_ESCONDER);
    return;
  }
  try {
    _oculto.emplace(ocultar.mando_oculto(ruta, _d.ruta_exe));
    _escondio = true;
    _reescondite->activar(ocultar, ruta, _d.ruta_exe);
  } catch (const std::exception& e) {
    _textos.poner_aviso(std::string("No se pudo esconder el mando: ") + e.what() + ". " +
                        SIN_ESCONDER);
    return;
  }
  _escondido.store(true);
}

void ServicioFlujo::mostrar_mando() {
  const auto fallo_otros = _reescondite->soltar();
  if (fallo_otros) {
    _textos.poner_error(std::string("El mando físico puede haberse quedado escondido (") +
                        *fallo_otros + "). Ejecuta tools/desocultar como administrador.");
  }
  if (!_oculto) return;
  std::optional<MandoOculto> scope;
  scope.emplace(std::move(*_oculto));
  _oculto.reset();
  _escondido.store(false);
  try {
    scope->salir();
  } catch (const std::exception& e) {
    _textos.poner_error(std::string("El mando físico puede haberse quedado escondido (") +
                        e.what() + PUEDE_QUEDAR_ESCONDIDO);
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
