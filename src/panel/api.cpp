#include "panel/api.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "almacen/ajustes.hpp"
#include "almacen/armas.hpp"
#include "almacen/perfiles.hpp"
#include "cadena/lector.hpp"
#include "cadena/passthrough.hpp"
#include "cadena/virtual_pad.hpp"
#include "comun/diagnostico.hpp"
#include "comun/numeros.hpp"
#include "mantenimiento/version.hpp"
#include "motor/aim.hpp"
#include "motor/disparadores.hpp"
#include "motor/engine.hpp"
#include "motor/macros.hpp"
#include "motor/recoil_ai.hpp"
#include "ocultacion/ocultacion.hpp"
#include "panel/guardado_aprendizaje.hpp"
#include "plataforma/hilo_acotado.hpp"
#include "plataforma/procesos.hpp"
#include "vision/detector.hpp"

namespace quorrel::panel {

namespace {

// The buttons the tremor filter may hold, in the order they are stored.
constexpr std::array<std::string_view, 2> FILTRABLES = {"R3", "L3"};

std::string recortar(std::string_view t) {
  const auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                                          c == '\f' || c == '\v'; };
  while (!t.empty() && blanco(t.front())) t.remove_prefix(1);
  while (!t.empty() && blanco(t.back())) t.remove_suffix(1);
  return std::string(t);
}

std::string mayusculas(std::string t) {
  for (char& c : t) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return t;
}

std::string unir(const std::vector<std::string>& nombres, std::string_view sep) {
  std::string r;
  for (std::size_t i = 0; i < nombres.size(); ++i) {
    if (i) r += sep;
    r += nombres[i];
  }
  return r;
}

// Three decimals, halves to even; adding 0.0 turns a negative zero into zero.
double tres(double v) { return redondear(v, 3) + 0.0; }

Json ordenados(std::vector<std::string> nombres) {
  std::sort(nombres.begin(), nombres.end());
  return Json(nombres);
}

// The vision assist is not built: its status record keeps its keys and says so.
Json estado_asistente() {
  return Json{{"ready", false},      {"error", ASISTENTE_NO_INCLUIDO},
              {"scan_error", ""},    {"scan_errores", 0},
              {"loading", false},    {"confidence", 0.0},
              {"modelo", ""},        {"dispositivo", ""},
              {"proveedor", ""},     {"inferencia_ms", 0.0},
              {"periodo_ms", 0.0},   {"hz", 0},
              {"nota", ""}};
}

Json visor_no_incluido() { return Json{{"ok", false}, {"error", VISOR_NO_INCLUIDO}}; }

// The neighbour of `actual` in `lista`, `paso` (+1 or -1) away, wrapping at both ends. A name
// outside the list steps forward to the first entry and back to the last.
std::string vecino(const std::vector<std::string>& lista, const std::string& actual, int paso) {
  if (lista.empty()) return actual;
  const auto it = std::find(lista.begin(), lista.end(), actual);
  const long n = static_cast<long>(lista.size());
  const long pos = it != lista.end() ? static_cast<long>(it - lista.begin()) : (paso > 0 ? -1 : 0);
  return lista[static_cast<std::size_t>(((pos + paso) % n + n) % n)];
}

}  // namespace

// The settings record and the tables the engine shares, with the engine itself. Held apart so
// that the chain's loop thread, which may outlive a bounded stop, keeps them alive.
struct Datos {
  EngineConfig config;
  TablaMacros macros;
  TablaArmas armas;
  std::unique_ptr<Engine> motor;
};

struct Api::Nucleo : std::enable_shared_from_this<Api::Nucleo> {
  explicit Nucleo(OpcionesApi o);

  OpcionesApi opciones;
  std::shared_ptr<plataforma::Archivos> archivos;
  std::shared_ptr<plataforma::Hid> hid;
  std::shared_ptr<Ocultacion> ocultar;
  std::shared_ptr<Datos> datos;
  Engine& motor;

  std::mutex perfiles_m;
  perfiles::TablaPerfiles tabla_perfiles;

  std::mutex lock;  // the panel lock
  std::optional<MandoOculto> oculto;  // under `lock`
  // The controller came back after a loss: its hiding is renewed at the next state request.
  std::shared_ptr<std::atomic<bool>> renovar = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> escondido{false};
  std::shared_ptr<std::atomic<bool>> perdido = std::make_shared<std::atomic<bool>>(false);

  mutable std::mutex pt_m;
  std::shared_ptr<Passthrough> pt;

  // App actions run one caller at a time, in queue order, so that two state requests at once
  // never both step from the same weapon.
  std::mutex acciones_m;

  mutable std::mutex textos_m;
  std::string error;
  std::string aviso;

  std::mutex guardado_m;  // one writer of the user files at a time
  GuardadoAprendizaje guardado;

  vision::Detector detector;
  mutable std::mutex vision_m;
  std::string visto;
  double puntuacion = 0.0;
  std::string fallo_vision;
  std::shared_ptr<plataforma::EventoParada> parar_vision;
  plataforma::HiloAcotado hilo_vision;

  mutable std::mutex novedades_m;
  std::shared_ptr<const Novedades> novedades = std::make_shared<const Novedades>();

  plataforma::HiloAcotado hilo_novedades;
  plataforma::HiloAcotado hilo_restos;

