#include "cadena/passthrough.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>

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

// Loss and recovery as the reader thread reports them. The reader's callbacks own this (and
// not the passthrough), so a reader thread left running never reaches freed memory.
struct Senales {
  std::atomic<bool> perdido{false};
  Passthrough::AlAviso on_lost;
  Passthrough::AlAviso on_found;
};

// One run of the loop thread with its own stop event, so that a thread left running by a bounded
// stop never sees the event of a later run cleared.
struct Corrida : plataforma::EventoParada {
  using EventoParada::m;
  bool salio = false;                 // the loop has returned
  bool desenchufar_al_salir = false;  // the stop gave up waiting: the loop unplugs on its way out
};

DualSenseReader::Opciones opciones_lector(const std::shared_ptr<Senales>& s,
                                          std::shared_ptr<plataforma::Hid> hid, double reintento_s,
                                          DualSenseReader::AlReporte on_reporte) {
  DualSenseReader::Opciones o;
  o.on_reporte = std::move(on_reporte);
  o.on_lost = [s] {
    s->perdido.store(true);
    if (s->on_lost) s->on_lost();
  };
  o.on_found = [s] {
    s->perdido.store(false);
    if (s->on_found) s->on_found();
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
        reader(opciones_lector(s, std::move(o.hid), o.reintento_s, std::move(o.on_reporte))),
        pad(std::move(o.bus)),
        temporizador(std::move(o.temporizador)),
        baja_latencia(o.baja_latencia) {}

  const int hz;
  const Reloj::duration periodo;
  const Transform transform;
  const AlError on_error;
  const std::shared_ptr<Senales> senales;

  DualSenseReader reader;
  VirtualPad pad;  // the loop's while it runs; the owner's before start and after stop
  const std::shared_ptr<plataforma::Temporizador> temporizador;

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
  void fallo(const std::string& texto, bool& en_fallo, std::string& anterior) {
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

  void pasada(Corrida& c, Reloj::time_point& plazo) {
    if (senales->perdido.load()) {
      publicar(std::nullopt);
      if (pad.connected()) pad.disconnect();
      // The reader's first report after it reopens the controller ends the wait: the game gets
      // its pad back at once, not up to a pause later.
      reader.esperar_reporte(Segundos(PAUSA).count());
      plazo = Reloj::now();
      return;
    }
    if (!pad.connected()) pad.connect();
    PadState estado = reader.state();
    if (transform) {
      if (auto r = transform(estado)) estado = *r;
    }
    pad.apply(estado);
    publicar(estado);
    enviados.fetch_add(1, std::memory_order_relaxed);

    plazo += periodo;
    const auto espera = plazo - Reloj::now();
    if (espera > Reloj::duration::zero()) {
      if (baja_latencia.load()) {
        if (reader.esperar_reporte(Segundos(espera).count())) plazo = Reloj::now();
      } else {
        c.esperar(espera);
      }
    } else {
      retrasos.fetch_add(1, std::memory_order_relaxed);
      plazo = Reloj::now();
    }
  }

  void bucle(Corrida& c) {
    auto plazo = Reloj::now();
    bool en_fallo = false;
    std::string anterior;
    while (!c.pedida()) {
      try {
        pasada(c, plazo);
        en_fallo = false;
      } catch (const std::exception& e) {
        fallo(e.what(), en_fallo, anterior);
        c.esperar(PAUSA);
        plazo = Reloj::now();
      } catch (...) {
        fallo("error desconocido en el bucle del mando", en_fallo, anterior);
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
    publicar(std::nullopt);
    try {
      pad.disconnect();
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(c.m);
    c.salio = true;
  }

  void devolver_timer_y_prioridad() {
    if (timer_fino.exchange(false)) soltar_timer_fino();
    if (prioridad_alta.exchange(false)) restaurar_prioridad(temporizador.get());
  }
};

Passthrough::Passthrough(Opciones o) {
  if (o.hz <= 0) throw std::invalid_argument("hz tiene que ser positivo");
  if (!o.hid || !o.bus) throw std::invalid_argument("la cadena necesita un backend HID y un bus");
  auto senales = std::make_shared<Senales>();
  senales->on_lost = std::move(o.on_lost);
  senales->on_found = std::move(o.on_found);
  _nucleo = std::make_shared<Nucleo>(std::move(o), std::move(senales));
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
  if (n.suelta_viva()) {
    throw std::runtime_error("el bucle anterior del mando sigue en marcha; prueba otra vez en un momento");
  }
  n.suelta.reset();
  // Cleared before the reader starts: a loss reported between its start and the loop's start
  // must not be forgotten.
  n.senales->perdido.store(false);
  n.timer_fino.store(pedir_timer_fino(n.temporizador));
  n.prioridad_alta.store(n.baja_latencia.load() && subir_prioridad(n.temporizador.get()));
  try {
    n.reader.start();
    n.pad.connect();
    auto corrida = std::make_shared<Corrida>();
    n.hilo.lanzar("passthrough", [nucleo = _nucleo, corrida] { nucleo->bucle(*corrida); });
    n.corrida = std::move(corrida);
  } catch (...) {
    try {
      n.reader.close();
    } catch (...) {
    }
    if (n.pad.connected()) {
      try {
        n.pad.disconnect();
      } catch (...) {
      }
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
  if (pad_libre && n.pad.connected()) {
    n.publicar(std::nullopt);
    try {
      n.pad.disconnect();
    } catch (...) {
      if (!fallo) fallo = std::current_exception();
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
  j["prioridad_alta"] = n.prioridad_alta.load();
  return j;
}

void Passthrough::set_baja_latencia(bool on) {
  Nucleo& n = *_nucleo;
  Cerrojo lock(n.m_duenio);
  n.baja_latencia.store(on);
  if (!n.corrida) return;  // start takes the priority when it is due
  if (on && !n.prioridad_alta.load()) {
    n.prioridad_alta.store(subir_prioridad(n.temporizador.get()));
  } else if (!on && n.prioridad_alta.exchange(false)) {
    restaurar_prioridad(n.temporizador.get());
  }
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
