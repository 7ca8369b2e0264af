#pragma once
// The messages between the program and the system service that hides the controller and makes
// the virtual pad (servicio/servicio.hpp). One message is one packet of a SOCK_SEQPACKET
// connection:
//
//   byte 0-1  'Q' 'S'
//   byte 2    VERSION_PROTOCOLO
//   byte 3    the kind (TipoMensaje)
//   byte 4-5  length of what follows, little-endian
//   byte 6-   the payload, exactly that long
//
// A packet longer than MAX_MENSAJE is refused whole. Each kind has a payload of its own shape:
//
//   kind           from     payload
//   permiso        program  none: "may I?" (answered ok or rechazo)
//   ocultar        program  the controller's identity ("HID/VID_054C&PID_0DF2/..."), text
//   renovar        program  the same; nothing happens when it is not hidden by this client
//   mostrar        program  the same
//   mostrar_todo   program  none: give back everything on the record
//   lista          program  none: answered by ok with what this client keeps hidden
//   crear_pad      program  none, or the calibration reply (report 0x02, DS4_CALIBRACION_LEN)
//   entrada        program  input report 0x01, DS4_ENTRADA_LEN bytes (no answer)
//   tiempo_real    program  a thread of its own (4 bytes, little-endian) and a priority (1 byte)
//   prioridad_alta program  a thread of its own and a nice value (1 byte, signed)
//   abrir          program  the identity of the controller it hid: answered by ok carrying an
//                           open descriptor of its hidden hidraw node (SCM_RIGHTS)
//   ok             service  none, or text lines (for lista)
//   rechazo        service  why, in words for the user
//   salida         service  an output report of the game, report id first
//
// Pure code: no system call, so that both sides and the tests share every rule.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mando/sony_dualshock4.hpp"

namespace quorrel::servicio {

inline constexpr std::uint8_t VERSION_PROTOCOLO = 1;
inline constexpr std::size_t CABECERA_MENSAJE = 6;
// The longest output report uhid hands over (4096) with its header, and a margin.
inline constexpr std::size_t MAX_MENSAJE = 4200;
// An identity is short; anything longer is not one.
inline constexpr std::size_t MAX_IDENTIDAD = 256;

enum class TipoMensaje : std::uint8_t {
  permiso = 1,
  ocultar = 2,
  renovar = 3,
  mostrar = 4,
  mostrar_todo = 5,
  lista = 6,
  crear_pad = 7,
  entrada = 8,
  tiempo_real = 9,
  prioridad_alta = 10,
  abrir = 11,
  ok = 0x40,
  rechazo = 0x41,
  salida = 0x42,
};

struct Mensaje {
  TipoMensaje tipo = TipoMensaje::ok;
  std::vector<std::uint8_t> carga;

  std::string texto() const { return std::string(carga.begin(), carga.end()); }
  bool operator==(const Mensaje&) const = default;
};

// Why a packet is not a message; `texto` is for the user.
struct ErrorProtocolo {
  std::string texto;
};

// Whole packets, header included. Throws std::length_error when the payload does not fit.
std::vector<std::uint8_t> codificar(const Mensaje& m);
// Reads one packet: the header, the version, the kind and its payload's shape are checked.
std::variant<Mensaje, ErrorProtocolo> decodificar(std::span<const std::uint8_t> paquete);

// Messages built as their kind wants them.
Mensaje mensaje(TipoMensaje tipo, std::string_view texto = {});
Mensaje mensaje_bytes(TipoMensaje tipo, std::span<const std::uint8_t> bytes);
// The text lines of a lista answer (empty lines dropped).
std::vector<std::string> lineas(const Mensaje& m);
Mensaje mensaje_lineas(TipoMensaje tipo, const std::vector<std::string>& lineas);

// The bounds of the threads the service raises (the desktop's real-time broker's usual ones): a
// real-time priority of at most MAX_PRIORIDAD_TIEMPO_REAL, only for a process whose RLIMIT_RTTIME
// is at most MAX_RTTIME_US; a nice value of at least MIN_NICE.
inline constexpr int MAX_PRIORIDAD_TIEMPO_REAL = 20;
inline constexpr std::uint64_t MAX_RTTIME_US = 200000;
inline constexpr int MIN_NICE = -15;

// A thread of the client and the value asked for it (tiempo_real, prioridad_alta).
struct PeticionHilo {
  std::int64_t hilo = 0;
  int valor = 0;
};
Mensaje mensaje_hilo(TipoMensaje tipo, const PeticionHilo& p);
// Absent when the message is not one of those two kinds.
std::optional<PeticionHilo> leer_peticion_hilo(const Mensaje& m);

// The held report that input report 0x01 carries, when it is exactly one the virtual
// controller's family could have made (counter and time stamp aside); absent otherwise.
std::optional<ReporteDs4> leer_entrada_ds4(std::span<const std::uint8_t> reporte);

}  // namespace quorrel::servicio
