#include "sesiones/grabadora.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>
#include <type_traits>
#include <vector>

#include "almacen/armas.hpp"
#include "cadena/lector.hpp"
#include "comun/cerrojos.hpp"
#include "comun/diagnostico.hpp"
#include "comun/texto.hpp"
#include "sesiones/lineas.hpp"

namespace quorrel::sesiones {

namespace fs = std::filesystem;

namespace {

// The last few raw reports, newest last: the pass finds among them the one its state came from.
constexpr std::size_t REPORTES_RECIENTES = 4;
constexpr std::size_t LARGO_REPORTE = 80;

struct ReporteReciente {
  std::array<std::uint8_t, LARGO_REPORTE> datos{};
  std::size_t n = 0;
  PadState estado;
};

std::string fecha_utc() {
  const std::time_t ahora = std::time(nullptr);
  std::tm tm{};
#if defined(_WIN32)
  gmtime_s(&tm, &ahora);
#else
  gmtime_r(&ahora, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Whole or not at all: a temporary file beside it, then renamed over it.
void escribir_entero(const fs::path& ruta, const std::string& texto) {
  const fs::path tmp = ruta.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << texto;
    f.flush();
    if (!f) throw ErrorGrabacion("no se puede escribir " + ruta.string());
  }
  std::error_code ec;
  fs::rename(tmp, ruta, ec);
  if (ec) throw ErrorGrabacion("no se puede escribir " + ruta.string() + ": " + ec.message());
}

}  // namespace

Json EstadoGrabacion::a_json() const {
  Json j = Json::object();
  j["grabando"] = grabando;
  j["carpeta"] = carpeta;
  j["bytes"] = bytes;
  j["duracion_s"] = duracion_s;
  j["lineas"] = lineas;
  j["perdidas"] = perdidas;
  j["error"] = error;
  return j;
}

struct Grabadora::Nucleo {
  fs::path carpeta;
  Json manifiesto;
  double volcado_s = 0.5;

  // ---- The ring: the engine's lock makes its writers one at a time; the thread reads it. ----
  std::vector<char> anillo;
  std::atomic<std::uint64_t> escrito{0};  // bytes ever put in
  std::atomic<std::uint64_t> leido{0};    // bytes ever taken out
  std::atomic<std::int64_t> perdidas{0};
  std::atomic<bool> aviso_perdidas{false};

  // ---- The writers' side (under the engine's lock) ----
  EngineConfig config_vista;  // the settings as the last tick left them
  // The engine's count of writes to the settings when `config_vista` was last compared: while it
  // stays, the settings are as seen and comparing them (a record of some kilobytes) is skipped.
  std::uint64_t escrituras_vistas = ~std::uint64_t{0};
  std::string linea;          // reused
  double ultimo_t = 0.0;
  bool hubo_tick = false;
  std::atomic<double> primer_t{0.0};
  std::atomic<double> t_final{0.0};

  // ---- The reader's raw reports ----
  Mutex m_reportes;
  std::array<ReporteReciente, REPORTES_RECIENTES> recientes QUORREL_GUARDED_BY(m_reportes);
  std::size_t siguiente QUORREL_GUARDED_BY(m_reportes) = 0;

  // ---- The writing thread ----
  Mutex m;
  std::condition_variable cv;
  bool parada QUORREL_GUARDED_BY(m) = false;
  std::thread hilo;
  std::atomic<bool> activa{true};  // false once stopped or failed: nothing more goes in
  std::atomic<std::int64_t> bytes{0};
  std::atomic<std::int64_t> lineas{0};
  mutable Mutex m_error;
  std::string error QUORREL_GUARDED_BY(m_error);
  std::ofstream archivo;  // the thread's alone once started
  std::string lineas_texto;  // the thread's: the lines of one emptying of the ring
  z_stream z{};

  // The ring holds records, each a line to be: a header (its length, its kind) and then the
  // line's text (TEXTO) or what a pass leaves for the writing thread to write out (PASADA): its
  // time, its input state and the raw report that may tell it. The pass only copies; finding
  // out whether the report tells the state and writing the line are the thread's.
  enum Tipo : std::uint8_t { TEXTO, PASADA };
  struct Cabecera {
    std::uint32_t largo;  // of the whole record
    Tipo tipo;
  };
  struct Pasada {
    double t;
    PadState entrada;
    std::uint32_t n;  // bytes of the report that follows; 0: none could tell it
  };
  static_assert(std::is_trivially_copyable_v<PadState>);

