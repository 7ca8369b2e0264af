#include "cadena/passthrough.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "cadena/perf.hpp"
#include "comun/cerrojos.hpp"
#include "comun/texto.hpp"
#include "plataforma/hilo_acotado.hpp"

namespace quorrel {

namespace {

using Reloj = std::chrono::steady_clock;
using Segundos = std::chrono::duration<double>;

constexpr auto PAUSA = std::chrono::milliseconds(100);  // while lost, and after a failed pass
constexpr Segundos ESPERA_HILO{2.0};

// Loss and recovery as the reader thread reports them, and the pass the reader thread runs in
// low-latency mode. The reader's callbacks own this (and not the passthrough), so a reader
// thread left running never reaches freed memory: the pass reaches the chain through a weak
// reference.
struct Senales {
  std::atomic<bool> perdido{false};
  Passthrough::AlAviso on_lost;
  Passthrough::AlAviso on_found;
  DualSenseReader::AlAbrir on_opened;
  // Set once, before the reader starts: a report that parsed (nullptr: a read that timed out),
  // and the loss.
  std::function<void(const PadState*)> al_reporte;
  std::function<void()> al_perder;
  std::function<void(const EstadoEfectos&)> al_efectos;  // the game's, from the virtual pad
};

// One run of the loop thread with its own stop event, so that a thread left running by a bounded
// stop never sees the event of a later run cleared.
struct Corrida : plataforma::EventoParada {
  using EventoParada::m;
  bool salio = false;                 // the loop has returned
  bool desenchufar_al_salir = false;  // the stop gave up waiting: the loop unplugs on its way out
};

// The chain's two threads (reader and loop) and the scheduling they were given: each thread
// registers itself as it starts, and is raised then if the raise is wanted; switching the mode
// raises or lowers those registered. Owned by the reader's callbacks too, for the same reason as
// Senales.
class PrioridadCadena {
 public:
  explicit PrioridadCadena(std::shared_ptr<plataforma::Temporizador> t) : _t(std::move(t)) {}

  void entrar() {
    if (!_t) return;
    const std::int64_t id = _t->hilo_actual();
    if (id <= 0) return;
    std::lock_guard<std::mutex> lock(_m);
    _hilos.push_back(id);
    // Only the new thread: the others keep what they got (asked again, a thread already raised
    // would seem to raise itself).
    if (_querida) _concedida = _hilos.size() == 1 ? subir({id}) : menor(_concedida, subir({id}));
  }
  void salir() {
    if (!_t) return;
    const std::int64_t id = _t->hilo_actual();
    std::lock_guard<std::mutex> lock(_m);
    std::erase(_hilos, id);
  }
  void poner(bool querida) {
    std::lock_guard<std::mutex> lock(_m);
    _querida = querida;
    if (!_t) return;
    if (querida) {
      if (!_concedida.alta) _concedida = subir(_hilos);
    } else {
      if (_concedida.alta) {
        try {
          _t->bajar_hilos(_hilos);
        } catch (...) {
        }
      }
      _concedida = {};
    }
  }
  plataforma::PrioridadHilos concedida() const {
    std::lock_guard<std::mutex> lock(_m);
    return _concedida;
  }

 private:
  plataforma::PrioridadHilos subir(const std::vector<std::int64_t>& hilos) {
    if (hilos.empty()) return {};
    try {
      return _t->subir_hilos(hilos);
    } catch (...) {
      return {};
    }
  }
  // What the least raised of two got.
  static plataforma::PrioridadHilos menor(const plataforma::PrioridadHilos& a,
                                          const plataforma::PrioridadHilos& b) {
    const auto nivel = [](const plataforma::PrioridadHilos& p) { return p.tiempo_real ? 2 : p.alta ? 1 : 0; };
    return nivel(b) < nivel(a) ? b : a;
  }

