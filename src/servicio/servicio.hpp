#pragma once
// The system service's rules, apart from its socket (servicio/servidor.hpp): what each client
// may ask and what the service does for it. It owns two privileged things for an ordinary user's
// program:
//
// - hiding one Sony controller: the client names the controller by its identity only; the
//   service finds the device itself in sysfs (the Nodos seam), checks that it is a Sony
//   controller of the family table and that its nodes are device nodes (no symlink), and moves
//   them. One client owns the hidden controller at a time; everything a client hid is given back
//   the moment it disconnects, however it went (closed, killed, crashed);
// - the virtual DualShock 4: made on the bus with the family's fixed descriptor (a client never
//   names one), fed with the input reports the client sends (checked whole), and the game's
//   output reports go back to that client.
//
// Two smaller things for the same client: an open descriptor of the hidraw node it hid (so that
// its reader reopens the controller after a transient error, the node being out of its reach),
// and real-time scheduling or a high priority for its own threads where the desktop's broker is
// missing, within the broker's usual bounds: a priority of at most MAX_PRIORIDAD_TIEMPO_REAL,
// only for a process whose RLIMIT_RTTIME is at most MAX_RTTIME_US, a nice value of at least
// MIN_NICE.
//
// Every refusal is an answer in words for the user, and leaves everything as it was.
//
// Its system calls go through the SistemaServicio seam. All calls but `enviar` (given by the server, used from the bus's threads too) come from one
// thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "plataforma/bus_ds4.hpp"
#include "plataforma/nodos_ocultos.hpp"
#include "plataforma/sistema_servicio.hpp"
#include "servicio/permisos.hpp"
#include "servicio/protocolo.hpp"

namespace quorrel::servicio {

// A client that keeps sending what is refused is cut off after this many refusals in a row.
inline constexpr int MAX_RECHAZOS_SEGUIDOS = 64;
// Virtual pads the service makes at most, over all clients.
inline constexpr std::size_t MAX_PADS = 4;

struct OpcionesServicio {
  std::shared_ptr<plataforma::Nodos> nodos;   // required
  std::shared_ptr<plataforma::BusDs4> bus;    // required
  std::shared_ptr<plataforma::SistemaServicio> sistema;  // required
  ReglasPermiso reglas;
  // Tests: a plain file stands for a device node (a fake tree has no real ones).
  bool nodos_de_archivo = false;
  // One line for the log (journal); empty: none.
  std::function<void(const std::string&)> registrar;
};

// An answer, and the open handle it hands over (abrir).
struct Respuesta {
  Mensaje mensaje;
  std::shared_ptr<plataforma::Descriptor> descriptor;
};

class Servicio {
 public:
  // Sends one message to a client; false when it could not (gone, or its queue is full). Must be
  // safe from any thread until the client is disconnected.
  using Envio = std::function<bool(const Mensaje&)>;

  // Throws std::invalid_argument without nodes, bus or system.
  explicit Servicio(OpcionesServicio opciones);
  ~Servicio();  // devolver_todo()

  // Gives back what an earlier run left hidden (the service died, the machine did not reboot).
  void restaurar_restos();

  void conectar(int cliente, Credenciales quien, Envio enviar);
  // One packet of a client (`largo` its real length; `con_descriptor`: it carried a handle, which
  // is refused): the answer to send back, if it has one. `cortar` becomes true when the client
  // should be disconnected (it kept sending what is refused).
  std::optional<Respuesta> recibir(int cliente, std::span<const std::uint8_t> paquete, std::size_t largo,
                                   bool con_descriptor, bool& cortar);
  // The client has gone: what it hid comes back, its pad is unplugged.
  void desconectar(int cliente);
  // Every client's controller back and every pad unplugged (the service stops).
  void devolver_todo();

  // Who owns the hidden controller (its pid), if anyone.
  std::optional<int> dueno() const;

 private:
  struct Cliente {
    Credenciales quien;
    Envio enviar;
    std::vector<std::string> ocultos;  // identities it hid, in order
    std::unique_ptr<plataforma::ObjetivoDs4> pad;
    int rechazos_seguidos = 0;
  };

  Mensaje atender(Cliente& c, int id, const Mensaje& m);
  Mensaje ocultar(Cliente& c, int id, const std::string& identidad, bool renovar);
  Mensaje mostrar(Cliente& c, const std::string& identidad);
  Mensaje mostrar_todo(Cliente& c, int id);
  Mensaje crear_pad(Cliente& c, const Mensaje& m);
  Respuesta abrir(const Cliente& c, const std::string& identidad) const;
  Mensaje subir_hilo(const Cliente& c, const Mensaje& m) const;
  std::optional<Mensaje> entrada(Cliente& c, const Mensaje& m);
  std::optional<std::string> nodos_inseguros(const plataforma::DispositivoSysfs& d) const;
  void soltar(Cliente& c);
  void registrar(const std::string& linea) const;

  OpcionesServicio _o;
  std::map<int, Cliente> _clientes;
  std::optional<int> _dueno;  // the client that hid what is hidden
};

}  // namespace quorrel::servicio