  // Puts a record of `tipo` made of two pieces in the ring, or counts it lost.
  void poner(Tipo tipo, const void* a, std::size_t na, const void* b = nullptr, std::size_t nb = 0) {
    if (!activa.load(std::memory_order_relaxed)) return;
    const Cabecera c{static_cast<std::uint32_t>(sizeof(Cabecera) + na + nb), tipo};
    const std::uint64_t e = escrito.load(std::memory_order_relaxed);
    const std::uint64_t r = leido.load(std::memory_order_acquire);
    if (c.largo > anillo.size() - (e - r)) {
      perdidas.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    std::uint64_t pos = e;
    copiar_dentro(pos, &c, sizeof c);
    copiar_dentro(pos, a, na);
    if (nb) copiar_dentro(pos, b, nb);
    escrito.store(e + c.largo, std::memory_order_release);
  }
  void poner(const std::string& l) { poner(TEXTO, l.data(), l.size()); }

  void copiar_dentro(std::uint64_t& pos, const void* datos, std::size_t n) {
    const std::size_t cap = anillo.size();
    const std::size_t en = pos % cap;
    const std::size_t primero = std::min(n, cap - en);
    std::memcpy(anillo.data() + en, datos, primero);
    std::memcpy(anillo.data(), static_cast<const char*>(datos) + primero, n - primero);
    pos += n;
  }
  void copiar_fuera(std::uint64_t& pos, void* destino, std::size_t n) const {
    const std::size_t cap = anillo.size();
    const std::size_t en = pos % cap;
    const std::size_t primero = std::min(n, cap - en);
    std::memcpy(destino, anillo.data() + en, primero);
    std::memcpy(static_cast<char*>(destino) + primero, anillo.data(), n - primero);
    pos += n;
  }

  // The line of a pass: its raw report when replaying that gives this very state, else the
  // state itself.
  void escribir_pasada(const Pasada& p, const std::uint8_t* datos, std::string& out) {
    if (p.n > 0) {
      try {
        if (parse_report(std::span<const std::uint8_t>(datos, p.n)) == p.entrada) {
          out += "{\"t\":";
          anadir_real_exacto(out, p.t);
          out += ",\"reporte\":\"";
          anadir_hex(out, datos, p.n);
          out += "\"}\n";
          return;
        }
      } catch (const ReporteInvalido&) {
      }
    }
    anadir_linea_estado(out, p.t, p.entrada);
    out += '\n';
  }

  void fallar(std::string texto) {
    {
      Cerrojo c(m_error);
      if (!error.empty()) return;
      error = texto;
    }
    activa.store(false);
    aviso("la grabación de la sesión se detiene: " + texto);
  }

  // Deflates `n` bytes (or finishes the stream) and writes what comes out.
  bool comprimir(const char* datos, std::size_t n, int modo) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos));
    z.avail_in = static_cast<uInt>(n);
    char salida[1 << 15];
    do {
      z.next_out = reinterpret_cast<Bytef*>(salida);
      z.avail_out = sizeof salida;
      const int r = deflate(&z, modo);
      if (r == Z_STREAM_ERROR) {
        fallar("error de zlib al comprimir");
        return false;
      }
      const std::size_t hechos = sizeof salida - z.avail_out;
      if (hechos && !archivo.write(salida, static_cast<std::streamsize>(hechos))) {
        fallar("no se puede escribir en " + carpeta.string() + " (" + std::strerror(errno) +
               "); el mando sigue funcionando");
        return false;
      }
      bytes.fetch_add(static_cast<std::int64_t>(hechos), std::memory_order_relaxed);
    } while (z.avail_out == 0);
    return true;
  }