  const std::shared_ptr<plataforma::Temporizador> _t;
  mutable std::mutex _m;
  bool _querida = false;
  std::vector<std::int64_t> _hilos;
  plataforma::PrioridadHilos _concedida;
};

DualSenseReader::Opciones opciones_lector(const std::shared_ptr<Senales>& s,
                                          const std::shared_ptr<PrioridadCadena>& prioridad,
                                          std::shared_ptr<plataforma::Hid> hid, double reintento_s,
                                          DualSenseReader::AlReporte on_reporte) {
  DualSenseReader::Opciones o;
  o.al_empezar_hilo = [prioridad] { prioridad->entrar(); };
  o.al_acabar_hilo = [prioridad] { prioridad->salir(); };
  o.on_reporte = std::move(on_reporte);
  o.on_lost = [s] {
    s->perdido.store(true);
    if (s->al_perder) s->al_perder();
    if (s->on_lost) s->on_lost();
  };
  o.al_reporte = [s](const PadState& estado) {
    if (s->al_reporte) s->al_reporte(&estado);
  };
  o.al_plazo = [s] {
    if (s->al_reporte) s->al_reporte(nullptr);
  };
  o.on_found = [s] {
    s->perdido.store(false);
    if (s->on_found) s->on_found();
  };
  o.on_opened = [s](const plataforma::InfoHid& info) {
    if (s->on_opened) s->on_opened(info);
  };
  o.hid = std::move(hid);
  o.reintento_s = reintento_s;
  return o;
}

}  // namespace

struct Passthrough::Nucleo {
  Nucleo(Opciones o, std::shared_ptr<Senales> s)
      : hz(o.hz),
        periodo(std::chrono::duration_cast<Reloj::duration>(Segundos(1.0 / o.hz))),
        transform(std::move(o.transform)),
        on_error(std::move(o.on_error)),
        senales(s),
        prioridad(std::make_shared<PrioridadCadena>(o.temporizador)),
        reader(opciones_lector(s, prioridad, std::move(o.hid), o.reintento_s, std::move(o.on_reporte))),
        pad(std::move(o.bus),
            [s](const EstadoEfectos& e) {
              if (s->al_efectos) s->al_efectos(e);
            }),
        temporizador(std::move(o.temporizador)),
        retraso_prueba(o.retraso_prueba),
        preferencias_efectos(std::move(o.preferencias_efectos)),
        baja_latencia(o.baja_latencia) {}

  const int hz;
  const Reloj::duration periodo;
  const Transform transform;
  const AlError on_error;
  const std::shared_ptr<Senales> senales;
  const std::shared_ptr<PrioridadCadena> prioridad;

  DualSenseReader reader;
  // Who passes holds `m_pasada`: the loop thread in normal mode, the reader thread in
  // low-latency mode (a mode switch may briefly let both try), the owner to plug and unplug.
  Mutex m_pasada;
  VirtualPad pad;
  // Whether the reader thread may pass: set once the chain has started, cleared as it stops.
  std::atomic<bool> activo{false};
  // The reader thread's failures: told once per run (as the loop's are), and a pause after each
  // before it tries again, so that a missing bus is not retried at the report rate.
  bool en_fallo_lector QUORREL_GUARDED_BY(m_pasada) = false;
  std::string anterior_lector QUORREL_GUARDED_BY(m_pasada);
  Reloj::time_point no_antes_de QUORREL_GUARDED_BY(m_pasada){};
  // The test fault's delay line: each pass submits the newest state at least `retraso_prueba`
  // old, so that every change reaches the game that much later while the rate stays.
  std::deque<std::pair<Reloj::time_point, PadState>> cola_retraso QUORREL_GUARDED_BY(m_pasada);
  PadState retrasado QUORREL_GUARDED_BY(m_pasada);

