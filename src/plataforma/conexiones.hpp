#pragma once
// The loopback server's sockets: what the panel's own connection loop needs of a connected
// socket (wait for it, read, write, the two ends' addresses, close) and of the listening one.
// The handles are the system's own, as the web library hands them over (a descriptor on POSIX,
// a SOCKET on Windows: Zocalo holds either).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorrel::plataforma {

using Zocalo = std::intptr_t;

class Conexiones {
 public:
  virtual ~Conexiones() = default;

  // Waits up to `espera` for something to read (bytes, or the peer's end): 1 when there is, 0 when
  // the time ran out or a signal cut the wait short, -1 on an error of the socket.
  virtual int esperar_lectura(Zocalo zocalo, std::chrono::milliseconds espera) = 0;
  // Whether the socket can take bytes within `espera`.
  virtual bool esperar_escritura(Zocalo zocalo, std::chrono::milliseconds espera) = 0;
  // Up to `n` bytes into `destino`: how many, 0 at the peer's end, negative on an error.
  virtual long recibir(Zocalo zocalo, char* destino, std::size_t n) = 0;
  // Writes up to `n` bytes: how many, negative on an error. A closed peer raises no signal.
  virtual long enviar(Zocalo zocalo, const char* datos, std::size_t n) = 0;
  // The address and port of the peer (`remota`) or of this end; empty and 0 when unknown.
  virtual void direccion(Zocalo zocalo, bool remota, std::string& ip, int& puerto) = 0;
  // Ends the writing side: the peer reads to the end while this side may still read.
  virtual void cerrar_escritura(Zocalo zocalo) = 0;
  // Ends both sides and releases the handle.
  virtual void cerrar(Zocalo zocalo) = 0;
  // The listening socket's queue of waiting connections as long as the system allows.
  virtual void ampliar_espera(Zocalo zocalo) = 0;
  // A listening socket that may take a port just left by a closed one, never one in use.
  virtual void reusar_direccion(Zocalo zocalo) = 0;
  // Whether another program listens on `puerto` of the loopback address.
  virtual bool puerto_ocupado(int puerto) = 0;
};

}  // namespace quorrel::plataforma
