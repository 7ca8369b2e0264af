#pragma once
// What the system service asks of the machine beyond hiding and the virtual bus: its local
// socket (peers the kernel vouches for, packets that may carry an open handle), a look at a
// device node without following it, an open of a hidden node for its client, and raising a
// client's thread where the desktop's real-time broker is missing. The service's rules stay
// portable code over this seam; the backend makes the calls.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plataforma/bus_ds4.hpp"
#include "plataforma/nodos_ocultos.hpp"

namespace quorrel::plataforma {

// The peer of a local connection, as the kernel vouches for it; nobody when it does not.
struct PeerLocal {
  int pid = 0;
  unsigned uid = 65534;
  unsigned gid = 65534;
  std::vector<unsigned> grupos;  // supplementary groups
};

// An open handle of the system (a file descriptor), closed when the last copy goes.
class Descriptor {
 public:
  virtual ~Descriptor() = default;
  virtual int numero() const = 0;
};

// One packet for a client, and the handle it hands over with it, if any.
struct PaqueteLocal {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<Descriptor> descriptor;
};

// What the socket's loop serves. Every call comes from the loop's one thread, but `Envio`,
// which may be called from any thread until the client is disconnected.
class AtencionLocal {
 public:
  // Sends one packet to that client without waiting; false when it could not.
  using Envio = std::function<bool(std::span<const std::uint8_t>)>;
  virtual ~AtencionLocal() = default;
  virtual void conectar(int cliente, PeerLocal quien, Envio enviar) = 0;
  // One packet; `largo` is its real length (beyond `paquete` when it did not fit), and
  // `con_descriptor` says the client tried to hand over a handle (it is closed unread).
  // `cortar` set: the client is disconnected after the answer.
  virtual std::optional<PaqueteLocal> recibir(int cliente, std::span<const std::uint8_t> paquete,
                                              std::size_t largo, bool con_descriptor, bool& cortar) = 0;
  // The client has gone (closed, killed, crashed, or cut).
  virtual void desconectar(int cliente) = 0;
};

// How a path is, without following it.
enum class TipoRuta { ninguna, enlace, dispositivo, archivo, otra };

class SistemaServicio {
 public:
  virtual ~SistemaServicio() = default;

  virtual TipoRuta tipo(const std::filesystem::path& ruta) const = 0;
  // Opens `ruta` read-write without following a link: a character device, or with
  // `archivo_vale` (tests) a plain file too. Throws std::system_error.
  virtual std::shared_ptr<Descriptor> abrir_nodo(const std::filesystem::path& ruta, bool archivo_vale) const = 0;

  // Whether thread `hilo` is a thread of process `pid`.
  virtual bool hilo_del_proceso(int pid, std::int64_t hilo) const = 0;
  // The hard limit on process `pid`'s real-time CPU time without sleeping, in µs; absent when
  // it has none (or it cannot be read).
  virtual std::optional<std::uint64_t> limite_rttime(int pid) const = 0;
  // Round-robin real-time scheduling at `prioridad` for `hilo` (reset on fork); true if done.
  virtual bool tiempo_real(std::int64_t hilo, int prioridad) const = 0;
  // Nice value `nice` for `hilo`; true if done.
  virtual bool prioridad_alta(std::int64_t hilo, int nice) const = 0;
  // The calling thread (the service's own loop) at real-time `prioridad`, with the process's
  // real-time CPU time without sleeping bounded to `limite_us` (past it the system stops the
  // process rather than let a fault hold a core); an error text when it could not be done.
  virtual std::optional<std::string> subir_propio(int prioridad, std::uint64_t limite_us) const = 0;

  // The group's id, if it exists on this machine.
  virtual std::optional<unsigned> grupo(const std::string& nombre) const = 0;

  // Takes the listening socket the system's service manager handed over; false when there is none.
  virtual bool escucha_heredada() = 0;
  // A new listening socket at `ruta`, open to every local user (each peer is checked); a stale
  // socket there is replaced, anything else is an error (std::system_error). It is removed when
  // `servir` returns.
  virtual void escuchar(const std::filesystem::path& ruta) = 0;
  // Serves `atencion` until SIGTERM or SIGINT, then disconnects every client. Packets are read
  // up to `max_paquete` bytes (a longer one is passed cut, with its real length). At most
  // `max_clientes` at once: one more gets `lleno` and is closed. Returns the exit status.
  virtual int servir(AtencionLocal& atencion, std::size_t max_paquete, int max_clientes,
                     std::span<const std::uint8_t> lleno) = 0;
};

// The service's seams on this machine (the backend the build links), over these roots.
struct RaicesServicio {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
  std::filesystem::path run = "/run";
  // The user-space HID device; a Unix socket at that path stands for it (tests play the kernel).
  std::filesystem::path uhid = "/dev/uhid";
};

struct PlataformaServicio {
  std::shared_ptr<Nodos> nodos;
  std::shared_ptr<BusDs4> bus;
  std::shared_ptr<SistemaServicio> sistema;
};

PlataformaServicio plataforma_servicio_nativa(const RaicesServicio& raices);

}  // namespace quorrel::plataforma