  // ---- texts ----
  void poner_error(std::string t) {
    std::lock_guard g(textos_m);
    error = std::move(t);
  }
  void poner_aviso(std::string t) {
    std::lock_guard g(textos_m);
    aviso = std::move(t);
  }
  std::pair<std::string, std::string> textos() const {
    std::lock_guard g(textos_m);
    return {error, aviso};
  }

  std::shared_ptr<Passthrough> cadena() const {
    std::lock_guard g(pt_m);
    return pt;
  }

  template <class F>
  auto leer_config(F&& f) const {
    return std::as_const(motor).con_config(std::forward<F>(f));
  }
  EngineConfig copia_config() const {
    return leer_config([](const EngineConfig& c) { return c; });
  }
  bool es_arma(std::string_view nombre) const {
    return std::as_const(motor).con_armas(
        [&](const TablaArmas& t) { return t.contiene(nombre); });
  }
  bool es_macro(std::string_view nombre) const {
    return std::as_const(motor).con_macros(
        [&](const TablaMacros& t) { return t.contiene(nombre); });
  }

  // ---- saves ----
  void guardar_ajustes() {
    std::lock_guard g(guardado_m);
    const EngineConfig c = copia_config();
    ajustes::guardar(*archivos, c);
    guardado.anotar_ajustes(c);
  }
  void guardar_armas() {
    std::lock_guard g(guardado_m);
    const TablaArmas t = std::as_const(motor).con_armas([](const TablaArmas& a) { return a; });
    armas::guardar(*archivos, t);
    guardado.anotar_armas(t);
  }
  void guardar_macros() {
    std::lock_guard g(guardado_m);
    macros::guardar(*archivos, std::as_const(motor).con_macros([](const TablaMacros& t) { return t; }));
  }
  void guardar_perfiles() {
    std::lock_guard g(guardado_m);
    perfiles::TablaPerfiles copia;
    {
      std::lock_guard p(perfiles_m);
      copia = tabla_perfiles;
    }
    perfiles::guardar(*archivos, copia);
  }
  // Unforced, a save already under way makes this call skip: the next poll tries again.
  void guardar_aprendizaje(bool forzar) {
    std::unique_lock g(guardado_m, std::defer_lock);
    if (forzar) {
      g.lock();
    } else if (!g.try_lock()) {
      return;
    }
    if (auto r = guardado(forzar); r.fallo) {
      poner_aviso("no se pudo guardar lo aprendido: " + *r.fallo);
    }
  }

  // ---- state ----
  Json estado();
  Json telemetria();
  bool mando_conectado();
  Json lista_macros(const TablaMacros& tabla, const Json& triggers) const;
  static Json campos_disparador(const Json& triggers, std::string_view nombre);

  // ---- flows (the panel lock held) ----
  void arrancar();
  void parar();
  void esconder_mando();
  void mostrar_mando();
  void mirar_si_esta_escondido();
  void soltar_restos(const std::vector<std::string>& rutas);
  void alternar();

  // ---- workers ----
  void atender_acciones_app();
  void renovar_ocultacion();
  void ejecutar_accion(const std::string& accion);
  void arrancar_vision();
  void parar_vision_hilo();
  void bucle_vision(const std::shared_ptr<plataforma::EventoParada>& parar);

  // ---- commands: "failing" puts the message in the error text and changes nothing ----
  void c_set_ajuste(const std::string& nombre, const Json& valor);
  void c_set_curva(const std::string& nombre);
  void c_calibrar(const std::string& nombre);
  void c_set_filtro_boton(const std::string& boton, const Json& activo);
  void c_guardar_perfil(const std::string& nombre);
  void c_cargar_perfil(const std::string& nombre);
  void c_borrar_perfil(const std::string& nombre);
  void c_set_disparador(const std::string& boton, const std::string& macro);
  void c_asignar_disparador(const std::string& macro, const Json& botones, const Json& pasa);
  void c_quitar_disparador(const std::string& macro);
  void c_set_disparador_pasa(const std::string& macro, const Json& pasa);
  void c_set_arma(const std::string& nombre);
  void c_guardar_arma(const std::string& nombre, const Json& campos);
  void c_borrar_arma(const std::string& nombre);
  void c_set_resolucion(const std::string& resolucion);
  void c_set_tiempo_macro(const std::string& nombre, const std::string& campo, const Json& valor);
  void c_capturar_plantilla(const std::string& nombre);
  bool c_abrir_descarga();
};

// ---- Construction -------------------------------------------------------------------------

namespace {

std::shared_ptr<Datos> cargar_datos(plataforma::Archivos& archivos) {
  auto d = std::make_shared<Datos>();
  d->config = ajustes::cargar(archivos);
  d->macros = macros::cargar(archivos);
  d->armas = armas::cargar(archivos);
  d->motor = std::make_unique<Engine>(d->macros, d->config, d->armas);
  return d;
}

// The options with every seam the panel needs present, and the clock filled in.
OpcionesApi completas(OpcionesApi o) {
  const auto& p = o.plataforma;
  if (!p.hid || !p.bus || !p.archivos || !p.pantalla || !p.reloj) {
    throw std::invalid_argument("el panel necesita HID, bus, archivos, pantalla y reloj");
  }
  if (!o.reloj) o.reloj = [r = p.reloj] { return r->segundos(); };
  return o;
}

}  // namespace