  // Takes what the ring holds, writing out its lines.
  bool vaciar(int modo) {
    std::uint64_t r = leido.load(std::memory_order_relaxed);
    const std::uint64_t e = escrito.load(std::memory_order_acquire);
    lineas_texto.clear();
    std::int64_t nuevas = 0;
    while (r < e) {
      Cabecera c{};
      copiar_fuera(r, &c, sizeof c);
      const std::size_t resto = c.largo - sizeof c;
      if (c.tipo == TEXTO) {
        const std::size_t antes = lineas_texto.size();
        lineas_texto.resize(antes + resto);
        copiar_fuera(r, lineas_texto.data() + antes, resto);
      } else {
        Pasada p;
        copiar_fuera(r, &p, sizeof p);
        std::array<std::uint8_t, LARGO_REPORTE> datos{};
        copiar_fuera(r, datos.data(), std::min<std::size_t>(p.n, datos.size()));
        escribir_pasada(p, datos.data(), lineas_texto);
      }
      ++nuevas;
    }
    leido.store(e, std::memory_order_release);
    bool bien = lineas_texto.empty() || comprimir(lineas_texto.data(), lineas_texto.size(), Z_NO_FLUSH);
    lineas.fetch_add(nuevas, std::memory_order_relaxed);
    if (bien && modo != Z_NO_FLUSH) {
      bien = comprimir(nullptr, 0, modo);
      if (bien && !archivo.flush()) {
        fallar("no se puede escribir en " + carpeta.string() + " (" + std::strerror(errno) +
               "); el mando sigue funcionando");
        bien = false;
      }
    }
    return bien;
  }

  void bucle() {
    auto ultimo_volcado = std::chrono::steady_clock::now();
    // Twice a flush period (20 ms at the least): each wake-up takes a core from the chain's threads for a moment on a
    // busy machine (waking every 20 ms made the chain's p99 several times worse), and the ring
    // holds some seconds.
    const auto espera = std::max<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(20), std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(volcado_s / 2.0)));
    for (;;) {
      bool fin;
      {
        CerrojoUnico c(m);
        cv.wait_for(c.nativo(), espera, [this]() QUORREL_NO_THREAD_SAFETY_ANALYSIS {
          return parada;
        });
        fin = parada;
      }
      if (activa.load()) {
        const auto ahora = std::chrono::steady_clock::now();
        // Whole blocks reach the file often enough that a recording cut off loses little: every
        // second wake-up (a little slack, so that a wake-up a hair early still counts).
        const bool volcar = ahora - ultimo_volcado >= std::chrono::duration<double>(0.9 * volcado_s);
        if (volcar) ultimo_volcado = ahora;
        vaciar(fin ? Z_FINISH : (volcar ? Z_SYNC_FLUSH : Z_NO_FLUSH));
      } else {
        leido.store(escrito.load(std::memory_order_acquire), std::memory_order_release);
      }
      if (perdidas.load() > 0 && !aviso_perdidas.exchange(true)) {
        aviso("la grabación de la sesión pierde líneas: el disco no da abasto");
      }
      if (fin) break;
    }
    archivo.close();
    deflateEnd(&z);
  }
};

