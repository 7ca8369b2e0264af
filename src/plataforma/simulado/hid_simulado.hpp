#pragma once
// Simulated HID devices: controllers that play scripted raw input reports, can be unplugged and
// plugged back (also as another model), go silent, refuse output reports, and record every
// write. Reads block on a condition variable up to their time-out, exactly as a real device
// read does, so the real reader thread runs against them unchanged.
//
// Everything here is thread-safe: a test thread drives a device while the reader thread reads it.
//
// Timing of delivered reports (latency probes): `MandoSimulado::al_entregar(hook)` installs a
// hook that runs on the reading thread at the moment a read hands a report over, with the
// steady-clock time of delivery and the report's bytes. Byte 7 of a report built by
// `reporte_de_estado` is the state's `seq`, which the reader carries unchanged into `PadState`,
// so a probe can match the delivery time of report `seq` with the moment its state reaches the
// virtual pad. `ultima_entrega()` gives the time of the latest delivery without a hook.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mando/pad_state.hpp"
#include "plataforma/hid.hpp"

namespace quorrel::plataforma {

using ReporteCrudo = std::vector<std::uint8_t>;

// Builds the report of slot `n` (0, 1, 2, ... counted since the generator was set), whose due
// time is `t` = n / rate seconds of playing time (silent and unplugged time not counted). Slots
// are skipped only when a reader falls more than 64 reports behind. Runs on the reading thread
// under the device's lock: it must not call the device.
using GeneradorReportes = std::function<ReporteCrudo(std::uint64_t n, double t)>;

using RelojMonotono = std::chrono::steady_clock;
using AlEntregar = std::function<void(RelojMonotono::time_point, std::span<const std::uint8_t>)>;

class MandoSimulado {
 public:
  MandoSimulado(std::uint16_t vendor_id, std::uint16_t product_id, std::string path);
  MandoSimulado(const MandoSimulado&) = delete;
  MandoSimulado& operator=(const MandoSimulado&) = delete;
  ~MandoSimulado();

  InfoHid info() const;
  bool enchufado() const;

  // ---- what the device sends ----
  // Plays `generador` at `reportes_por_segundo` from now on (replacing any earlier one). A reader
  // that falls behind gets the backlog, up to 64 reports, as a kernel buffer would keep them.
  void reproducir(GeneradorReportes generador, double reportes_por_segundo = 1000.0);
  void detener_reproduccion();
  // Queues one report; queued reports go out first, in order, as fast as they are read.
  void empujar(ReporteCrudo reporte);
  std::size_t pendientes() const;
  // Connected but silent: reads time out; the queue and the generator wait.
  void silenciar(bool silencio);

  // ---- connection ----
  // Unplugs: open handles fail at once (a blocked read returns a device error) and stay dead;
  // the device leaves the enumeration.
  void desenchufar();
  // Plugs back in, optionally as another model. Playback restarts from now.
  void enchufar(std::optional<std::uint16_t> product_id = std::nullopt);
  // Opening fails with this system error text while set (nullopt: opening works again).
  void negar_apertura(std::optional<std::string> error_sistema);

  // The bus the device says it hangs on (USB unless set).
  void poner_bus(BusHid bus);
  // The device instance id the enumeration gives with it (none unless set).
  void poner_instancia(std::string instancia);

  // ---- feature reports ----
  // The reply to a request for feature report `respuesta[0]` (id first); a report with no reply
  // set is refused.
  void responder_caracteristica(ReporteCrudo respuesta);
  std::vector<std::uint8_t> caracteristicas_pedidas() const;  // ids asked for, in order
  std::vector<ReporteCrudo> caracteristicas_enviadas() const;  // feature reports sent, in order

  // ---- output reports ----
  void rechazar_luz(bool rechazar);  // writes fail (and are still recorded as attempts)
  std::vector<ReporteCrudo> escrituras() const;   // every write accepted, in order
  std::size_t escrituras_rechazadas() const;

  // ---- observation ----
  std::uint64_t entregados() const;  // reports handed over by reads, all handles together
  std::size_t aperturas() const;     // successful opens
  bool abierto() const;              // whether a live handle is open
  void al_entregar(AlEntregar hook);  // see the header comment; nullptr removes it
  // A hook on the writing thread right after each accepted write, with the time and the bytes
  // written (latency probes of the output side); nullptr removes it.
  void al_escribir(AlEntregar hook);
  std::optional<RelojMonotono::time_point> ultima_entrega() const;

  // Test helpers: wait (on the device's condition variable) until the figure reaches `n`.
  bool esperar_escrituras(std::size_t n, double timeout_s) const;
  bool esperar_aperturas(std::size_t n, double timeout_s) const;
  bool esperar_entregados(std::uint64_t n, double timeout_s) const;
  // Waits until the queue is empty and a reader has blocked in a read after the latest delivery,
  // that is, the reading thread has finished with every report handed over (queue-driven tests).
  bool esperar_en_reposo(double timeout_s) const;

 private:
  friend class HidSimulado;
  struct Estado;
  class Manejador;
  std::unique_ptr<DispositivoHid> abrir_manejador();
  std::shared_ptr<Estado> _estado;
};

// A backend holding simulated devices. Enumeration lists the plugged-in ones in the order they
// were added.
class HidSimulado : public Hid {
 public:
  // Adds a plugged-in device; an empty path gets "sim:N".
  std::shared_ptr<MandoSimulado> agregar(std::uint16_t vendor_id, std::uint16_t product_id,
                                         std::string path = {});

  std::vector<InfoHid> enumerar() override;
  // Fails with "No such device" for an unknown or unplugged path.
  std::unique_ptr<DispositivoHid> abrir(const std::string& path) override;

  // Every device added (plugged in or not), in the order added; the first one with `path`.
  std::vector<std::shared_ptr<MandoSimulado>> mandos() const;
  std::shared_ptr<MandoSimulado> mando(const std::string& path) const;

 private:
  mutable std::mutex _mutex;
  std::vector<std::shared_ptr<MandoSimulado>> _mandos;
};

// The 64-byte DualSense input report (id 0x01) that parses back to `estado` (the family's
// encoder, `reporte_dualsense`), as a raw report to queue or play.
ReporteCrudo reporte_de_estado(const PadState& estado);

// A scripted DualSense Edge for demonstrations: both sticks turning circles, a face button
// tapped now and then, the Edge's right function button tapped every few seconds, a periodic pull
// of L2 and R2, the controller swaying in the hands (motion, nominal calibration), a finger
// sweeping the touchpad every 5 s and the battery at 75 %. A pure function of time. It never
// presses the left function button, which flips rapid fire by default: a demonstration changes no
// saved setting.
GeneradorReportes guion_edge();

// A backend with one Edge (Sony ids, path "sim:dualsense-edge") playing `guion_edge()` at
// 1000 reports a second; `mandos().front()` is that device.
std::shared_ptr<HidSimulado> hid_demo();

}  // namespace quorrel::plataforma
