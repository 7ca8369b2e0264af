#pragma once
// The program's side of the system service (servicio/servicio.hpp): the virtual bus and the
// device-node hiding seam, each asking the service over its Unix socket instead of touching
// /dev/uhid or /dev itself. Used when the service answers; without it the program does as it
// always did (uhid directly, hiding only as root).
//
// Hiding holds one connection for as long as anything is hidden through it: the service gives
// the controller back the moment that connection closes, which is also what happens when this
// process dies. Each virtual pad has a connection of its own, whose reader thread hands the
// game's output reports on. The same service opens the hidden controller for this process, and
// raises its threads where the desktop's real-time broker is missing.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plataforma/bus_ds4.hpp"
#include "plataforma/hid.hpp"
#include "plataforma/linux/nodos_ocultos_linux.hpp"
#include "plataforma/nodos_ocultos.hpp"
#include "plataforma/temporizador.hpp"

namespace quorrel::plataforma {

inline constexpr const char* SOCKET_SERVICIO = "/run/quorrel-servicio.sock";

// Whether a service listens at `ruta` and lets this process ask.
bool servicio_disponible(const std::filesystem::path& ruta = SOCKET_SERVICIO);

class BusDs4Servicio final : public BusDs4 {
 public:
  explicit BusDs4Servicio(std::filesystem::path ruta = SOCKET_SERVICIO);
  // Throws std::runtime_error with the service's own words when it refuses or is not there.
  using BusDs4::crear_objetivo;
  std::unique_ptr<ObjetivoDs4> crear_objetivo(const OpcionesObjetivoDs4& opciones) override;

 private:
  std::filesystem::path _ruta;
};

class NodosServicio final : public Nodos {
 public:
  // `locales`: where this process reads sysfs (the device list needs no rights).
  explicit NodosServicio(std::filesystem::path ruta = SOCKET_SERVICIO, RaicesNodos locales = {});
  ~NodosServicio() override;

  std::vector<DispositivoSysfs> dispositivos() const override;
  // What this process keeps hidden through the service.
  std::vector<std::string> ocultos() const override;
  // Asks the service; its refusal is a std::runtime_error with its words.
  void ocultar(const std::string& identidad, bool exigir_presente = true) const override;
  void mostrar(const std::string& identidad) const override;
  // The hidden nodes are out of this process's reach too: it keeps the handle it opened before.
  std::optional<std::filesystem::path> ruta_oculta(const std::filesystem::path& nodo) const override;
  std::filesystem::path registro() const override;        // the service's socket
  std::filesystem::path carpeta_oculta() const override;  // the service's folder
  // Whether the service lets this process ask.
  bool puede_mover() const override;
  std::filesystem::path raiz_nodos() const override { return _locales.dev; }
  std::filesystem::path raiz_sysfs() const override { return _locales.sys; }

  // Everything on the service's record back ("desocultar"); the identities given back. Refused
  // while another program that hid the controller is still running.
  std::vector<std::string> devolver_todo() const;

  // An open descriptor (the caller's to close) of the hidraw node that was at `nodo`, which
  // this process hid and can no longer reach; -1 when this process hid no controller there.
  // The service's refusal is a std::runtime_error with its words.
  int abrir_oculto(const std::filesystem::path& nodo) const;

 private:
  struct Conexion;
  std::filesystem::path _ruta;
  RaicesNodos _locales;
  std::shared_ptr<Conexion> _conexion;
};

// Real-time scheduling and a high priority for this process's threads from the service, within
// its bounds (servicio/protocolo.hpp); RLIMIT_RTTIME is lowered to its limit first.
std::shared_ptr<ConcesorPrioridad> concesor_servicio(std::filesystem::path ruta = SOCKET_SERVICIO);

// `directo`, but a controller whose node this process hid through `nodos` and cannot open is
// opened through the service (a descriptor it hands over).
std::shared_ptr<Hid> hid_por_servicio(std::shared_ptr<Hid> directo, std::shared_ptr<const NodosServicio> nodos);

}  // namespace quorrel::plataforma
