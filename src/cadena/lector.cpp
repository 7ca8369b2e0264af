#include "cadena/lector.hpp"

#include "plataforma/hilo_acotado.hpp"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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

enum class Rechazo { ninguno, corto, id };

// The byte map, without throwing: the reader drops bad reports at full rate without exceptions.
// Byte positions of one layout: the hat with the face buttons, the shoulder row, the system
// buttons, the two trigger travels and the counter (with the bits it is shifted by).
struct Posiciones {
  std::size_t cara, hombros, sistema, l2, r2, contador;
  unsigned desplazamiento_contador;
};
constexpr Posiciones POS_DUALSENSE{8, 9, 10, 5, 6, 7, 0};
// The DualShock 4 keeps PS and the touchpad click in the low bits of its counter byte.
constexpr Posiciones POS_DUALSHOCK4{5, 6, 7, 8, 9, 7, 2};
constexpr std::uint8_t MASCARA_SISTEMA_DS4 = 0x03;

Rechazo analizar(std::span<const std::uint8_t> d, PadState& s,
                 Disposicion disposicion = Disposicion::dualsense) {
  if (d.size() < REPORTE_MINIMO) return Rechazo::corto;
  if (d[0] != USB_REPORT_ID) return Rechazo::id;
  const bool ds4 = disposicion == Disposicion::dualshock4;
  const Posiciones& p = ds4 ? POS_DUALSHOCK4 : POS_DUALSENSE;
  std::uint32_t bits = 0;
  auto tomar = [&bits](std::uint8_t byte, const auto& tabla) {
    for (const BitBoton& b : tabla) {
      if ((byte >> b.bit) & 1u) bits |= 1u << static_cast<unsigned>(b.boton);
    }
  };
  tomar(d[p.cara], BOTONES_BYTE_8);
  tomar(d[p.hombros], BOTONES_BYTE_9);
  tomar(ds4 ? static_cast<std::uint8_t>(d[p.sistema] & MASCARA_SISTEMA_DS4) : d[p.sistema],
        BOTONES_BYTE_10);
  unsigned hat = d[p.cara] & 0x0Fu;
  if (hat < CRUCETA.size()) bits |= CRUCETA[hat].bits();
  s.lx = (static_cast<double>(d[1]) - 128.0) / 127.0;
  s.ly = -(static_cast<double>(d[2]) - 128.0) / 127.0;
  s.rx = (static_cast<double>(d[3]) - 128.0) / 127.0;
  s.ry = -(static_cast<double>(d[4]) - 128.0) / 127.0;
  s.l2 = static_cast<double>(d[p.l2]) / 255.0;
  s.r2 = static_cast<double>(d[p.r2]) / 255.0;
  s.seq = d[p.contador] >> p.desplazamiento_contador;
  s.buttons = Botones(bits);
  return Rechazo::ninguno;
}

std::uint8_t componente(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(std::trunc(std::clamp(v, 0.0, 255.0)));
}

