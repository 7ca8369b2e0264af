#include "panel/servicio_sesiones.hpp"

#include <algorithm>
#include <ctime>
#include <fstream>

#include "almacen/ajustes.hpp"
#include "almacen/armas.hpp"
#include "almacen/rutas.hpp"
#include "motor/macros.hpp"
#include "panel/api.hpp"
#include "panel/filas.hpp"
#include "sesiones/lineas.hpp"
#include "sesiones/simulacion.hpp"

namespace quorrel::panel {

namespace fs = std::filesystem;

namespace {

std::string nombre_por_fecha() {
  const std::time_t ahora = std::time(nullptr);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &ahora);
#else
  localtime_r(&ahora, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

// The six series of a replay.
struct Series {
  Json lx = Json::array(), ly = Json::array(), rx = Json::array(), ry = Json::array(),
       l2 = Json::array(), r2 = Json::array();
  void anadir(const PadState& s) {
    lx.push_back(s.lx);
    ly.push_back(s.ly);
    rx.push_back(s.rx);
    ry.push_back(s.ry);
    l2.push_back(s.l2);
    r2.push_back(s.r2);
  }
  Json a_json() && {
    return Json{{"lx", std::move(lx)}, {"ly", std::move(ly)}, {"rx", std::move(rx)},
                {"ry", std::move(ry)}, {"l2", std::move(l2)}, {"r2", std::move(r2)}};
  }
};

}  // namespace

ServicioSesiones::ServicioSesiones(Engine& motor, std::shared_ptr<sesiones::PuntoGrabacion> punto,
                                   std::shared_ptr<plataforma::Archivos> archivos, Textos& textos)
    : _motor(motor), _punto(std::move(punto)), _archivos(std::move(archivos)), _textos(textos) {}

void ServicioSesiones::filas(Filas& f) {
  using T = Tipo;
  f.orden("iniciar_grabacion", &ServicioSesiones::iniciar_grabacion,
          {{"carpeta", T::texto, Json("")}});
  f.orden("parar_grabacion", &ServicioSesiones::parar_grabacion);
  f.orden("estado_grabacion", &ServicioSesiones::estado_grabacion);
  f.orden("sesiones", &ServicioSesiones::lista);
  f.orden("repetir_sesion", &ServicioSesiones::repetir,
          {{"nombre", T::texto, {}}, {"desde", T::cualquiera, Json(nullptr)},
           {"hasta", T::cualquiera, Json(nullptr)}});
}

fs::path ServicioSesiones::carpeta_sesiones() const { return raiz_datos(*_archivos) / "sesiones"; }

void ServicioSesiones::iniciar_grabacion(const std::string& carpeta) {
  try {
    _punto->iniciar(_motor, _ruta_de(carpeta.empty() ? nombre_por_fecha() : carpeta));
  } catch (const sesiones::ErrorGrabacion& e) {
    _textos.poner_error(e.what());
  }
}

void ServicioSesiones::parar_grabacion() { _punto->parar(_motor); }

Json ServicioSesiones::estado_grabacion() const {
  const auto e = _punto->estado();
  return e ? e->a_json() : Json(nullptr);
}

Json ServicioSesiones::lista() const {
  Json r = Json::array();
  std::error_code ec;
  std::vector<fs::path> carpetas;
  for (const auto& e : fs::directory_iterator(carpeta_sesiones(), ec)) {
    if (e.is_directory(ec)) carpetas.push_back(e.path());
  }
  // The recording in progress or the last one, wherever --grabar put it.
  if (const auto g = _punto->estado()) {
    const fs::path p(g->carpeta);
    if (std::find(carpetas.begin(), carpetas.end(), p) == carpetas.end()) carpetas.push_back(p);
  }
  std::vector<Json> filas;
  for (const fs::path& c : carpetas) {
    Json m;
    try {
      m = sesiones::leer_manifiesto(c);
    } catch (const sesiones::ErrorGrabacion&) {
      continue;
    }
    Json f = Json::object();
    f["nombre"] = c.parent_path() == carpeta_sesiones() ? c.filename().string() : c.string();
    f["carpeta"] = c.string();
    f["inicio"] = m.value("inicio", Json(""));
    f["duracion_s"] = m.value("duracion_s", Json(nullptr));
    f["lineas"] = m.value("lineas", Json(nullptr));
    f["bytes"] = static_cast<std::int64_t>(fs::file_size(c / sesiones::ARCHIVO_LINEAS, ec));
    f["completa"] = m.value("completa", Json(false));
    filas.push_back(std::move(f));
  }
  std::sort(filas.begin(), filas.end(), [](const Json& a, const Json& b) {
    return a["inicio"].get<std::string>() > b["inicio"].get<std::string>();
  });
  for (auto& f : filas) r.push_back(std::move(f));
  return r;
}

fs::path ServicioSesiones::_ruta_de(const std::string& nombre) const {
  const fs::path p(nombre);
  if (p.is_absolute()) return p;
  if (nombre.empty() || nombre.find_first_of("/\\") != std::string::npos || nombre == "." || nombre == "..") {
    throw sesiones::ErrorGrabacion("nombre de grabación no válido: " + nombre);
  }
  return carpeta_sesiones() / p;
}

Json ServicioSesiones::repetir(const std::string& nombre, const Json& desde, const Json& hasta) const {
  if ((!desde.is_null() && !desde.is_number()) || (!hasta.is_null() && !hasta.is_number())) {
    throw ErrorDeLlamada("desde y hasta tienen que ser segundos (o null)");
  }
  // A recording that is not there (or not one) is said in the panel's error text; the answer is null.
  fs::path carpeta;
  try {
    carpeta = _ruta_de(nombre);
    sesiones::leer_manifiesto(carpeta);
  } catch (const sesiones::ErrorGrabacion& e) {
    _textos.poner_error(e.what());
    return Json(nullptr);
  }
  // Under the current settings: copies taken under the engine's lock, replayed outside it.
  EngineConfig config_actual = _motor.con_config([](const EngineConfig& c) { return c; });
  TablaMacros macros_actuales = _motor.con_macros([](const TablaMacros& t) { return t; });
  TablaArmas armas_actuales = _motor.con_armas([](const TablaArmas& t) { return t; });
  // Under the recorded ones: the recording's own files.
  EngineConfig config_grabada = ajustes::cargar(*_archivos, carpeta / "profiles" / "ajustes.json");
  TablaMacros macros_grabadas =
      macros::cargar(*_archivos, carpeta / "profiles" / "macros.json", std::nullopt);
  TablaArmas armas_grabadas = armas::cargar(*_archivos, carpeta / "profiles" / "armas.json");
  Engine motor_actual(macros_actuales, config_actual, armas_actuales);
  Engine motor_grabado(macros_grabadas, config_grabada, armas_grabadas);
  sim::Simulacion actual(motor_actual);
  sim::Simulacion grabada(motor_grabado);

  std::ifstream archivo(carpeta / sesiones::ARCHIVO_LINEAS, std::ios::binary);
  sesiones::LectorLineas lector(archivo, (carpeta / sesiones::ARCHIVO_LINEAS).string());
  // First pass: the ticks in the window, to choose the step; the replay itself is the second.
  struct Tick {
    double t;
    PadState a, b, entrada;
  };
  std::vector<Tick> ticks;
  std::string linea, sa, sb;
  long numero = 0;
  double t0 = 0.0;
  bool hay_t0 = false;
  const double d = desde.is_number() ? desde.get<double>() : -1e300;
  const double h = hasta.is_number() ? hasta.get<double>() : 1e300;
  while (numero < LINEAS_MAXIMAS_REPETICION && lector.siguiente(linea)) {
    ++numero;
    sa.clear();
    sb.clear();
    actual.procesar(linea, numero, sa);
    grabada.procesar(linea, numero, sb);
    const auto& ta = actual.ultimo_tick();
    const auto& tb = grabada.ultimo_tick();
    if (!ta || !tb) continue;
    if (!hay_t0) {
      t0 = ta->t;
      hay_t0 = true;
    }
    const double rel = ta->t - t0;
    if (rel < d || rel > h) continue;
    ticks.push_back(Tick{rel, ta->salida, tb->salida, ta->entrada});
  }
  const std::size_t paso = std::max<std::size_t>(1, (ticks.size() + PUNTOS_MAXIMOS_SERIE - 1) / PUNTOS_MAXIMOS_SERIE);
  Json t = Json::array();
  Series sa_series, sb_series;
  Json rafagas = Json::array();
  std::optional<double> inicio;
  double ultimo = 0.0;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const Tick& k = ticks[i];
    const bool disparando = k.entrada.r2 >= UMBRAL_DISPARO;
    if (disparando && !inicio) inicio = k.t;
    if (!disparando && inicio) {
      rafagas.push_back(Json::array({*inicio, ultimo}));
      inicio.reset();
    }
    ultimo = k.t;
    if (i % paso != 0) continue;
    t.push_back(k.t);
    sa_series.anadir(k.a);
    sb_series.anadir(k.b);
  }
  if (inicio) rafagas.push_back(Json::array({*inicio, ultimo}));
  Json r = Json::object();
  r["t"] = std::move(t);
  r["actual"] = std::move(sa_series).a_json();
  r["grabada"] = std::move(sb_series).a_json();
  r["rafagas"] = std::move(rafagas);
  r["duracion_s"] = ticks.empty() ? 0.0 : ticks.back().t - ticks.front().t;
  r["paso"] = paso;
  r["cortada"] = lector.cortada() || numero >= LINEAS_MAXIMAS_REPETICION;
  return r;
}

}  // namespace quorrel::panel
