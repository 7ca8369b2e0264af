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

const char* nombre_bus(plataforma::BusHid b) {
  switch (b) {
    case plataforma::BusHid::usb: return "USB";
    case plataforma::BusHid::bluetooth: return "Bluetooth";
    case plataforma::BusHid::i2c: return "I2C";
    case plataforma::BusHid::spi: return "SPI";
    case plataforma::BusHid::desconocido: break;
  }
  return "bus desconocido";
}

// "DualSense (054c:0ce6, Bluetooth)": how a notice names a controller.
std::string quien_es(const plataforma::InfoHid& info) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", static_cast<unsigned>(info.vendor_id),
                static_cast<unsigned>(info.product_id));
  return nombre_producto(info.product_id) + " (" + ids + ", " + nombre_bus(info.bus) + ")";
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
  AlAbrir on_opened;
  AlEstado al_reporte;
  AlAviso al_plazo;
  double reintento_s = REINTENTO_S;
  std::shared_ptr<plataforma::Hid> hid;
  std::atomic<int> plazo_ms{200};
  AlAviso al_empezar_hilo;
  AlAviso al_acabar_hilo;

  static void avisar(const AlAviso& f) {
    if (!f) return;
    try {
      f();
    } catch (...) {
    }
  }

  // The device handle. The lock is held only to take a copy of it or to replace it: a read
  // blocks on its own copy, so the output thread and the owner never wait for a read. The
  // device closes when its last copy goes, which a run left running past a bounded stop holds
  // at most for one read.
  Mutex m_disp;
  std::shared_ptr<plataforma::DispositivoHid> disp QUORREL_GUARDED_BY(m_disp);
  // What the open of that device found: its family, its transport and what its start-up
  // feature reports told (the calibration the parser reads motion through).
  struct Apertura {
    const FamiliaMando* familia = nullptr;
    Transporte transporte = Transporte::usb;
    DatosMando datos;
  };
  std::shared_ptr<const Apertura> apertura QUORREL_GUARDED_BY(m_disp);
  // One write to the device at a time (output reports from the output thread, the start-up
  // reports, the last write at close), and the count Bluetooth output reports carry.
  Mutex m_escritura;
  std::uint8_t secuencia QUORREL_GUARDED_BY(m_escritura) = 0;

  // The published values: held only to copy.
  mutable Mutex m;
  PadState estado QUORREL_GUARDED_BY(m);
  std::optional<plataforma::InfoHid> info QUORREL_GUARDED_BY(m);
  // The effects asked for (nothing until the first request: an untouched controller is never
  // written to) and those on the open device (none since its open).
  std::optional<EstadoEfectos> pedidos QUORREL_GUARDED_BY(m);
  std::optional<EstadoEfectos> escritos QUORREL_GUARDED_BY(m);
  bool luz_pedida QUORREL_GUARDED_BY(m) = false;
  // Devices opened so far: the output thread, finding none open, waits for the next one.
  std::uint64_t aperturas QUORREL_GUARDED_BY(m) = 0;
  // The output thread waits on this (with `m`) for a change to write or for its run's end.
  std::condition_variable cv_salida;

  std::atomic<std::int64_t> reportes{0};
  std::atomic<std::int64_t> errores{0};
  std::atomic<std::int64_t> fallos_luz{0};

  // The new-report event.
  Mutex m_ev;
  std::condition_variable cv_ev;
  bool nuevo QUORREL_GUARDED_BY(m_ev) = false;

  // Owner side: the running threads and their stop event.
  Mutex m_duenio;
  plataforma::HiloAcotado hilo QUORREL_GUARDED_BY(m_duenio);
  plataforma::HiloAcotado hilo_salida QUORREL_GUARDED_BY(m_duenio);
  std::shared_ptr<Corrida> corrida QUORREL_GUARDED_BY(m_duenio);

  std::shared_ptr<plataforma::DispositivoHid> dispositivo() {
    Cerrojo ld(m_disp);
    return disp;
  }
  std::pair<std::shared_ptr<plataforma::DispositivoHid>, std::shared_ptr<const Apertura>> abierto() {
    Cerrojo ld(m_disp);
    return {disp, apertura};
  }

  // The effects asked for, changed by `cambio`; the output thread is woken when they differ.
  template <class F>
  void pedir(F cambio) {
    {
      Cerrojo l(m);
      EstadoEfectos e = pedidos.value_or(EstadoEfectos{});
      cambio(e);
      if (pedidos == e) return;
      pedidos = e;
    }
    cv_salida.notify_all();
  }

  // The controller's start-up, before the device is shared: the family's feature reports
  // (calibration, firmware; on Bluetooth reading them also switches a DualSense to its full
  // report) and its preparation report. A report that fails leaves the nominal values.
  void arrancar_mando(plataforma::DispositivoHid& d, Apertura& ap, std::uint16_t product_id) {
    const FamiliaMando& f = *ap.familia;
    for (const PeticionCaracteristica& p : f.arranque(ap.transporte)) {
      std::array<std::uint8_t, 256> b{};
      b[0] = p.id;
      const std::size_t n = d.leer_caracteristica(std::span<std::uint8_t>(b.data(), std::min(p.largo, b.size())));
      if (n > 0) f.leer_caracteristica(ap.transporte, product_id, std::span<const std::uint8_t>(b.data(), n), ap.datos);
    }
    Cerrojo le(m_escritura);
    const ReporteSalida prep = f.reporte_preparacion(ap.transporte, secuencia);
    if (prep.largo > 0) {
      ++secuencia;
      d.escribir(prep.datos());
    }
  }

  // Wakes the output thread: something to write, a new device, or the end of its run.
  void avisar_salida() {
    { Cerrojo l(m); }  // a waiter between its check and its wait must not miss this
    cv_salida.notify_all();
  }

  // Discovery and open. `corrida` is the calling reader run, or nullptr for the owner; a run
  // that has been told to stop does not install a new handle.
  plataforma::InfoHid abrir(Corrida* corrida_llamante) {
    auto lista = buscar_mandos(*hid);
    if (lista.empty()) {
      if (!mandos_virtuales(*hid).empty()) throw PadNoEncontrado(MSG_VIRTUAL);
      throw PadNoEncontrado(MSG_NINGUNO);
    }
    const plataforma::InfoHid& elegido = lista.front();
    std::shared_ptr<plataforma::DispositivoHid> nuevo_disp;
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
    auto ap = std::make_shared<Apertura>();
    ap->familia = &familia(disposicion_de(elegido.product_id));
    ap->transporte = elegido.bus == plataforma::BusHid::bluetooth ? Transporte::bluetooth : Transporte::usb;
    const bool bus_conocido = elegido.bus == plataforma::BusHid::usb || elegido.bus == plataforma::BusHid::bluetooth;
    if (!bus_conocido || !ap->familia->sirve(ap->transporte)) {
      // Said once per open: its reports may still parse as USB ones, and if they do not, the
      // loss notice names the controller again with what it sends.
      try {
        quorrel::aviso("el mando " + quien_es(elegido) + " está conectado por un bus que este programa no sabe leer " +
                       "para su familia: se intenta leer como USB");
      } catch (...) {
      }
      ap->transporte = Transporte::usb;
    }
    arrancar_mando(*nuevo_disp, *ap, elegido.product_id);
    std::shared_ptr<plataforma::DispositivoHid> viejo;
    {
      Cerrojo ld(m_disp);
      if (corrida_llamante && corrida_llamante->pedida()) {
        nuevo_disp->cerrar();
        throw PadNoEncontrado(MSG_NINGUNO);
      }
      viejo = std::move(disp);
      disp = std::move(nuevo_disp);
      apertura = std::move(ap);
      Cerrojo l(m);
      info = elegido;
      escritos.reset();
      ++aperturas;
    }
    viejo.reset();  // closed outside the lock (unless a read still holds it)
    avisar_salida();
    llamar(on_opened, "on_opened", elegido);
    return elegido;
  }

  void cerrar_disp() {
    std::shared_ptr<plataforma::DispositivoHid> viejo;
    {
      Cerrojo ld(m_disp);
      viejo = std::move(disp);
      apertura.reset();
      Cerrojo l(m);
      info.reset();
      escritos.reset();
    }
  }

  // Writes the stopped motors at once on the calling thread when the device's motors may be
  // running: the chain is switching off, and nothing may keep the controller shaking.
  void parar_motores_ya() {
    std::optional<EstadoEfectos> e;
    {
      Cerrojo l(m);
      if (pedidos) {
        pedidos->motor_fuerte = 0;
        pedidos->motor_debil = 0;
      }
      if (escritos && (escritos->motor_fuerte != 0 || escritos->motor_debil != 0)) e = pedidos;
    }
    if (!e) return;
    auto [d, ap] = abierto();
    if (!d || !ap) return;
    Cerrojo le(m_escritura);
    const ReporteSalida rep = ap->familia->reporte_salida(*e, ap->transporte, secuencia++, ap->datos);
    if (d->escribir(rep.datos())) {
      Cerrojo l(m);
      escritos = e;
    }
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

  enum class Salida { hecha, rechazada, sin_mando };

  // Writes the effects asked for if they are not those on the device: `rechazada` if the device
  // refused them (counted), `sin_mando` when none is open (they are written at the next open;
  // `apertura_vista` is then the count of opens it waits past), `hecha` when written or when there was
  // nothing to write.
  Salida mandar_efectos(std::uint64_t& apertura_vista) {
    EstadoEfectos e;
    {
      Cerrojo l(m);
      if (!salida_pendiente()) return Salida::hecha;
      e = *pedidos;
      apertura_vista = aperturas;
    }
    auto [d, ap] = abierto();
    if (!d || !ap) return Salida::sin_mando;
    bool ok;
    {
      Cerrojo le(m_escritura);
      const ReporteSalida rep = ap->familia->reporte_salida(e, ap->transporte, secuencia++, ap->datos);
      ok = d->escribir(rep.datos());
    }
    if (!ok) {
      fallos_luz.fetch_add(1, std::memory_order_relaxed);
      return Salida::rechazada;
    }
    Cerrojo l(m);
    escritos = e;
    return Salida::hecha;
  }

  bool salida_pendiente() QUORREL_REQUIRES(m) { return pedidos && pedidos != escritos; }

  // The output thread: writes each change as it comes; a refused write is tried again after a
  // pause (or at the next change or open); with no device open it sleeps until one is (it runs
  // raised: a turn of this loop that never blocked would take a core).
  void bucle_salida(Corrida& c) {
    constexpr auto PAUSA_REINTENTO = std::chrono::milliseconds(100);
    Salida ultima = Salida::hecha;
    std::uint64_t apertura_vista = 0;
    while (!c.pedida()) {
      {
        CerrojoUnico l(m);
        const auto hay_algo = [&]() QUORREL_REQUIRES(m) { return c.pedida() || salida_pendiente(); };
        if (ultima == Salida::rechazada) {
          cv_salida.wait_for(l.nativo(), PAUSA_REINTENTO, [&] { return c.pedida(); });
        } else if (ultima == Salida::sin_mando) {
          cv_salida.wait(l.nativo(), [&]() QUORREL_REQUIRES(m) { return c.pedida() || aperturas != apertura_vista; });
        } else {
          cv_salida.wait(l.nativo(), hay_algo);
        }
      }
      if (c.pedida()) break;
      ultima = mandar_efectos(apertura_vista);
    }
  }

  // A controller that sends only reports that do not parse is lost as a silent one is, but its
  // handle is kept: the first report that parses brings it back. Said once per loss, with what
  // was received, since the reader cannot tell more.
  void perder_por_ilegibles(std::size_t bytes, std::optional<std::uint8_t> id, Rechazo rechazo) {
    std::string quien = "el mando";
    {
      Cerrojo l(m);
      estado = PadState{};
      if (info) quien += " " + quien_es(*info);
    }
    parar_motores();
    char id_texto[24] = "sin report ID";
    if (id) std::snprintf(id_texto, sizeof id_texto, "report ID 0x%02x", static_cast<unsigned>(*id));
    try {
      quorrel::aviso(quien + " manda reportes que no se pueden leer (" + std::to_string(bytes) +
                     " bytes, " + id_texto + ": " + std::string(texto_rechazo(rechazo)) +
                     ") y ninguno válido desde hace más de " + texto_corto(SILENCIO_MAX_S) +
                     " s: se trata como perdido hasta que llegue un reporte válido");
    } catch (...) {
      // short of memory: the loss itself still happens
    }
    llamar(on_lost, "on_lost");
  }

  // A lost controller stops shaking when it comes back.
  void parar_motores() {
    pedir([](EstadoEfectos& e) {
      e.motor_fuerte = 0;
      e.motor_debil = 0;
    });
  }

  // After a loss: neutral state, on_lost (unless the loss was already told), forget the device,
  // retry until found or stopped.
  bool reconectar(Corrida& c, bool ya_perdido = false) {
    if (!ya_perdido) {
      {
        // Motors stopped before the loss is told; written to the device that comes back.
        Cerrojo l(m);
        estado = PadState{};
        if (pedidos) {
          pedidos->motor_fuerte = 0;
          pedidos->motor_debil = 0;
        }
      }
      llamar(on_lost, "on_lost");
    }
    if (c.pedida()) return false;
    cerrar_disp();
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
    // Larger than any report a Sony controller sends (the Bluetooth DualShock 4's longest is
    // 547 bytes), so that no report is cut short.
    std::array<std::uint8_t, 1024> buf{};
    const auto silencio_max = duracion(SILENCIO_MAX_S);
    auto ultimo_dato = Reloj::now();
    auto ultimo_valido = ultimo_dato;
    bool ilegible = false;  // lost for unreadable reports, handle kept
    std::optional<PadState> ultimo;
    while (!c.pedida()) {
      plataforma::Lectura lectura{plataforma::EstadoLectura::error_dispositivo, 0};
      auto [d, ap] = abierto();
      if (d) lectura = d->leer(buf, plazo_ms.load(std::memory_order_relaxed));
      d.reset();
      bool perdido = lectura.estado == plataforma::EstadoLectura::error_dispositivo;
      if (lectura.estado == plataforma::EstadoLectura::plazo_vencido) {
        if (Reloj::now() - ultimo_dato <= silencio_max) {
          if (!ilegible) llamar(al_plazo, "al_plazo");
          continue;
        }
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
      const std::size_t n = std::min(lectura.bytes, buf.size());
      const Rechazo rechazo = ap ? ap->familia->analizar(ap->transporte, std::span<const std::uint8_t>(buf.data(), n), s,
                                                         ap->datos.calibracion)
                                 : Rechazo::corto;
      if (rechazo != Rechazo::ninguno) {
        errores.fetch_add(1, std::memory_order_relaxed);
        if (!ilegible && ultimo_dato - ultimo_valido > silencio_max) {
          ilegible = true;
          perder_por_ilegibles(n, n > 0 ? std::optional<std::uint8_t>(buf[0]) : std::nullopt, rechazo);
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
      llamar(al_reporte, "al_reporte", s);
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
  _nucleo->on_opened = std::move(o.on_opened);
  _nucleo->al_reporte = std::move(o.al_reporte);
  _nucleo->al_plazo = std::move(o.al_plazo);
  _nucleo->plazo_ms.store(std::max(o.timeout_ms, 1));
  _nucleo->reintento_s = o.reintento_s;
  _nucleo->hid = std::move(o.hid);
  _nucleo->al_empezar_hilo = std::move(o.al_empezar_hilo);
  _nucleo->al_acabar_hilo = std::move(o.al_acabar_hilo);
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
  if (n.corrida) n.corrida->pedir();  // a run that ended by itself: its output thread too
  n.avisar_salida();
  n.hilo.esperar();
  n.hilo_salida.esperar();
  n.corrida.reset();
  if (!n.dispositivo()) n.abrir(nullptr);
  auto corrida = std::make_shared<Corrida>();
  n.hilo.lanzar("dualsense", [nucleo = _nucleo, corrida] {
    Nucleo::avisar(nucleo->al_empezar_hilo);
    nucleo->bucle(*corrida);
    Nucleo::avisar(nucleo->al_acabar_hilo);
  });
  // Raised as the reading thread is: the game's rumble must not wait behind a busy machine.
  n.hilo_salida.lanzar("dualsense-sal", [nucleo = _nucleo, corrida] {
    Nucleo::avisar(nucleo->al_empezar_hilo);
    nucleo->bucle_salida(*corrida);
    Nucleo::avisar(nucleo->al_acabar_hilo);
  });
  n.corrida = std::move(corrida);
}

void DualSenseReader::stop(double timeout_s) {
  Nucleo& n = *_nucleo;
  Cerrojo lock(n.m_duenio);
  if (!n.corrida) return;
  n.corrida->pedir();
  n.corrida.reset();
  n.avisar_salida();
  // A thread that outlives the wait owns what it touches and ends at its next check of the stop
  // event; from a callback on the reader thread itself there is nothing to wait for.
  const auto limite = std::chrono::duration<double>(timeout_s);
  const auto t0 = Reloj::now();
  n.hilo.esperar(limite);
  const std::chrono::duration<double> resto = limite - std::chrono::duration<double>(Reloj::now() - t0);
  n.hilo_salida.esperar(std::max(resto, std::chrono::duration<double>(0.05)));
}
void DualSenseReader::close() {
  stop();
  _nucleo->parar_motores_ya();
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

void DualSenseReader::poner_plazo_lectura(int ms) {
  _nucleo->plazo_ms.store(std::max(ms, 1), std::memory_order_relaxed);
}

void DualSenseReader::pedir_luz(double r, double g, double b) {
  const ColorLuz c{componente(r), componente(g), componente(b)};
  {
    Cerrojo l(_nucleo->m);
    _nucleo->luz_pedida = true;
  }
  _nucleo->pedir([c](EstadoEfectos& e) { e.luz = c; });
}

void DualSenseReader::pedir_vibracion(std::uint8_t fuerte, std::uint8_t debil) {
  _nucleo->pedir([fuerte, debil](EstadoEfectos& e) {
    e.motor_fuerte = fuerte;
    e.motor_debil = debil;
  });
}

EstadoEfectos DualSenseReader::efectos() const {
  Cerrojo l(_nucleo->m);
  return _nucleo->pedidos.value_or(EstadoEfectos{});
}

std::optional<ColorLuz> DualSenseReader::luz() const {
  Cerrojo l(_nucleo->m);
  if (!_nucleo->luz_pedida || !_nucleo->escritos) return std::nullopt;
  return _nucleo->escritos->luz;
}

std::int64_t DualSenseReader::luz_fallos() const { return _nucleo->fallos_luz.load(std::memory_order_relaxed); }

}  // namespace quorrel