template <class F, class... A>
void llamar(const F& f, const char* cual, A&&... args) noexcept {
  if (!f) return;
  // A failing callback must not take the reader thread down with it.
  try {
    f(std::forward<A>(args)...);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dualsense: %s fallo: %s\n", cual, e.what());
  } catch (...) {
    std::fprintf(stderr, "dualsense: %s fallo\n", cual);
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

Disposicion disposicion_de(std::uint16_t product_id) {
  return product_id == PID_DUALSHOCK4 ? Disposicion::dualshock4 : Disposicion::dualsense;
}

PadState parse_report(std::span<const std::uint8_t> datos, Disposicion disposicion) {
  PadState s;
  switch (analizar(datos, s, disposicion)) {
    case Rechazo::ninguno:
      return s;
    case Rechazo::corto:
      throw ReporteInvalido("reporte demasiado corto: " + std::to_string(datos.size()) + " bytes");
    case Rechazo::id: {
      char id[8];
      std::snprintf(id, sizeof id, "0x%02x", static_cast<unsigned>(datos[0]));
      throw ReporteInvalido(std::string("report ID inesperado: ") + id + " (se esperaba 0x01)");
    }
  }
  return s;
}

std::vector<plataforma::InfoHid> buscar_mandos(plataforma::Hid& hid) {
  std::vector<plataforma::InfoHid> lista;
  for (auto& d : hid.enumerar()) {
    if (d.vendor_id == SONY_VID && d.product_id != PID_VIRTUAL_VIGEM) lista.push_back(std::move(d));
  }
  auto prioridad = [](const plataforma::InfoHid& d) {
    return d.product_id == PID_EDGE ? 0 : d.product_id == PID_DUALSENSE ? 1 : 2;
  };
  std::stable_sort(lista.begin(), lista.end(),
                   [&](const auto& a, const auto& b) { return prioridad(a) < prioridad(b); });
  return lista;
}

std::vector<plataforma::InfoHid> buscar_mandos() { return buscar_mandos(*plataforma::hid_activo()); }

std::vector<plataforma::InfoHid> mandos_virtuales(plataforma::Hid& hid) {
  std::vector<plataforma::InfoHid> lista;
  for (auto& d : hid.enumerar()) {
    if (d.vendor_id == SONY_VID && d.product_id == PID_VIRTUAL_VIGEM) lista.push_back(std::move(d));
  }
  return lista;
}

std::vector<plataforma::InfoHid> mandos_virtuales() { return mandos_virtuales(*plataforma::hid_activo()); }

bool _cambio_relevante(const std::optional<PadState>& antes, const PadState& ahora, double umbral) {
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
  auto it = PRODUCTOS.find(product_id);
  if (it != PRODUCTOS.end()) return std::string(it->second);
  return "mando Sony " + hex4(product_id);
}

Json EstadisticasLector::a_json() const { return Json{{"reportes", reportes}, {"errores", errores}}; }

// ---------------------------------------------------------------------------------------------
// The reader

struct DualSenseReader::Nucleo {
  // Fixed at construction.
  AlEstado on_state;
  AlAviso on_lost;
  AlAviso on_found;
  int timeout_ms = 200;
  std::shared_ptr<plataforma::Hid> hid;

  // The device handle. The owner uses it before start and after stop, the reader thread in
  // between; the mutex makes the hand-over safe even when a stop gave up waiting.
  std::mutex m_disp;
  std::unique_ptr<plataforma::DispositivoHid> disp;

  // The published values: held only to copy.
  mutable std::mutex m;
  PadState estado;
  std::optional<plataforma::InfoHid> info;
  std::optional<ColorLuz> pedida;
  std::optional<ColorLuz> aplicada;
  // The opened model's report layout; read by the reader thread on every report.
  std::atomic<Disposicion> disposicion{Disposicion::dualsense};

  std::atomic<std::int64_t> reportes{0};
  std::atomic<std::int64_t> errores{0};
  std::atomic<std::int64_t> fallos_luz{0};

  // The new-report event.
  std::mutex m_ev;
  std::condition_variable cv_ev;
  bool nuevo = false;

  // Owner side: the running thread and its stop event.
  std::mutex m_duenio;
  plataforma::HiloAcotado hilo;
  std::shared_ptr<Corrida> corrida;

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
      std::lock_guard ld(m_disp);
      if (corrida_llamante && corrida_llamante->pedida()) {
        nuevo_disp->cerrar();
        throw PadNoEncontrado(MSG_NINGUNO);
      }
      if (disp) disp->cerrar();
      disp = std::move(nuevo_disp);
      std::lock_guard l(m);
      info = elegido;
      aplicada.reset();
      disposicion.store(disposicion_de(elegido.product_id), std::memory_order_relaxed);
    }
    return elegido;
  }

  void cerrar_disp() {
    std::lock_guard ld(m_disp);
    if (disp) {
      disp->cerrar();
      disp.reset();
    }
    std::lock_guard l(m);
    info.reset();
  }

  void publicar(const PadState& s) {
    {
      std::lock_guard l(m);
      estado = s;
    }
    {
      std::lock_guard le(m_ev);
      nuevo = true;
    }
    cv_ev.notify_all();
  }

  void _mandar_luz() {
    ColorLuz color;
    {
      std::lock_guard l(m);
      if (!pedida || pedida == aplicada) return;
      color = *pedida;
    }
    std::array<std::uint8_t, LUZ_REPORT_LEN> rep{};
    rep[0] = LUZ_REPORT_ID;
    rep[dualsense_interno::LUZ_OFFSET_FLAG1] = dualsense_interno::LUZ_FLAG1_BARRA;
    rep[dualsense_interno::LUZ_OFFSET_ROJO] = color.r;
    rep[dualsense_interno::LUZ_OFFSET_ROJO + 1] = color.g;
    rep[dualsense_interno::LUZ_OFFSET_ROJO + 2] = color.b;
    bool ok = false;
    {
      std::lock_guard ld(m_disp);
      ok = disp && disp->escribir(rep);
    }
    if (!ok) {
      fallos_luz.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    std::lock_guard l(m);
    aplicada = color;
  }

  // After a loss: neutral state, on_lost, forget the device, retry until found or stopped.
  bool _reconectar(Corrida& c) {
    {
      std::lock_guard l(m);
      estado = PadState{};
    }
    llamar(on_lost, "on_lost");
    if (c.pedida()) return false;
    cerrar_disp();
    {
      std::lock_guard l(m);
      aplicada.reset();
    }
    const auto espera = duracion(REINTENTO_S);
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

  void _bucle(Corrida& c) {
    std::array<std::uint8_t, USB_REPORT_LEN> buf{};
    const auto silencio_max = duracion(SILENCIO_MAX_S);
    auto silencio = Reloj::now();
    std::optional<PadState> ultimo;
    while (!c.pedida()) {
      plataforma::Lectura lectura{plataforma::EstadoLectura::error_dispositivo, 0};
      {
        std::lock_guard ld(m_disp);
        if (disp) lectura = disp->leer(buf, timeout_ms);
      }
      bool perdido = lectura.estado == plataforma::EstadoLectura::error_dispositivo;
      if (lectura.estado == plataforma::EstadoLectura::plazo_vencido) {
        if (Reloj::now() - silencio <= silencio_max) continue;
        perdido = true;
      }
      if (perdido) {
        if (c.pedida() || !_reconectar(c)) break;
        silencio = Reloj::now();
        ultimo.reset();
        continue;
      }
      silencio = Reloj::now();
      PadState s;
      if (analizar(std::span<const std::uint8_t>(buf.data(), std::min(lectura.bytes, buf.size())), s,
                   disposicion.load(std::memory_order_relaxed)) != Rechazo::ninguno) {
        errores.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      reportes.fetch_add(1, std::memory_order_relaxed);
      publicar(s);
      _mandar_luz();
      if (on_state && _cambio_relevante(ultimo, s)) {
        ultimo = s;
        llamar(on_state, "on_state", s);
      } else if (!ultimo) {
        ultimo = s;
      }
    }
  }
};

DualSenseReader::DualSenseReader(Opciones o) : _nucleo(std::make_shared<Nucleo>()) {
  _nucleo->on_state = std::move(o.on_state);
  _nucleo->on_lost = std::move(o.on_lost);
  _nucleo->on_found = std::move(o.on_found);
  _nucleo->timeout_ms = o.timeout_ms;
  _nucleo->hid = o.hid ? std::move(o.hid) : plataforma::hid_activo();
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
  std::lock_guard lock(n.m_duenio);
  if (n.corrida && n.hilo.vivo()) return;  // alive: it owns the device, nothing to do
  n.hilo.esperar();  // a run that ended by itself: join it
  n.corrida.reset();
  bool sin_disp;
  {
    std::lock_guard ld(n.m_disp);
    sin_disp = !n.disp;
  }
  if (sin_disp) n.abrir(nullptr);
  auto corrida = std::make_shared<Corrida>();
  n.hilo.lanzar("dualsense", [nucleo = _nucleo, corrida] { nucleo->_bucle(*corrida); });
  n.corrida = std::move(corrida);
}

void DualSenseReader::stop(double timeout_s) {
  Nucleo& n = *_nucleo;
  std::lock_guard lock(n.m_duenio);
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
  std::lock_guard l(_nucleo->m);
  return _nucleo->estado;
}

std::optional<plataforma::InfoHid> DualSenseReader::info() const {
  std::lock_guard l(_nucleo->m);
  return _nucleo->info;
}

std::string DualSenseReader::nombre() const {
  std::optional<std::uint16_t> pid;
  {
    std::lock_guard l(_nucleo->m);
    if (_nucleo->info) pid = _nucleo->info->product_id;
  }
  return pid ? nombre_producto(*pid) : "sin mando";
}

EstadisticasLector DualSenseReader::stats() const {
  return {_nucleo->reportes.load(std::memory_order_relaxed), _nucleo->errores.load(std::memory_order_relaxed)};
}

bool DualSenseReader::esperar_reporte(double timeout_s) {
  Nucleo& n = *_nucleo;
  std::unique_lock le(n.m_ev);
  bool llego = n.cv_ev.wait_for(le, duracion(timeout_s), [&] { return n.nuevo; });
  n.nuevo = false;
  return llego;
}

void DualSenseReader::pedir_luz(double r, double g, double b) {
  ColorLuz c{componente(r), componente(g), componente(b)};
  std::lock_guard l(_nucleo->m);
  _nucleo->pedida = c;
}

std::optional<ColorLuz> DualSenseReader::luz() const {
  std::lock_guard l(_nucleo->m);
  return _nucleo->aplicada;
}

std::int64_t DualSenseReader::luz_fallos() const { return _nucleo->fallos_luz.load(std::memory_order_relaxed); }

}  // namespace quorrel