Grabadora::Grabadora(Opciones o, const EngineConfig& config, const Json& macros,
                     const std::string& armas)
    : _n(std::make_shared<Nucleo>()) {
  Nucleo& n = *_n;
  n.carpeta = o.carpeta;
  n.volcado_s = o.volcado_s;
  n.anillo.resize(std::max<std::size_t>(o.capacidad, 4096));
  n.config_vista = config;
  std::error_code ec;
  fs::create_directories(n.carpeta / "profiles", ec);
  if (ec) throw ErrorGrabacion("no se puede crear la carpeta " + n.carpeta.string() + ": " + ec.message());
  if (fs::exists(n.carpeta / ARCHIVO_MANIFIESTO, ec)) {
    throw ErrorGrabacion(n.carpeta.string() + " ya tiene una grabación: elija otra carpeta");
  }
  escribir_entero(n.carpeta / "profiles" / "ajustes.json", texto_json(a_json(config)) + "\n");
  escribir_entero(n.carpeta / "profiles" / "macros.json", texto_json(macros) + "\n");
  escribir_entero(n.carpeta / "profiles" / "armas.json", armas + "\n");
  n.manifiesto = Json::object();
  n.manifiesto["formato"] = std::string(FORMATO_SESION);
  n.manifiesto["version"] = VERSION_SESION;
  n.manifiesto["inicio"] = fecha_utc();
  n.manifiesto["lineas_archivo"] = std::string(ARCHIVO_LINEAS);
  n.manifiesto["completa"] = false;
  escribir_entero(n.carpeta / ARCHIVO_MANIFIESTO, texto_json(n.manifiesto) + "\n");

  n.archivo.open(n.carpeta / ARCHIVO_LINEAS, std::ios::binary | std::ios::trunc);
  if (!n.archivo) throw ErrorGrabacion("no se puede crear " + (n.carpeta / ARCHIVO_LINEAS).string());
  // 15 + 16: a gzip stream, so that zcat and gzip read it.
  if (deflateInit2(&n.z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw ErrorGrabacion("zlib no se pudo iniciar");
  }
  n.linea.reserve(512);
  n.hilo = std::thread([nucleo = _n] { nucleo->bucle(); });
}

Grabadora::~Grabadora() {
  try {
    parar();
  } catch (...) {
  }
}

void Grabadora::parar() {
  Nucleo& n = *_n;
  if (!n.hilo.joinable()) return;
  {
    Cerrojo c(n.m);
    n.parada = true;
  }
  n.cv.notify_all();
  n.hilo.join();
  const bool bien = n.activa.exchange(false);
  n.manifiesto["completa"] = bien;
  n.manifiesto["lineas"] = n.lineas.load();
  n.manifiesto["perdidas"] = n.perdidas.load();
  n.manifiesto["duracion_s"] = n.t_final.load() - n.primer_t.load();
  n.manifiesto["bytes"] = n.bytes.load();
  {
    Cerrojo c(n.m_error);
    if (!n.error.empty()) n.manifiesto["error"] = n.error;
  }
  try {
    escribir_entero(n.carpeta / ARCHIVO_MANIFIESTO, texto_json(n.manifiesto) + "\n");
  } catch (const std::exception& e) {
    aviso(std::string("la grabación de la sesión no pudo cerrar su manifiesto: ") + e.what());
  }
}

void Grabadora::reporte(std::span<const std::uint8_t> datos, const PadState& estado) {
  Nucleo& n = *_n;
  Cerrojo c(n.m_reportes);
  ReporteReciente& r = n.recientes[n.siguiente % REPORTES_RECIENTES];
  r.n = std::min(datos.size(), r.datos.size());
  std::memcpy(r.datos.data(), datos.data(), r.n);
  r.estado = estado;
  ++n.siguiente;
}

void Grabadora::tick(const PadState& entrada, double ahora, const EngineConfig& config,
                     std::uint64_t escrituras) {
  Nucleo& n = *_n;
  if (!n.activa.load(std::memory_order_relaxed)) return;
  std::string& l = n.linea;
  if (!n.hubo_tick) {
    n.hubo_tick = true;
    n.primer_t.store(ahora);
  }
  n.ultimo_t = ahora;
  n.t_final.store(ahora, std::memory_order_relaxed);
  // What changed from outside since the last tick, before the tick that sees it.
  const bool quizas = escrituras != n.escrituras_vistas;
  n.escrituras_vistas = escrituras;
  if (quizas && !(config == n.config_vista)) {
    if (config.arma_activa != n.config_vista.arma_activa) {
      l = "{\"t\":";
      anadir_real_exacto(l, ahora);
      l += ",\"arma\":";
      anadir_texto(l, config.arma_activa);
      l += "}\n";
      n.poner(l);
    }
    for (const CampoConfig& campo : campos_config()) {
      if (campo.nombre == "arma_activa") continue;
      const Json antes = campo.leer(n.config_vista);
      const Json despues = campo.leer(config);
      if (antes == despues) continue;
      l = "{\"t\":";
      anadir_real_exacto(l, ahora);
      l += ",\"ajuste\":";
      anadir_texto(l, campo.nombre);
      l += ",\"valor\":";
      l += despues.dump(-1, ' ', false, Json::error_handler_t::replace);
      l += "}\n";
      n.poner(l);
    }
    n.config_vista = config;
  }
  // The raw report this state came from, if any: whether replaying it gives this very state is
  // the writing thread's to find out.
  Nucleo::Pasada p{ahora, entrada, 0};
  std::array<std::uint8_t, LARGO_REPORTE> datos;
  {
    Cerrojo c(n.m_reportes);
    for (std::size_t i = 0; i < REPORTES_RECIENTES && i < n.siguiente; ++i) {
      const ReporteReciente& r = n.recientes[(n.siguiente - 1 - i) % REPORTES_RECIENTES];
      if (!(r.estado == entrada)) continue;
      p.n = static_cast<std::uint32_t>(r.n);
      std::memcpy(datos.data(), r.datos.data(), r.n);
      break;
    }
  }
  n.poner(Nucleo::PASADA, &p, sizeof p, datos.data(), p.n);
}

void Grabadora::tras_tick(const EngineConfig& config, std::uint64_t escrituras) {
  Nucleo& n = *_n;
  // The engine's own writes during the tick (rapid fire switched by a trigger, learned recoil)
  // are the replay's own too: taken as seen, never recorded.
  if (escrituras == n.escrituras_vistas) return;
  n.escrituras_vistas = escrituras;
  if (!(config == n.config_vista)) n.config_vista = config;
}

void Grabadora::lanzado(std::string_view nombre, double ahora) {
  Nucleo& n = *_n;
  std::string& l = n.linea;
  l = "{\"t\":";
  anadir_real_exacto(l, ahora);
  l += ",\"lanzar\":";
  anadir_texto(l, nombre);
  l += "}\n";
  n.poner(l);
}

void Grabadora::calibracion(bool armada) {
  Nucleo& n = *_n;
  std::string& l = n.linea;
  l = "{\"t\":";
  anadir_real_exacto(l, n.ultimo_t);
  l += armada ? ",\"calibrar\":true}\n" : ",\"calibrar\":false}\n";
  n.poner(l);
}

EstadoGrabacion Grabadora::estado() const {
  const Nucleo& n = *_n;
  EstadoGrabacion e;
  e.grabando = n.activa.load();
  e.carpeta = n.carpeta.string();
  e.bytes = n.bytes.load();
  e.duracion_s = n.t_final.load() - n.primer_t.load();
  e.lineas = n.lineas.load();
  e.perdidas = n.perdidas.load();
  {
    Cerrojo c(n.m_error);
    e.error = n.error;
  }
  return e;
}

std::shared_ptr<Grabadora> grabar(Engine& motor, const fs::path& carpeta) {
  const EngineConfig config = motor.con_config([](const EngineConfig& c) { return c; });
  const Json macros = motor.con_macros([](const TablaMacros& t) { return t.a_json(); });
  const std::string armas_texto = motor.con_armas([](const TablaArmas& t) { return armas::texto(t); });
  Grabadora::Opciones o;
  o.carpeta = carpeta;
  auto g = std::make_shared<Grabadora>(o, config, macros, armas_texto);
  motor.poner_observador(g);
  return g;
}

void PuntoGrabacion::reporte(std::span<const std::uint8_t> datos, const PadState& estado) {
  Cerrojo c(_m);
  if (_g) _g->reporte(datos, estado);
}

void PuntoGrabacion::iniciar(Engine& motor, const fs::path& carpeta) {
  Cerrojo c(_m);
  if (_g) throw ErrorGrabacion("ya se está grabando en " + _g->estado().carpeta);
  _g = grabar(motor, carpeta);
  _ultima.reset();
}

std::optional<EstadoGrabacion> PuntoGrabacion::parar(Engine& motor) {
  std::shared_ptr<Grabadora> g;
  {
    Cerrojo c(_m);
    g.swap(_g);
  }
  if (!g) return std::nullopt;
  motor.poner_observador(nullptr);
  g->parar();
  EstadoGrabacion e = g->estado();
  e.grabando = false;
  Cerrojo c(_m);
  _ultima = e;
  return e;
}

std::optional<EstadoGrabacion> PuntoGrabacion::estado() const {
  std::shared_ptr<Grabadora> g;
  {
    Cerrojo c(_m);
    if (!_g) return _ultima;
    g = _g;
  }
  return g->estado();
}

Json leer_manifiesto(const fs::path& carpeta) {
  const fs::path ruta = carpeta / ARCHIVO_MANIFIESTO;
  std::ifstream f(ruta, std::ios::binary);
  if (!f) throw ErrorGrabacion(carpeta.string() + " no es una grabación: le falta " + std::string(ARCHIVO_MANIFIESTO));
  const std::string texto((std::istreambuf_iterator<char>(f)), {});
  Json m;
  try {
    m = analizar_json(texto);
  } catch (const JsonInvalido&) {
    throw ErrorGrabacion(ruta.string() + " no es JSON válido");
  }
  if (!m.is_object() || m.value("formato", Json()) != Json(std::string(FORMATO_SESION))) {
    throw ErrorGrabacion(ruta.string() + " no es el manifiesto de una grabación");
  }
  const Json v = m.value("version", Json());
  if (!v.is_number_integer() || v.get<std::int64_t>() < 1) {
    throw ErrorGrabacion(ruta.string() + ": falta la versión o no es un número entero");
  }
  if (v.get<std::int64_t>() > VERSION_SESION) {
    throw ErrorGrabacion(ruta.string() + ": grabación de la versión " + std::to_string(v.get<std::int64_t>()) +
                         ", este programa lee hasta la " + std::to_string(VERSION_SESION));
  }
  return m;
}

}  // namespace quorrel::sesiones