  // Takes `m_pasada` if it comes free by `hasta`; true when taken.
  bool tomar_pasada_hasta(Reloj::time_point hasta) QUORREL_ANOTACION(try_acquire_capability(true, m_pasada))
      QUORREL_NO_THREAD_SAFETY_ANALYSIS {
    while (!m_pasada.try_lock()) {
      if (Reloj::now() >= hasta) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  PadState retrasar(const PadState& s) QUORREL_REQUIRES(m_pasada) {
    const auto ahora = Reloj::now();
    cola_retraso.emplace_back(ahora, s);
    while (!cola_retraso.empty() && cola_retraso.front().first <= ahora - retraso_prueba) {
      retrasado = cola_retraso.front().second;
      cola_retraso.pop_front();
    }
    return retrasado;
  }

  // A stop found the reader thread inside a pass that outlived its wait: that pass unplugs the
  // virtual controller on its way out.
  std::atomic<bool> desenchufar_pendiente{false};
  const std::shared_ptr<plataforma::Temporizador> temporizador;
  const std::chrono::milliseconds retraso_prueba;
  const std::function<PreferenciasEfectos()> preferencias_efectos;

  std::atomic<std::int64_t> enviados{0};
  std::atomic<std::int64_t> retrasos{0};
  std::atomic<bool> baja_latencia;
  std::atomic<bool> timer_fino{false};
  std::atomic<bool> prioridad_alta{false};

  mutable Mutex m_ultimo;
  std::optional<PadState> ultimo QUORREL_GUARDED_BY(m_ultimo);

  mutable Mutex m_error;
  std::optional<std::string> ultimo_error QUORREL_GUARDED_BY(m_error);
  std::atomic<std::int64_t> errores{0};

  // Owner side, serialised: start, stop and the mode switch.
  Mutex m_duenio;
  std::shared_ptr<Corrida> corrida QUORREL_GUARDED_BY(m_duenio);
  std::shared_ptr<Corrida> suelta QUORREL_GUARDED_BY(m_duenio);  // a run whose thread outlived its stop
  plataforma::HiloAcotado hilo QUORREL_GUARDED_BY(m_duenio);

  bool suelta_viva() QUORREL_REQUIRES(m_duenio) {
    if (!suelta) return false;
    std::lock_guard<std::mutex> lock(suelta->m);
    return !suelta->salio;
  }

  void publicar(std::optional<PadState> s) {
    Cerrojo lock(m_ultimo);
    ultimo = std::move(s);
  }

  // Records a failed pass and tells the owner, once per run of failures unless the text changes.
  void fallo(const std::string& texto, bool& en_fallo, std::string& anterior) QUORREL_REQUIRES(m_pasada) {
    errores.fetch_add(1, std::memory_order_relaxed);
    {
      Cerrojo lock(m_error);
      ultimo_error = texto;
    }
    const bool avisar = !en_fallo || texto != anterior;
    en_fallo = true;
    anterior = texto;
    if (avisar && on_error) {
      try {
        on_error(texto);
      } catch (...) {
      }
    }
    // No button stays held in the game while the chain recovers.
    if (pad.connected()) {
      try {
        pad.apply(PadState{});
        publicar(PadState{});
      } catch (...) {
      }
    }
  }

  // Read time-out of the reader: one period in low-latency mode (a silent controller still gets
  // its passes at the rate), the reader's own otherwise.
  int plazo_lectura_ms() const {
    return baja_latencia.load() ? std::max(1, static_cast<int>(std::lround(1000.0 / hz))) : 200;
  }

  // One pass on the reader thread, low-latency mode: the report just read (nullptr: none came
  // within a period) transformed and submitted without waking another thread.
  void pasada_lector(const PadState* leido) {
    if (!activo.load(std::memory_order_acquire) || !baja_latencia.load(std::memory_order_relaxed)) return;
    Cerrojo lock(m_pasada);
    if (senales->perdido.load() || !activo.load(std::memory_order_acquire)) return;
    if (en_fallo_lector && Reloj::now() < no_antes_de) return;
    try {
      if (!pad.connected()) pad.connect();
      PadState estado = leido ? *leido : reader.state();
      if (transform) {
        if (auto r = transform(estado)) estado = *r;
      }
      if (retraso_prueba.count() > 0) estado = retrasar(estado);
      pad.apply(estado);
      publicar(estado);
      enviados.fetch_add(1, std::memory_order_relaxed);
      en_fallo_lector = false;
    } catch (const std::exception& e) {
      fallo(e.what(), en_fallo_lector, anterior_lector);
      no_antes_de = Reloj::now() + PAUSA;
    } catch (...) {
      fallo("error desconocido en el bucle del mando", en_fallo_lector, anterior_lector);
      no_antes_de = Reloj::now() + PAUSA;
    }
    if (desenchufar_pendiente.exchange(false)) desenchufar();
  }

  // Unplugs the virtual controller (neutral reports first); failures are dropped: it is
  // unplugged all the same.
  void desenchufar() QUORREL_REQUIRES(m_pasada) {
    publicar(std::nullopt);
    if (!pad.connected()) return;
    try {
      pad.disconnect();
    } catch (...) {
    }
  }

  // The game's effects, on the virtual bus's thread: its rumble scaled as the player chose, its
  // lightbar when the player leaves the lightbar to the game.
  void efectos_del_juego(const EstadoEfectos& e) {
    PreferenciasEfectos pref;
    if (preferencias_efectos) pref = preferencias_efectos();
    reader.pedir_vibracion(escalar_motor(e.motor_fuerte, pref.escala_vibracion),
                           escalar_motor(e.motor_debil, pref.escala_vibracion));
    if (pref.luz_del_juego) reader.pedir_luz(e.luz.r, e.luz.g, e.luz.b);
  }

  // The loss on the reader thread, low-latency mode: the game loses its pad at once.
  void perder_lector() {
    if (!activo.load(std::memory_order_acquire) || !baja_latencia.load(std::memory_order_relaxed)) return;
    Cerrojo lock(m_pasada);
    if (!activo.load(std::memory_order_acquire)) return;
    desenchufar();  // the first pass after the controller's return plugs it back
  }

  void pasada(Corrida& c, Reloj::time_point& plazo) {
    if (baja_latencia.load()) {
      // The reader thread passes; this one only keeps watch for a switch back to normal mode.
      c.esperar(PAUSA);
      plazo = Reloj::now();
      return;
    }
    bool perdido;
    {
      Cerrojo lock(m_pasada);
      perdido = senales->perdido.load();
      if (perdido) {
        publicar(std::nullopt);
        if (pad.connected()) pad.disconnect();
      } else {
        if (!pad.connected()) pad.connect();
        PadState estado = reader.state();
        if (transform) {
          if (auto r = transform(estado)) estado = *r;
        }
        if (retraso_prueba.count() > 0) estado = retrasar(estado);
        pad.apply(estado);
        publicar(estado);
        enviados.fetch_add(1, std::memory_order_relaxed);
      }
    }
    if (perdido) {
      // The reader's first report after it reopens the controller ends the wait: the game gets
      // its pad back at once, not up to a pause later.
      reader.esperar_reporte(Segundos(PAUSA).count());
      plazo = Reloj::now();
      return;
    }

    plazo += periodo;
    const auto espera = plazo - Reloj::now();
    if (espera > Reloj::duration::zero()) {
      c.esperar(espera);
    } else {
      retrasos.fetch_add(1, std::memory_order_relaxed);
      plazo = Reloj::now();
    }
  }

  void bucle(Corrida& c) {
    prioridad->entrar();
    struct Salida {
      PrioridadCadena& p;
      ~Salida() { p.salir(); }
    } salida{*prioridad};
    auto plazo = Reloj::now();
    bool en_fallo = false;
    std::string anterior;
    while (!c.pedida()) {
      try {
        pasada(c, plazo);
        en_fallo = false;
      } catch (const std::exception& e) {
        {
          Cerrojo lock(m_pasada);
          fallo(e.what(), en_fallo, anterior);
        }
        c.esperar(PAUSA);
        plazo = Reloj::now();
      } catch (...) {
        {
          Cerrojo lock(m_pasada);
          fallo("error desconocido en el bucle del mando", en_fallo, anterior);
        }
        c.esperar(PAUSA);
        plazo = Reloj::now();
      }
    }
    // Read and marked in one step: a stop that gave up waiting either sees this run gone (and
    // takes the virtual controller back itself) or leaves the unplugging to it.
    {
      std::lock_guard<std::mutex> lock(c.m);
      if (!c.desenchufar_al_salir) {
        c.salio = true;
        return;
      }
    }
    {
      Cerrojo lock(m_pasada);
      publicar(std::nullopt);
      try {
        pad.disconnect();
      } catch (...) {
      }
    }
    std::lock_guard<std::mutex> lock(c.m);
    c.salio = true;
  }

  void devolver_timer_y_prioridad() {
    if (timer_fino.exchange(false)) soltar_timer_fino();
    if (prioridad_alta.exchange(false)) restaurar_prioridad(temporizador.get());
    prioridad->poner(false);
  }
};

Passthrough::Passthrough(Opciones o) {
  if (o.hz <= 0) throw std::invalid_argument("hz tiene que ser positivo");
  if (!o.hid || !o.bus) throw std::invalid_argument("la cadena necesita un backend HID y un bus");
  auto senales = std::make_shared<Senales>();
  senales->on_lost = std::move(o.on_lost);
  senales->on_found = std::move(o.on_found);
  senales->on_opened = std::move(o.on_opened);
  _nucleo = std::make_shared<Nucleo>(std::move(o), senales);
  std::weak_ptr<Nucleo> debil = _nucleo;
  senales->al_reporte = [debil](const PadState* leido) {
    if (auto n = debil.lock()) n->pasada_lector(leido);
  };
  senales->al_perder = [debil] {
    if (auto n = debil.lock()) n->perder_lector();
  };
  senales->al_efectos = [debil](const EstadoEfectos& e) {
    if (auto n = debil.lock()) n->efectos_del_juego(e);
  };
}

Passthrough::~Passthrough() {
  try {
    stop();
  } catch (...) {
  }
}

int Passthrough::hz() const { return _nucleo->hz; }
double Passthrough::periodo() const { return 1.0 / _nucleo->hz; }

void Passthrough::start() {
  Nucleo& n = *_nucleo;
  Cerrojo lock(n.m_duenio);
  if (n.corrida) return;
  // The reader and the virtual controller are still in the hands of that thread.
  if (n.suelta_viva() || n.desenchufar_pendiente.load()) {
    throw std::runtime_error("el bucle anterior del mando sigue en marcha; prueba otra vez en un momento");
  }
  n.suelta.reset();
  // Cleared before the reader starts: a loss reported between its start and the loop's start
  // must not be forgotten.
  n.senales->perdido.store(false);
  n.timer_fino.store(pedir_timer_fino(n.temporizador));
  n.prioridad_alta.store(n.baja_latencia.load() && subir_prioridad(n.temporizador.get()));
  // The threads are raised as they start.
  n.prioridad->poner(n.baja_latencia.load());
  n.reader.poner_plazo_lectura(n.plazo_lectura_ms());
  try {
    n.reader.start();
    {
      Cerrojo lp(n.m_pasada);
      n.en_fallo_lector = false;
      n.pad.connect();
    }
    auto corrida = std::make_shared<Corrida>();
    n.hilo.lanzar("passthrough", [nucleo = _nucleo, corrida] { nucleo->bucle(*corrida); });
    n.corrida = std::move(corrida);
    n.activo.store(true, std::memory_order_release);
  } catch (...) {
    try {
      n.reader.close();
    } catch (...) {
    }
    {
      Cerrojo lp(n.m_pasada);
      n.desenchufar();
    }
    n.devolver_timer_y_prioridad();
    throw;
  }
}

void Passthrough::stop() {
  Nucleo& n = *_nucleo;
  Cerrojo lock(n.m_duenio);
  // A run left behind by an earlier stop still owns the virtual controller.
  bool pad_libre = !n.suelta_viva();
  n.activo.store(false, std::memory_order_release);
  if (n.corrida) {
    auto corrida = std::move(n.corrida);
    corrida->pedir();
    if (!n.hilo.esperar(ESPERA_HILO)) {
      std::lock_guard<std::mutex> lc(corrida->m);
      if (!corrida->salio) {
        corrida->desenchufar_al_salir = true;
        pad_libre = false;  // still the loop's: it unplugs on its way out
        n.suelta = corrida;
      }
    }
  }
  std::exception_ptr fallo;
  try {
    n.reader.close();
  } catch (...) {
    fallo = std::current_exception();
  }
  if (pad_libre) {
    // A pass of the reader thread may still be under way (one that outlived the reader's
    // bounded stop): it is told first to unplug on its way out, then waited for a bounded time.
    n.desenchufar_pendiente.store(true);
    if (n.tomar_pasada_hasta(Reloj::now() + std::chrono::duration_cast<Reloj::duration>(ESPERA_HILO))) {
      if (n.desenchufar_pendiente.exchange(false) && n.pad.connected()) {
        n.publicar(std::nullopt);
        try {
          n.pad.disconnect();
        } catch (...) {
          if (!fallo) fallo = std::current_exception();
        }
      }
      n.m_pasada.unlock();
    }
  }
  n.devolver_timer_y_prioridad();
  if (fallo) std::rethrow_exception(fallo);
}

Json Passthrough::stats() const {
  const Nucleo& n = *_nucleo;
  Json j;
  j["enviados"] = n.enviados.load(std::memory_order_relaxed);
  j["retrasos"] = n.retrasos.load(std::memory_order_relaxed);
  j["leidos"] = n.reader.stats().reportes;
  j["pad_perdido"] = n.senales->perdido.load();
  j["pad_virtual"] = n.pad.connected();
  j["timer_fino"] = n.timer_fino.load();
  j["baja_latencia"] = n.baja_latencia.load();
  const plataforma::PrioridadHilos hilos = n.prioridad->concedida();
  j["prioridad_alta"] = n.prioridad_alta.load() || hilos.alta;
  j["prioridad"] = hilos.alta ? hilos.fuente : n.prioridad_alta.load() ? "alta" : "normal";
  return j;
}

void Passthrough::set_baja_latencia(bool on) {
  Nucleo& n = *_nucleo;
  Cerrojo lock(n.m_duenio);
  n.baja_latencia.store(on);
  n.reader.poner_plazo_lectura(n.plazo_lectura_ms());
  if (!n.corrida) return;  // start takes the priority when it is due
  if (on && !n.prioridad_alta.load()) {
    n.prioridad_alta.store(subir_prioridad(n.temporizador.get()));
  } else if (!on && n.prioridad_alta.exchange(false)) {
    restaurar_prioridad(n.temporizador.get());
  }
  n.prioridad->poner(on);
}

bool Passthrough::baja_latencia() const { return _nucleo->baja_latencia.load(); }

std::optional<PadState> Passthrough::last_state() const {
  Cerrojo lock(_nucleo->m_ultimo);
  return _nucleo->ultimo;
}

std::int64_t Passthrough::errores() const {
  return _nucleo->errores.load(std::memory_order_relaxed);
}

std::optional<std::string> Passthrough::ultimo_error() const {
  Cerrojo lock(_nucleo->m_error);
  return _nucleo->ultimo_error;
}

DualSenseReader& Passthrough::reader() { return _nucleo->reader; }
VirtualPad& Passthrough::pad() { return _nucleo->pad; }

PreferenciasEfectos preferencias_de(const EngineConfig& c) {
  return {c.vibracion / 100.0, c.luz_duenio == "juego" && !c.luz_rapid_fire};
}

std::uint8_t escalar_motor(std::uint8_t nivel, double escala) {
  if (!(escala > 0.0)) return 0;  // NaN included
  escala = std::min(escala, 1.0);
  return static_cast<std::uint8_t>(std::nearbyint(static_cast<double>(nivel) * escala));
}

std::string texto_efectos(const EstadoEfectos& e, const PreferenciasEfectos& preferencias) {
  const auto por_ciento = [](std::uint8_t nivel) {
    return std::to_string(static_cast<int>(std::nearbyint(nivel * 100.0 / 255.0)));
  };
  std::string t = "vibración: fuerte " + por_ciento(e.motor_fuerte) + " %, débil " + por_ciento(e.motor_debil) + " %";
  if (preferencias.luz_del_juego) {
    t += "; barra de luz: la del juego (" + std::to_string(e.luz.r) + ", " + std::to_string(e.luz.g) + ", " +
         std::to_string(e.luz.b) + ")";
  }
  return t;
}

std::string resumen_parada(const Passthrough& cadena) {
  const Json s = cadena.stats();
  const auto enviados = s["enviados"].get<std::int64_t>();
  const auto retrasos = s["retrasos"].get<std::int64_t>();
  std::string t;
  if (cadena.errores() > 0) {
    t = "con fallos (" + std::to_string(cadena.errores()) + " pasadas fallaron; la ultima: " +
        texto_visible(cadena.ultimo_error().value_or("")) + ")";
  } else if (s["pad_perdido"].get<bool>()) {
    t = "con el mando perdido";
  } else if (retrasos * 2 > enviados) {
    // A late pass now and then is the scheduler's jitter, which the schedule absorbs; when most
    // are late the chain is not keeping its rate at all, and the player should hear it.
    t = "con retrasos: " + std::to_string(retrasos) + " de " + std::to_string(enviados) + " pasadas";
  } else {
    t = "sin fallos";
  }
  return t + "; enviados " + std::to_string(enviados) + ", retrasos " + std::to_string(retrasos) +
         ", leidos " + std::to_string(s["leidos"].get<std::int64_t>());
}

}  // namespace quorrel