Api::Nucleo::Nucleo(OpcionesApi o)
    : opciones(completas(std::move(o))),
      archivos(opciones.plataforma.archivos),
      hid(opciones.plataforma.hid),
      ocultar(opciones.ocultacion
                  ? opciones.ocultacion
                  : std::shared_ptr<Ocultacion>(ocultacion_de_plataforma(opciones.plataforma))),
      datos(cargar_datos(*archivos)),
      motor(*datos->motor),
      tabla_perfiles(perfiles::cargar(*archivos)),
      guardado(motor, GUARDAR_AI_CADA_S, archivos, opciones.reloj),
      detector(opciones.plataforma.pantalla, archivos, copia_config().deteccion_resolucion) {
  try {
    detector.recargar();
  } catch (const std::exception& e) {
    quorrel::aviso(std::string("no se pudieron cargar las plantillas: ") + e.what());
  }
}

Api::Api(OpcionesApi opciones) : _n(std::make_shared<Nucleo>(std::move(opciones))) {
  // The engine stays off; the vision assist is not built, so there is no model to prepare.
  if (!_n->opciones.comprobaciones_de_arranque) return;
  auto n = _n;
  _n->hilo_novedades.lanzar("novedades", [n] {
    Novedades r = n->opciones.buscar_novedades ? n->opciones.buscar_novedades()
                  : n->opciones.plataforma.red ? comprobar(*n->opciones.plataforma.red)
                                               : Novedades{};
    auto nuevo = std::make_shared<const Novedades>(std::move(r));
    std::lock_guard g(n->novedades_m);
    n->novedades = std::move(nuevo);
  });
  _n->hilo_restos.lanzar("restos", [n] { n->mirar_si_esta_escondido(); });
}

Api::~Api() {
  try {
    cerrar();
  } catch (...) {
  }
  _n->hilo_novedades.esperar();
  _n->hilo_restos.esperar();
  _n->parar_vision_hilo();
}

bool Api::esperar_comprobaciones(double segundos) {
  const auto limite = std::chrono::duration<double>(segundos);
  const bool a = _n->hilo_novedades.esperar(limite);
  const bool b = _n->hilo_restos.esperar(limite);
  return a && b;
}

bool Api::motor_encendido() const { return _n->cadena() != nullptr; }

// ---- State ------------------------------------------------------------------------------

