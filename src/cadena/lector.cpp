#include "cadena/lector.hpp"

#include "comun/cerrojos.hpp"
#include "comun/diagnostico.hpp"
#include "comun/numeros.hpp"
#include "plataforma/hilo_acotado.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <thread>

namespace quorrel {

namespace {

using Reloj = std::chrono::steady_clock;

constexpr const char* MSG_VIRTUAL =
    "no hay ningun mando fisico conectado, pero si hay un mando virtual publicado: probablemente "
    "quedo una sesion colgada. Cierrala (o reinicia) y comprueba el cable del mando.";
constexpr const char* MSG_NINGUNO = "no hay ningun mando Sony conectado";

std::string hex4(std::uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(v));
  return buf;
}

std::uint8_t componente(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(std::trunc(std::clamp(v, 0.0, 255.0)));
}

// Posting allocates; a reader thread short of memory drops the message rather than stop.
void informar_fallo(const char* cual, const char* detalle) noexcept {
  try {
    std::string texto = std::string("dualsense: ") + cual + " fallo";
    if (detalle) texto += std::string(": ") + detalle;
    quorrel::publicar(Nivel::error, std::move(texto));
  } catch (...) {
  }
}

template <class F, class... A>
void llamar(const F& f, const char* cual, A&&... args) noexcept {
  if (!f) return;
  // A failing callback must not take the reader thread down with it.
  try {
    f(std::forward<A>(args)...);
  } catch (const std::exception& e) {
    informar_fallo(cual, e.what());
  } catch (...) {
    informar_fallo(cual, nullptr);
  }
}

std::chrono::nanoseconds duracion(double s) {
  if (!(s > 0.0)) return std::chrono::nanoseconds(0);
  s = std::min(s, 1e9);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// One run of the reader thread has its own stop event.
using Corrida = plataforma::EventoParada;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Module functions

PadState parse_report(std::span<const std::uint8_t> datos, Disposicion disposicion) {
  PadState s;
  const Rechazo rechazo = familia(disposicion).analizar(datos, s);
  switch (rechazo) {
    case Rechazo::ninguno:
      return s;
    case Rechazo::corto:
      throw ReporteInvalido("reporte demasiado corto: " + std::to_string(datos.size()) + " bytes");
    case Rechazo::id: {
      char id[8];
      std::snprintf(id, sizeof id, "0x%02x", static_cast<unsigned>(datos[0]));
      throw ReporteInvalido(std::string("report ID inesperado: ") + id + " (se esperaba 0x01)");
    }
    case Rechazo::crc:
    case Rechazo::reducido:
      throw ReporteInvalido(std::string(texto_rechazo(rechazo)));
  }
  return s;
}

std::vector<plataforma::InfoHid> buscar_mandos(plataforma::Hid& hid) {
  std::vector<plataforma::InfoHid> lista;
  for (auto& d : hid.enumerar()) {
    if (es_mando_fisico(d.vendor_id, d.product_id)) lista.push_back(std::move(d));
  }
  std::stable_sort(lista.begin(), lista.end(), [](const auto& a, const auto& b) {
    return prioridad_de(a.product_id) < prioridad_de(b.product_id);
  });
  return lista;
}

std::vector<plataforma::InfoHid> mandos_virtuales(plataforma::Hid& hid) {
  std::vector<plataforma::InfoHid> lista;
  for (auto& d : hid.enumerar()) {
    if (es_mando_virtual(d.vendor_id, d.product_id)) lista.push_back(std::move(d));
  }
  return lista;
}

bool lector_interno::_cambio_relevante(const std::optional<PadState>& antes, const PadState& ahora,
                                       double umbral) {
  if (!antes) return true;
  if (antes->buttons != ahora.buttons) return true;
  const double pares[][2] = {
      {antes->lx, ahora.lx}, {antes->ly, ahora.ly}, {antes->rx, ahora.rx},
      {antes->ry, ahora.ry}, {antes->l2, ahora.l2}, {antes->r2, ahora.r2},
  };
  for (const auto& p : pares) {
    if (std::abs(p[0] - p[1]) > umbral) return true;
  }
  return false;
}

std::string nombre_producto(std::uint16_t product_id) {
  if (const ProductoSony* p = producto_sony(product_id)) return std::string(p->nombre);
  return "mando Sony " + hex4(product_id);
}

Json EstadisticasLector::a_json() const { return Json{{"reportes", reportes}, {"errores", errores}}; }

// ---------------------------------------------------------------------------------------------
// The reader

struct DualSenseReader::Nucleo {
  // Fixed at construction.
  AlEstado on_state;
  AlReporte on_reporte;
  AlAviso on_lost;
  AlAviso on_found;
  int timeout_ms = 200;
  double reintento_s = REINTENTO_S;
  std::shared_ptr<plataforma::Hid> hid;

  // The device handle. The owner uses it before start and after stop, the reader thread in
  // between; the mutex makes the hand-over safe even when a stop gave up waiting.
  Mutex m_disp;
  std::unique_ptr<plataforma::DispositivoHid> disp QUORREL_GUARDED_BY(m_disp);

  // The published values: held only to copy.
  mutable Mutex m;
  PadState estado QUORREL_GUARDED_BY(m);
  std::optional<plataforma::InfoHid> info QUORREL_GUARDED_BY(m);
  std::optional<ColorLuz> pedida QUORREL_GUARDED_BY(m);
  std::optional<ColorLuz> aplicada QUORREL_GUARDED_BY(m);
  // The opened model's report layout; read by the reader thread on every report.
  std::atomic<Disposicion> disposicion{Disposicion::dualsense};

  std::atomic<std::int64_t> reportes{0};
  std::atomic<std::int64_t> errores{0};
  std::atomic<std::int64_t> fallos_luz{0};

  // The new-report event.
  Mutex m_ev;
  std::condition_variable cv_ev;
  bool nuevo QUORREL_GUARDED_BY(m_ev) = false;

  // Owner side: the running thread and its stop event.
  Mutex m_duenio;
  plataforma::HiloAcotado hilo QUORREL_GUARDED_BY(m_duenio);
  std::shared_ptr<Corrida> corrida QUORREL_GUARDED_BY(m_duenio);

  // Discovery and open. `corrida` is the calling reader run, or nullptr for the owner; a run
  // that has been told to stop does not install a new handle.
  plataforma::InfoHid abrir(Corrida* corrida_llamante) {
    auto lista = buscar_mandos(*hid);
    if (lista.empty()) {
      if (!mandos_virtuales(*hid).empty()) throw PadNoEncontrado(MSG_VIRTUAL);
      throw PadNoEncontrado(MSG_NINGUNO);
    }
    const plataforma::InfoHid& elegido = lista.front();
    std::unique_ptr<plataforma::DispositivoHid> nuevo_disp;
    try {
      nuevo_disp = hid->abrir(elegido.path);
    } catch (const std::exception& e) {
      throw PadNoEncontrado("no se pudo abrir el mando " + hex4(elegido.product_id) + ": " + e.what() +
                            ". Puede que Steam u otro programa lo tenga cogido.");
    }
    if (!nuevo_disp) {
      throw PadNoEncontrado("no se pudo abrir el mando " + hex4(elegido.product_id) +
                            ": error desconocido. Puede que Steam u otro programa lo tenga cogido.");
    }
    {
      Cerrojo ld(m_disp);
      if (corrida_llamante && corrida_llamante->pedida()) {
        nuevo_disp->cerrar();
        throw PadNoEncontrado(MSG_NINGUNO);
      }
      if (disp) disp->cerrar();
      disp = std::move(nuevo_disp);
      Cerrojo l(m);
      info = elegido;
      aplicada.reset();
      disposicion.store(disposicion_de(elegido.product_id), std::memory_order_relaxed);
    }
    return elegido;
  }

  void cerrar_disp() {
    Cerrojo ld(m_disp);
    if (disp) {
      disp->cerrar();
      disp.reset();
    }
    Cerrojo l(m);
    info.reset();
  }

  void publicar(const PadState& s) {
    {
      Cerrojo l(m);
      estado = s;
    }
    {
      Cerrojo le(m_ev);
      nuevo = true;
    }
    cv_ev.notify_all();
  }

  void mandar_luz() {
    ColorLuz color;
    {
      Cerrojo l(m);
      if (!pedida || pedida == aplicada) return;
      color = *pedida;
    }
    const auto rep = familia(disposicion.load(std::memory_order_relaxed)).reporte_luz(color);
    bool ok = false;
    {
      Cerrojo ld(m_disp);
      ok = disp && disp->escribir(rep);
    }
    if (!ok) {
      fallos_luz.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    Cerrojo l(m);
    aplicada = color;
  }

  // A controller that sends only reports that do not parse is lost as a silent one is, but its
  // handle is kept: the first report that parses brings it back. Said once per loss, with what
  // was received, since the reader cannot tell more.
  void perder_por_ilegibles(std::size_t bytes, std::optional<std::uint8_t> id) {
    std::string quien = "el mando";
    {
      Cerrojo l(m);
      estado = PadState{};
      if (info) {
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(info->vendor_id),
                      static_cast<unsigned>(info->product_id));
        quien += " " + nombre_producto(info->product_id) + " (" + ids + ")";
      }
    }
    char id_texto[24] = "sin report ID";
    if (id) std::snprintf(id_texto, sizeof id_texto, "report ID 0x%02x", static_cast<unsigned>(*id));
    try {
      quorrel::aviso(quien + " manda reportes que no se pueden leer (" + std::to_string(bytes) +
                     " bytes, " + id_texto + ") y ninguno válido desde hace más de " +
                     texto_corto(SILENCIO_MAX_S) +
                     " s: se trata como perdido hasta que llegue un reporte válido");
    } catch (...) {
      // short of memory: the loss itself still happens
    }
    llamar(on_lost, "on_lost");
  }

  // After a loss: neutral state, on_lost (unless the loss was already told), forget the device,
  // retry until found or stopped.
  bool reconectar(Corrida& c, bool ya_perdido = false) {
    if (!ya_perdido) {
      {
        Cerrojo l(m);
        estado = PadState{};
      }
      llamar(on_lost, "on_lost");
    }
    if (c.pedida()) return false;
    cerrar_disp();
    {
      Cerrojo l(m);
      aplicada.reset();
    }
    const auto espera = duracion(reintento_s);
    for (;;) {
      if (c.esperar(espera)) return false;
      try {
        abrir(&c);
      } catch (const std::exception&) {
        continue;  // not back yet (or busy): try again after the next wait
      }
      llamar(on_found, "on_found");
      return true;
    }
  }

  // The silence that counts as a loss is time without a report that parses: reports that do not
  // parse are no better than none. Only a controller that sends nothing at all is closed and
  // reopened; one that sends unreadable reports keeps its handle (reopening would not change
  // what it sends) and is back at its first valid report.
  void bucle(Corrida& c) {
    std::array<std::uint8_t, USB_REPORT_LEN> buf{};
    const auto silencio_max = duracion(SILENCIO_MAX_S);
    auto ultimo_dato = Reloj::now();
    auto ultimo_valido = ultimo_dato;
    bool ilegible = false;  // lost for unreadable reports, handle kept
    std::optional<PadState> ultimo;
    while (!c.pedida()) {
      plataforma::Lectura lectura{plataforma::EstadoLectura::error_dispositivo, 0};
      {
        Cerrojo ld(m_disp);
        if (disp) lectura = disp->leer(buf, timeout_ms);
      }
      bool perdido = lectura.estado == plataforma::EstadoLectura::error_dispositivo;
      if (lectura.estado == plataforma::EstadoLectura::plazo_vencido) {
        if (Reloj::now() - ultimo_dato <= silencio_max) continue;
        perdido = true;
      }
      if (perdido) {
        if (c.pedida() || !reconectar(c, ilegible)) break;
        ultimo_dato = ultimo_valido = Reloj::now();
        ilegible = false;
        ultimo.reset();
        continue;
      }
      ultimo_dato = Reloj::now();
      PadState s;
      const FamiliaMando& f = familia(disposicion.load(std::memory_order_relaxed));
      const std::size_t n = std::min(lectura.bytes, buf.size());
      if (f.analizar(std::span<const std::uint8_t>(buf.data(), n), s) != Rechazo::ninguno) {
        errores.fetch_add(1, std::memory_order_relaxed);
        if (!ilegible && ultimo_dato - ultimo_valido > silencio_max) {
          ilegible = true;
          perder_por_ilegibles(n, n > 0 ? std::optional<std::uint8_t>(buf[0]) : std::nullopt);
        }
        continue;
      }
      ultimo_valido = ultimo_dato;
      if (ilegible) {
        ilegible = false;
        ultimo.reset();
        llamar(on_found, "on_found");
      }
      reportes.fetch_add(1, std::memory_order_relaxed);
      llamar(on_reporte, "on_reporte", std::span<const std::uint8_t>(buf.data(), n), s);
      publicar(s);
      mandar_luz();
      if (on_state && lector_interno::_cambio_relevante(ultimo, s)) {
        ultimo = s;
        llamar(on_state, "on_state", s);
      } else if (!ultimo) {
        ultimo = s;
      }
    }
  }
};

DualSenseReader::DualSenseReader(Opciones o) : _nucleo(std::make_shared<Nucleo>()) {
  if (!o.hid) throw std::invalid_argument("el lector del mando necesita un backend HID");
  _nucleo->on_state = std::move(o.on_state);
  _nucleo->on_reporte = std::move(o.on_reporte);
  _nucleo->on_lost = std::move(o.on_lost);
  _nucleo->on_found = std::move(o.on_found);
  _nucleo->timeout_ms = o.timeout_ms;
  _nucleo->reintento_s = o.reintento_s;
  _nucleo->hid = std::move(o.hid);
}

DualSenseReader::DualSenseReader(AlEstado on_state, AlAviso on_lost, AlAviso on_found, int timeout_ms,
                                 std::shared_ptr<plataforma::Hid> hid)
    : DualSenseReader(Opciones{std::move(on_state), std::move(on_lost), std::move(on_found), timeout_ms,
                               std::move(hid)}) {}

DualSenseReader::~DualSenseReader() {
  try {
    close();
  } catch (...) {
    // A destructor has nobody to tell; close() itself does not fail on a gone device.
  }
}

plataforma::InfoHid DualSenseReader::open() { return _nucleo->abrir(nullptr); }

void DualSenseReader::start() {
  Nucleo& n = *_nucleo;
  Cerrojo lock(n.m_duenio);
  if (n.corrida && n.hilo.vivo()) return;  // alive: it owns the device, nothing to do
  n.hilo.esperar();  // a run that ended by itself: join it
  n.corrida.reset();
  bool sin_disp;
  {
    Cerrojo ld(n.m_disp);
    sin_disp = !n.disp;
  }
  if (sin_disp) n.abrir(nullptr);
  auto corrida = std::make_shared<Corrida>();
  n.hilo.lanzar("dualsense", [nucleo = _nucleo, corrida] { nucleo->bucle(*corrida); });
  n.corrida = std::move(corrida);
}

void DualSenseReader::stop(double timeout_s) {
  Nucleo& n = *_nucleo;
  Cerrojo lock(n.m_duenio);
  if (!n.corrida) return;
  n.corrida->pedir();
  n.corrida.reset();
  // A thread that outlives the wait owns what it touches and ends at its next check of the stop
  // event; from a callback on the reader thread itself there is nothing to wait for.
  n.hilo.esperar(std::chrono::duration<double>(timeout_s));
}

void DualSenseReader::close() {
  stop();
  _nucleo->cerrar_disp();
}

PadState DualSenseReader::state() const {
  Cerrojo l(_nucleo->m);
  return _nucleo->estado;
}

std::optional<plataforma::InfoHid> DualSenseReader::info() const {
  Cerrojo l(_nucleo->m);
  return _nucleo->info;
}

std::string DualSenseReader::nombre() const {
  std::optional<std::uint16_t> pid;
  {
    Cerrojo l(_nucleo->m);
    if (_nucleo->info) pid = _nucleo->info->product_id;
  }
  return pid ? nombre_producto(*pid) : "sin mando";
}

EstadisticasLector DualSenseReader::stats() const {
  return {_nucleo->reportes.load(std::memory_order_relaxed), _nucleo->errores.load(std::memory_order_relaxed)};
}

bool DualSenseReader::esperar_reporte(double timeout_s) {
  Nucleo& n = *_nucleo;
  CerrojoUnico le(n.m_ev);
  bool llego = n.cv_ev.wait_for(le.nativo(), duracion(timeout_s),
                                [&]() QUORREL_REQUIRES(n.m_ev) { return n.nuevo; });
  n.nuevo = false;
  return llego;
}

void DualSenseReader::pedir_luz(double r, double g, double b) {
  ColorLuz c{componente(r), componente(g), componente(b)};
  Cerrojo l(_nucleo->m);
  _nucleo->pedida = c;
}

std::optional<ColorLuz> DualSenseReader::luz() const {
  Cerrojo l(_nucleo->m);
  return _nucleo->aplicada;
}

std::int64_t DualSenseReader::luz_fallos() const { return _nucleo->fallos_luz.load(std::memory_order_relaxed); }

}  // namespace quorrel