Json Api::Nucleo::campos_disparador(const Json& triggers, std::string_view nombre) {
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

Json Api::Nucleo::lista_macros(const TablaMacros& tabla, const Json& triggers) const {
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

bool Api::Nucleo::mando_conectado() {
  if (cadena() && !perdido->load()) return true;
  try {
    for (const auto& m : buscar_mandos(*hid)) {
      if (m.product_id == PID_EDGE) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

void Api::Nucleo::renovar_ocultacion() {
  if (!renovar->exchange(false)) return;
  std::lock_guard g(lock);
  if (!oculto) return;
  try {
    oculto->renovar();
  } catch (const std::exception& e) {
    poner_aviso(std::string("No se pudo esconder el mando: ") + e.what() + ". " + SIN_ESCONDER);
  }
}

Json Api::Nucleo::estado() {
  atender_acciones_app();
  renovar_ocultacion();
  // What the program warned about (a broken user file, a template that does not load) reaches
  // a player who never sees a terminal.
  if (opciones.mensajes) {
    for (auto& m : opciones.mensajes->tomar()) {
      if (m.nivel != Nivel::nota) poner_aviso(std::move(m.texto));
    }
  }

  const EngineConfig config = copia_config();
  const TablaMacros tabla = std::as_const(motor).con_macros([](const TablaMacros& t) { return t; });
  const TablaArmas armas_ = std::as_const(motor).con_armas([](const TablaArmas& t) { return t; });
  const auto [err, av] = textos();

  Json r = Json::object();
  r["motor"] = cadena() != nullptr;
  r["error"] = err;
  r["aviso"] = av;
  r["config"] = a_json(config);
  r["macros"] = lista_macros(tabla, config.triggers);

  Json acciones = Json::array();
  for (const auto& a : disparadores::ACCIONES_APP) {
    Json x{{"nombre", a.nombre}, {"titulo", a.titulo}, {"desc", a.descripcion}};
    x.update(campos_disparador(config.triggers, a.nombre));
    acciones.push_back(std::move(x));
  }
  r["acciones_app"] = std::move(acciones);

  std::vector<const TablaArmas::Entrada*> orden;
  for (const auto& e : armas_) orden.push_back(&e);
  std::sort(orden.begin(), orden.end(), [](auto* a, auto* b) { return a->first < b->first; });
  Json lista_armas = Json::array();
  for (const auto* e : orden) {
    Json x{{"nombre", e->first}};
    x.update(e->second.a_dict());
    lista_armas.push_back(std::move(x));
  }
  r["armas"] = std::move(lista_armas);

  std::vector<std::string> nombres_perfiles;
  {
    std::lock_guard g(perfiles_m);
    for (const auto& [k, v] : tabla_perfiles.items()) nombres_perfiles.push_back(k);
  }
  r["perfiles"] = ordenados(std::move(nombres_perfiles));

  Json resoluciones = Json::array();
  for (const auto& reg : vision::REGIONES) resoluciones.push_back(reg.clave);
  {
    std::lock_guard g(vision_m);
    r["deteccion"] = Json{{"resoluciones", std::move(resoluciones)},
                          {"plantillas", detector.nombres()},
                          {"visto", visto},
                          {"puntuacion", tres(puntuacion)},
                          {"fallo", fallo_vision}};
  }
  r["mando_conectado"] = mando_conectado();
  r["version"] = APP_VERSION;
  {
    std::shared_ptr<const Novedades> nov;
    {
      std::lock_guard g(novedades_m);
      nov = novedades;
    }
    r["novedades"] = nov->a_json();
  }
  r["admin"] = ocultar->es_administrador();
  r["escondido"] = escondido.load();
  r["ai_rafagas_confianza"] = RAFAGAS_PARA_CONFIAR;
  r["ai"] = motor.estado_ai();
  r["aim_yolo"] = estado_asistente();
  Json curvas = Json::array();
  for (const auto& [clave, nombre] : NOMBRES_CURVAS) {
    curvas.push_back(Json{{"clave", clave}, {"nombre", nombre}});
  }
  r["curvas"] = std::move(curvas);
  r["curva_activa"] = curva_que_coincide(ajustes_aim(config));
  return r;
}

Json Api::Nucleo::telemetria() {
  const std::shared_ptr<Passthrough> p = cadena();
  if (!p) return Json{{"motor", false}};
  const PadState s = p->reader().state();
  const std::optional<PadState> enviado = p->last_state();
  const Json stats = p->stats();
  const std::optional<ColorLuz> luz = p->reader().luz();

  guardar_aprendizaje(false);

  Json r = Json::object();
  r["motor"] = true;
  r["ai"] = motor.estado_ai();
  r["lx"] = tres(s.lx);
  r["ly"] = tres(s.ly);
  r["rx"] = tres(s.rx);
  r["ry"] = tres(s.ry);
  r["l2"] = tres(s.l2);
  r["r2"] = tres(s.r2);
  r["botones"] = s.buttons.nombres();
  r["salida_botones"] = enviado ? Json(enviado->buttons.nombres()) : Json::array();
  r["macros_en_curso"] = motor.macros_en_curso();
  r["rapid_fire"] = motor.rapid_fire_activo();
  r["envios"] = stats["enviados"];
  r["perdido"] = stats["pad_perdido"];
  r["luz"] = luz ? Json::array({luz->r, luz->g, luz->b}) : Json::array();
  r["luz_fallos"] = p->reader().luz_fallos();
  return r;
}

// ---- Engine switch and hiding ---------------------------------------------------------------

void Api::Nucleo::alternar() {
  std::lock_guard g(lock);
  if (cadena()) {
    parar();
  } else {
    arrancar();
  }
}

void Api::Nucleo::arrancar() {
  {
    std::lock_guard g(textos_m);
    error.clear();
    aviso.clear();
  }
  perdido->store(false);

  // Failing to hide never stops the switch: the notice says what is lost.
  esconder_mando();

  Passthrough::Opciones o;
  o.hz = 500;
  auto d = datos;
  o.transform = [d, reloj = opciones.plataforma.reloj](const PadState& s) -> std::optional<PadState> {
    return d->motor->transform(s, reloj->segundos());
  };
  auto flag = perdido;
  o.on_lost = [flag] { flag->store(true); };
  auto renueva = renovar;
  o.on_found = [flag, renueva] {
    flag->store(false);
    renueva->store(true);
  };
  o.baja_latencia = leer_config([](const EngineConfig& c) { return c.baja_latencia; });
  o.hid = opciones.plataforma.hid;
  o.bus = opciones.plataforma.bus;
  o.temporizador = opciones.plataforma.temporizador;
  auto nueva = std::make_shared<Passthrough>(std::move(o));
  try {
    nueva->start();
  } catch (const std::exception& e) {
    // No controller, no virtual bus, or anything else: nothing runs and nothing stays hidden.
    poner_error(e.what());
    mostrar_mando();
    return;
  }
  {
    std::lock_guard g(pt_m);
    pt = nueva;
  }
  DualSenseReader* lector = &nueva->reader();
  motor.poner_pintar_luz([lector](int r, int g, int b) { lector->pedir_luz(r, g, b); });
  arrancar_vision();
}

void Api::Nucleo::parar() {
  parar_vision_hilo();
  std::shared_ptr<Passthrough> p;
  {
    std::lock_guard g(pt_m);
    p.swap(pt);
  }
  // The painter goes first, so that no tick paints over the off colour.
  motor.poner_pintar_luz({});
  if (p) {
    try {
      p->reader().pedir_luz(0, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } catch (...) {
    }
    try {
      p->stop();
    } catch (const std::exception& e) {
      poner_error(e.what());
    }
  }
  // The engine has no threads of its own (the vision assist is not built): nothing to stop.
  guardar_aprendizaje(true);
  mostrar_mando();
}

void Api::Nucleo::esconder_mando() {
  if (oculto) return;
  if (!ocultar->es_administrador()) {
    poner_aviso(SIN_ESCONDER);
    return;
  }
  std::optional<Json> mando;
  try {
    mando = ocultar->buscar_mando(SONY_VID, PID_EDGE);
  } catch (const std::exception& e) {
    poner_aviso(std::string("No se pudo esconder el mando (") + e.what() + "). " + SIN_ESCONDER);
    return;
  }
  const std::string ruta =
      mando && mando->is_object() ? mando->value("deviceInstancePath", std::string()) : "";
  if (ruta.empty()) {
    poner_aviso(std::string("HidHide no ve el mando. ") + SIN_ESCONDER);
    return;
  }
  try {
    oculto.emplace(ocultar->mando_oculto(ruta, opciones.ruta_exe));
  } catch (const std::exception& e) {
    poner_aviso(std::string("No se pudo esconder el mando: ") + e.what() + ". " + SIN_ESCONDER);
    return;
  }
  escondido.store(true);
}

void Api::Nucleo::mostrar_mando() {
  if (!oculto) return;
  std::optional<MandoOculto> scope;
  scope.emplace(std::move(*oculto));
  oculto.reset();
  escondido.store(false);
  try {
    scope->salir();
  } catch (const std::exception& e) {
    poner_error(std::string("El mando físico puede haberse quedado escondido (") + e.what() +
                "). Ejecuta tools/desocultar como administrador.");
  }
}

void Api::Nucleo::mirar_si_esta_escondido() {
  std::lock_guard g(lock);
  std::vector<std::string> restos;
  try {
    for (const auto& ruta : ocultar->dispositivos_ocultos()) {
      if (mayusculas(ruta).find("PID_0DF2") != std::string::npos) restos.push_back(ruta);
    }
  } catch (const std::exception&) {
    escondido.store(false);
    return;
  }
  escondido.store(!restos.empty());
  if (!restos.empty()) soltar_restos(restos);
}

void Api::Nucleo::soltar_restos(const std::vector<std::string>& rutas) {
  if (!ocultar->es_administrador()) {
    poner_aviso(RESTO_ATASCADO);
    return;
  }
  for (const auto& r : rutas) {
    try {
      ocultar->mostrar_dispositivo(r);
    } catch (const std::exception&) {
      poner_aviso(RESTO_ATASCADO);
      return;
    }
  }
  escondido.store(false);
  poner_aviso(RESTO_SOLTADO);
}

// ---- Workers --------------------------------------------------------------------------------

void Api::Nucleo::atender_acciones_app() {
  std::lock_guard g(acciones_m);
  // Taken whole in one step: an action the loop appends meanwhile waits for the next call.
  const std::vector<std::string> acciones = motor.tomar_acciones_app();
  for (const auto& a : acciones) {
    try {
      ejecutar_accion(a);
      const auto* entrada = disparadores::accion_app(a);
      poner_aviso("Desde el mando: " + (entrada ? std::string(entrada->titulo) : a));
    } catch (const std::exception& e) {
      poner_error("accion " + a + ": " + e.what());
    }
  }
}

void Api::Nucleo::ejecutar_accion(const std::string& accion) {
  if (accion == "@apagar") {
    std::lock_guard g(lock);
    if (cadena()) parar();
  } else if (accion == "@arma_siguiente" || accion == "@arma_anterior") {
    std::vector<std::string> ciclo{""};
    std::as_const(motor).con_armas([&](const TablaArmas& t) {
      for (const auto& e : t) ciclo.push_back(e.first);
    });
    std::sort(ciclo.begin() + 1, ciclo.end());
    const std::string actual = leer_config([](const EngineConfig& c) { return c.arma_activa; });
    c_set_arma(vecino(ciclo, actual, accion == "@arma_siguiente" ? 1 : -1));
  } else if (accion == "@calibrar") {
    c_calibrar(leer_config([](const EngineConfig& c) { return c.arma_activa; }));
  } else if (accion == "@visor") {
    // The viewer is not part of this build; its answer is dropped like any action's.
  } else if (accion == "@perfil_siguiente") {
    std::vector<std::string> nombres;
    {
      std::lock_guard g(perfiles_m);
      for (const auto& [k, v] : tabla_perfiles.items()) nombres.push_back(k);
    }
    std::sort(nombres.begin(), nombres.end());
    if (!nombres.empty()) {
      const std::string actual = leer_config([](const EngineConfig& c) { return c.perfil_activo; });
      c_cargar_perfil(vecino(nombres, actual, 1));
    }
  }
}

void Api::Nucleo::arrancar_vision() {
  if (hilo_vision.lanzado()) return;
  parar_vision = std::make_shared<plataforma::EventoParada>();
  auto evento = parar_vision;
  auto n = shared_from_this();
  hilo_vision.lanzar("vision", [n, evento] { n->bucle_vision(evento); });
}

void Api::Nucleo::parar_vision_hilo() {
  if (parar_vision) parar_vision->pedir();
  if (hilo_vision.lanzado() && !hilo_vision.es_el_actual()) hilo_vision.esperar();
  parar_vision.reset();
}

void Api::Nucleo::bucle_vision(const std::shared_ptr<plataforma::EventoParada>& parar) {
  const auto periodo = std::chrono::duration<double>(opciones.periodo_vision_s);
  while (!parar->esperar(periodo)) {
    if (!leer_config([](const EngineConfig& c) { return c.deteccion_activa; })) continue;
    vision::Reconocimiento r;
    try {
      r = detector.detectar();
      std::lock_guard g(vision_m);
      fallo_vision.clear();
    } catch (const std::exception& e) {
      std::lock_guard g(vision_m);
      fallo_vision = e.what();
      continue;
    }
    {
      std::lock_guard g(vision_m);
      puntuacion = r.puntuacion;
      if (!r.nombre || *r.nombre == visto) continue;
      visto = *r.nombre;
    }
    // A template whose weapon was deleted is still shown, but changes nothing.
    motor.con_config([&](EngineConfig& c) {
      if (datos->armas.contiene(*r.nombre)) c.arma_activa = *r.nombre;
    });
  }
}

// ---- Commands -------------------------------------------------------------------------------

void Api::Nucleo::c_set_ajuste(const std::string& nombre, const Json& valor) {
  const CampoConfig* campo = buscar_campo(nombre);
  if (!campo) {
    poner_error("ajuste desconocido: " + nombre);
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
  motor.con_config([&](EngineConfig& c) {
    escrito = escribir_campo(c, nombre, nuevo, &motivo);
    rapid_fire = c.rapid_fire;
    baja_latencia = c.baja_latencia;
    resolucion = c.deteccion_resolucion;
  });
  if (!escrito) throw ErrorDeLlamada("valor no valido para " + nombre + ": " + motivo);
  if (nombre == "rapid_fire") motor.poner_rapid_fire(rapid_fire);
  // The recogniser holds its resolution outside the record: it follows the setting.
  if (nombre == "deteccion_resolucion") detector.set_resolucion(resolucion);
  if (nombre == "baja_latencia") {
    if (auto p = cadena()) p->set_baja_latencia(baja_latencia);
  }
  // aim_yolo_*: kept in the record and the file; there is no assist to tell.
  guardar_ajustes();
}

void Api::Nucleo::c_set_curva(const std::string& nombre) {
  AjustesAim a;
  try {
    a = ajustes_de_curva(nombre);
  } catch (const CurvaDesconocida& e) {
    poner_error(e.what());
    return;
  }
  motor.con_config([&](EngineConfig& c) {
    c.aim_zona_muerta = a.zona_muerta;
    c.aim_zona_maxima = a.zona_maxima;
    c.aim_expo = a.expo;
    c.aim_expo_mezcla = a.expo_mezcla;
    c.aim_anti_zona_muerta = a.anti_zona_muerta;
    c.aim_suavizado = a.suavizado;
    c.aim_moldeado = true;
  });
  poner_error("");
  guardar_ajustes();
}

void Api::Nucleo::c_calibrar(const std::string& crudo) {
  const std::string nombre = recortar(crudo);
  if (!nombre.empty()) {
    if (!es_arma(nombre)) {
      poner_error("no existe el arma " + nombre);
      return;
    }
    bool cambia = false;
    motor.con_config([&](EngineConfig& c) {
      cambia = c.arma_activa != nombre;
      c.arma_activa = nombre;
    });
    if (cambia) guardar_ajustes();
  }
  if (!cadena()) poner_aviso("Enciende el motor para calibrar: la IA graba lo que haces con el mando");
  motor.iniciar_calibracion();
}

void Api::Nucleo::c_set_filtro_boton(const std::string& boton, const Json& activo) {
  if (std::find(FILTRABLES.begin(), FILTRABLES.end(), boton) == FILTRABLES.end()) {
    poner_error("ese botón no se puede filtrar: " + boton);
    return;
  }
  const bool poner = verdad(activo);
  motor.con_config([&](EngineConfig& c) {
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
  guardar_ajustes();
}

void Api::Nucleo::c_guardar_perfil(const std::string& crudo) {
  const std::string nombre = recortar(crudo);
  if (nombre.empty()) {
    poner_error("el perfil necesita un nombre");
    return;
  }
  perfiles::DatosPerfil foto;
  motor.con_config([&](EngineConfig& c) {
    foto = perfiles::desde_config(c);
    c.perfil_activo = nombre;
  });
  {
    std::lock_guard g(perfiles_m);
    tabla_perfiles[nombre] = std::move(foto);
  }
  guardar_perfiles();
  guardar_ajustes();
}

void Api::Nucleo::c_cargar_perfil(const std::string& nombre) {
  perfiles::DatosPerfil datos_perfil;
  {
    std::lock_guard g(perfiles_m);
    if (!tabla_perfiles.contains(nombre)) {
      datos_perfil = nullptr;
    } else {
      datos_perfil = tabla_perfiles[nombre];
    }
  }
  if (datos_perfil.is_null()) {
    poner_error("no existe el perfil " + nombre);
    return;
  }
  std::vector<std::string> ignorados;
  bool rapid_fire = false;
  bool baja_latencia = false;
  std::string resolucion;
  motor.con_config([&](EngineConfig& c) {
    ignorados = perfiles::aplicar(c, datos_perfil);
    c.perfil_activo = nombre;
    rapid_fire = c.rapid_fire;
    baja_latencia = c.baja_latencia;
    resolucion = c.deteccion_resolucion;
  });
  // These are held outside the record and would otherwise keep their old values.
  motor.poner_rapid_fire(rapid_fire);
  if (auto p = cadena()) p->set_baja_latencia(baja_latencia);
  detector.set_resolucion(resolucion);
  if (!ignorados.empty()) {
    std::sort(ignorados.begin(), ignorados.end());
    poner_aviso("El perfil «" + nombre + "» traía ajustes desconocidos que se han ignorado: " +
                unir(ignorados, ", "));
  }
  guardar_ajustes();
}

void Api::Nucleo::c_borrar_perfil(const std::string& nombre) {
  {
    std::lock_guard g(perfiles_m);
    if (!tabla_perfiles.contains(nombre)) {
      poner_error("no existe el perfil " + nombre);
      return;
    }
    tabla_perfiles.erase(nombre);
  }
  motor.con_config([&](EngineConfig& c) {
    if (c.perfil_activo == nombre) c.perfil_activo.clear();
  });
  guardar_perfiles();
  guardar_ajustes();
}

void Api::Nucleo::c_set_disparador(const std::string& boton, const std::string& macro) {
  if (!macro.empty() && !es_macro(macro) && !disparadores::accion_app(macro)) {
    poner_error("no existe el macro " + macro);
    return;
  }
  motor.con_config([&](EngineConfig& c) {
    if (!macro.empty()) {
      c.triggers = disparadores::asignar(c.triggers, macro, {boton});
    } else if (c.triggers.is_object() && c.triggers.contains(boton)) {
      Json nuevo = c.triggers;
      nuevo.erase(boton);
      c.triggers = std::move(nuevo);
    }
  });
  guardar_ajustes();
}

void Api::Nucleo::c_asignar_disparador(const std::string& macro, const Json& botones,
                                       const Json& pasa) {
  if (!es_macro(macro) && !disparadores::accion_app(macro)) {
    poner_error("no existe el macro " + macro);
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
    c_quitar_disparador(macro);
    return;
  }
  if (auto malos = disparadores::desconocidos(nombres); !malos.empty()) {
    poner_error("botones desconocidos: " + unir(malos, ", "));
    return;
  }
  if (nombres.size() > disparadores::MAX_BOTONES) {
    poner_error("como mucho " + std::to_string(disparadores::MAX_BOTONES) + " botones a la vez");
    return;
  }
  const std::string clave = disparadores::clave(nombres);
  const std::optional<bool> p = pasa.is_null() ? std::nullopt : std::optional<bool>(verdad(pasa));
  std::string otro;
  motor.con_config([&](EngineConfig& c) {
    for (const auto& d : disparadores::normalizar(c.triggers)) {
      if (d.clave() == clave && d.macro() != macro) {
        otro = d.macro();
        break;
      }
    }
    c.triggers = disparadores::asignar(c.triggers, macro, nombres, p);
  });
  if (!otro.empty()) {
    poner_aviso("«" + clave + "» lanzaba «" + otro + "»; ahora lanza «" + macro +
                "», que se ha quedado con el botón");
  }
  guardar_ajustes();
}

void Api::Nucleo::c_quitar_disparador(const std::string& macro) {
  motor.con_config([&](EngineConfig& c) { c.triggers = disparadores::quitar(c.triggers, macro); });
  guardar_ajustes();
}

void Api::Nucleo::c_set_disparador_pasa(const std::string& macro, const Json& pasa) {
  const auto d = leer_config(
      [&](const EngineConfig& c) { return disparadores::de_macro(c.triggers, macro); });
  if (!d) {
    poner_error("«" + macro + "» no tiene ningún botón asignado");
    return;
  }
  std::vector<std::string> botones = d->botones();
  std::sort(botones.begin(), botones.end());
  c_asignar_disparador(macro, Json(botones), Json(verdad(pasa)));
}

void Api::Nucleo::c_set_arma(const std::string& nombre) {
  if (!nombre.empty() && !es_arma(nombre)) {
    poner_error("no existe el arma " + nombre);
    return;
  }
  motor.con_config([&](EngineConfig& c) { c.arma_activa = nombre; });
  guardar_ajustes();
}

void Api::Nucleo::c_guardar_arma(const std::string& crudo, const Json& campos) {
  const std::string nombre = recortar(crudo);
  if (nombre.empty()) {
    poner_error("el arma necesita un nombre");
    return;
  }
  if (!campos.is_null() && !campos.is_object()) {
    throw ErrorDeLlamada("campos tiene que ser un objeto");
  }
  Json base;
  const auto existente = std::as_const(motor).con_armas([&](const TablaArmas& t) {
    const PerfilArma* a = t.buscar(nombre);
    return a ? std::optional<PerfilArma>(*a) : std::nullopt;
  });
  if (existente) {
    base = existente->a_dict();
  } else {
    base = leer_config([](const EngineConfig& c) {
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
  motor.con_armas([&](TablaArmas& t) { t.poner(nombre, std::move(arma)); });
  guardar_armas();
}

void Api::Nucleo::c_borrar_arma(const std::string& nombre) {
  bool estaba = false;
  motor.con_armas([&](TablaArmas& t) { estaba = t.quitar(nombre); });
  if (!estaba) {
    poner_error("no existe el arma " + nombre);
    return;
  }
  bool activa = false;
  motor.con_config([&](EngineConfig& c) {
    activa = c.arma_activa == nombre;
    if (activa) c.arma_activa.clear();
  });
  if (activa) guardar_ajustes();
  guardar_armas();
}

void Api::Nucleo::c_set_resolucion(const std::string& resolucion) {
  if (!vision::region_de(resolucion)) {
    poner_error("resolucion desconocida: " + resolucion);
    return;
  }
  motor.con_config([&](EngineConfig& c) { c.deteccion_resolucion = resolucion; });
  detector.set_resolucion(resolucion);
  guardar_ajustes();
}

void Api::Nucleo::c_set_tiempo_macro(const std::string& nombre, const std::string& campo,
                                     const Json& valor) {
  const auto base = std::as_const(motor).con_macros([&](const TablaMacros& t) {
    const DefinicionMacro* d = t.buscar(nombre);
    return d ? std::optional<double>(d->duracion_ms()) : std::nullopt;
  });
  if (!base) {
    poner_error("no existe el macro " + nombre);
    return;
  }
  const auto v = como_real(valor);
  if (!v || !std::isfinite(*v)) {
    poner_error("tiempo no valido para " + nombre);
    return;
  }
  std::string clave;
  double nuevo = 0.0;
  if (campo == "duracion") {
    if (*base <= 0.0) {
      poner_error(nombre + " no tiene tiempos que graduar");
      return;
    }
    clave = "escala";
    nuevo = std::clamp(*v / *base, 0.2, 4.0);
  } else if (campo == "cooldown") {
    clave = "auto_cooldown_ms";
    nuevo = std::max(0.0, *v);
  } else {
    poner_error("tiempo desconocido: " + campo);
    return;
  }
  motor.con_macros([&](TablaMacros& t) { t.fijar_clave(nombre, clave, nuevo); });
  guardar_macros();
}

void Api::Nucleo::c_capturar_plantilla(const std::string& nombre) {
  if (!es_arma(nombre)) {
    poner_error("no existe el arma " + nombre);
    return;
  }
  try {
    vision::guardar_plantilla(*opciones.plataforma.pantalla, *archivos, nombre, detector.region());
    detector.recargar();
    std::lock_guard g(vision_m);
    fallo_vision.clear();
  } catch (const std::exception& e) {
    const std::string prefijo = "no se pudo capturar la pantalla: ";
    std::string texto = e.what();
    if (texto.rfind(prefijo, 0) != 0) texto = prefijo + texto;
    std::lock_guard g(vision_m);
    fallo_vision = std::move(texto);
  }
}

bool Api::Nucleo::c_abrir_descarga() {
  std::string url;
  {
    std::lock_guard g(novedades_m);
    url = novedades->url;
  }
  if (url.rfind("https://", 0) != 0) {
    poner_error("la dirección de descarga no es válida");
    return false;
  }
  try {
    if (opciones.abrir_url) {
      opciones.abrir_url(url);
    } else if (opciones.plataforma.procesos) {
      opciones.plataforma.procesos->abrir_url(url);
    } else {
      throw std::runtime_error("no hay con qué abrirlo");
    }
  } catch (const std::exception& e) {
    poner_error(std::string("no se pudo abrir el navegador: ") + e.what());
    return false;
  }
  return true;
}

// ---- Public surface -------------------------------------------------------------------------

Json Api::estado() { return _n->estado(); }
Json Api::telemetria() { return _n->telemetria(); }

Json Api::alternar_motor() {
  _n->alternar();
  return _n->estado();
}

void Api::cerrar() {
  std::lock_guard g(_n->lock);
  _n->parar();
}

Json Api::set_ajuste(const std::string& nombre, const Json& valor) {
  _n->c_set_ajuste(nombre, valor);
  return _n->estado();
}
Json Api::set_curva(const std::string& nombre) {
  _n->c_set_curva(nombre);
  return _n->estado();
}
Json Api::reiniciar_retroceso_ai() {
  _n->motor.reiniciar_retroceso_ai();
  _n->guardar_aprendizaje(true);
  return _n->estado();
}
Json Api::calibrar_retroceso(const std::string& nombre) {
  _n->c_calibrar(nombre);
  return _n->estado();
}
Json Api::cancelar_calibracion() {
  _n->motor.cancelar_calibracion();
  return _n->estado();
}
Json Api::set_filtro_boton(const std::string& boton, const Json& activo) {
  _n->c_set_filtro_boton(boton, activo);
  return _n->estado();
}
Json Api::guardar_perfil(const std::string& nombre) {
  _n->c_guardar_perfil(nombre);
  return _n->estado();
}
Json Api::cargar_perfil(const std::string& nombre) {
  _n->c_cargar_perfil(nombre);
  return _n->estado();
}
Json Api::borrar_perfil(const std::string& nombre) {
  _n->c_borrar_perfil(nombre);
  return _n->estado();
}
Json Api::set_disparador(const std::string& boton, const std::string& nombre_macro) {
  _n->c_set_disparador(boton, nombre_macro);
  return _n->estado();
}
Json Api::asignar_disparador(const std::string& nombre_macro, const Json& botones,
                             const Json& pasa) {
  _n->c_asignar_disparador(nombre_macro, botones, pasa);
  return _n->estado();
}
Json Api::quitar_disparador(const std::string& nombre_macro) {
  _n->c_quitar_disparador(nombre_macro);
  return _n->estado();
}
Json Api::set_disparador_pasa(const std::string& nombre_macro, const Json& pasa) {
  _n->c_set_disparador_pasa(nombre_macro, pasa);
  return _n->estado();
}
Json Api::botones_del_mando() const { return Json(disparadores::ORDEN); }
Json Api::set_arma(const std::string& nombre) {
  _n->c_set_arma(nombre);
  return _n->estado();
}
Json Api::guardar_arma(const std::string& nombre, const Json& campos) {
  _n->c_guardar_arma(nombre, campos);
  return _n->estado();
}
Json Api::borrar_arma(const std::string& nombre) {
  _n->c_borrar_arma(nombre);
  return _n->estado();
}
Json Api::set_resolucion(const std::string& resolucion) {
  _n->c_set_resolucion(resolucion);
  return _n->estado();
}
Json Api::set_tiempo_macro(const std::string& nombre, const std::string& campo,
                           const Json& valor) {
  _n->c_set_tiempo_macro(nombre, campo, valor);
  return _n->estado();
}
bool Api::lanzar_macro(const std::string& nombre) {
  return _n->motor.lanzar(nombre, _n->opciones.plataforma.reloj->segundos());
}
Json Api::capturar_plantilla(const std::string& nombre) {
  _n->c_capturar_plantilla(nombre);
  return _n->estado();
}
bool Api::abrir_descarga() { return _n->c_abrir_descarga(); }
Json Api::set_visor_yolo(const Json&) { return visor_no_incluido(); }

}  // namespace quorrel::panel
