#pragma once
// What the Windows virtual bus driver (ViGEmBus) is told and answers, as bytes: its device
// interface, its request codes, the records sent with them (plug in, unplug, version, wait until
// ready, a DualShock 4 report) and the notification that carries the game's rumble and lightbar
// back. Pure code, so that the Windows client only finds the device, opens it and passes these
// bytes through DeviceIoControl, and every layout is checked on any system.
//
// The records are little-endian with the natural alignment of the driver's own C structures:
//
//   record                  bytes  fields (offset: meaning)
//   plug in                 16     0 size, 4 serial, 8 target type (2 = DualShock 4), 12 vendor,
//                                  14 product (0 = the driver's own ids)
//   unplug                   8     0 size, 4 serial
//   check version            8     0 size, 4 version (1)
//   wait until ready         8     0 size, 4 serial
//   DualShock 4 report      20     0 size, 4 serial, 8 the report (below), 17-19 padding
//   DualShock 4 notification 16    0 size, 4 serial, 8 small motor, 9 large motor, 10 red,
//                                  11 green, 12 blue, 13-15 padding
//
// The report (9 bytes) is bytes 1 to 9 of the DualShock 4's USB input report 0x01: sticks LX,
// LY, RX, RY; a 16-bit word with the d-pad in its low four bits (0 north, clockwise to 7
// north-west, 8 at rest) and the buttons above (square 4, cross 5, circle 6, triangle 7, L1 8,
// R1 9, L2 10, R2 11, share 12, options 13, L3 14, R3 15); the special buttons (PS bit 0,
// touchpad bit 1); the triggers L and R.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "mando/sony_dualsense.hpp"
#include "mando/sony_dualshock4.hpp"

namespace quorrel::vigem {

// A Windows I/O control code: device type, function, transfer method and access in one number.
constexpr std::uint32_t codigo_control(std::uint32_t tipo, std::uint32_t funcion,
                                       std::uint32_t metodo, std::uint32_t acceso) {
  return (tipo << 16) | (acceso << 14) | (funcion << 2) | metodo;
}

inline constexpr std::uint32_t TIPO_EXTENSOR_BUS = 0x2A;  // the bus-extender device type
inline constexpr std::uint32_t METODO_CON_BUFFER = 0;
inline constexpr std::uint32_t ACCESO_LECTURA = 1;
inline constexpr std::uint32_t ACCESO_ESCRITURA = 2;
inline constexpr std::uint32_t FUNCION_BASE = 0x801;

// The requests this program sends, each with its control code.
enum class Peticion : std::uint32_t {
  enchufar = codigo_control(TIPO_EXTENSOR_BUS, FUNCION_BASE + 0x000, METODO_CON_BUFFER, ACCESO_ESCRITURA),
  desenchufar = codigo_control(TIPO_EXTENSOR_BUS, FUNCION_BASE + 0x001, METODO_CON_BUFFER, ACCESO_ESCRITURA),
  comprobar_version = codigo_control(TIPO_EXTENSOR_BUS, FUNCION_BASE + 0x002, METODO_CON_BUFFER, ACCESO_ESCRITURA),
  esperar_listo = codigo_control(TIPO_EXTENSOR_BUS, FUNCION_BASE + 0x003, METODO_CON_BUFFER, ACCESO_ESCRITURA),
  enviar_ds4 = codigo_control(TIPO_EXTENSOR_BUS, FUNCION_BASE + 0x202, METODO_CON_BUFFER, ACCESO_ESCRITURA),
  notificacion_ds4 = codigo_control(TIPO_EXTENSOR_BUS, FUNCION_BASE + 0x203, METODO_CON_BUFFER, ACCESO_ESCRITURA),
};

constexpr std::uint32_t codigo(Peticion p) { return static_cast<std::uint32_t>(p); }

// The device interface class the bus registers, by which the client finds it.
struct Guid {
  std::uint32_t d1;
  std::uint16_t d2, d3;
  std::array<std::uint8_t, 8> d4;
};
inline constexpr Guid INTERFAZ_BUS = {
    0x96E42B22, 0xF5E9, 0x42F8, {0xB0, 0x43, 0xED, 0x0F, 0x93, 0x2F, 0x01, 0x4F}};
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, as Windows writes interface classes.
std::string texto_guid(const Guid& g);

// The interface version both sides were built for; the bus refuses a client of another.
inline constexpr std::uint32_t VERSION_COMUN = 0x0001;
inline constexpr std::uint32_t TIPO_DUALSHOCK4 = 2;

inline constexpr std::size_t LEN_ENCHUFAR = 16;
inline constexpr std::size_t LEN_DESENCHUFAR = 8;
inline constexpr std::size_t LEN_VERSION = 8;
inline constexpr std::size_t LEN_ESPERAR_LISTO = 8;
inline constexpr std::size_t LEN_ENVIO_DS4 = 20;
inline constexpr std::size_t LEN_NOTIFICACION_DS4 = 16;
inline constexpr std::size_t LEN_REPORTE_DS4 = 9;

// Serial numbers name a target on the bus; 0 is none. The client takes the first free one.
inline constexpr std::uint32_t PRIMERA_SERIE = 1;
inline constexpr std::uint32_t ULTIMA_SERIE = 16;

// `vendor` and `producto` 0 leave the driver's own DualShock 4 ids.
std::array<std::uint8_t, LEN_ENCHUFAR> registro_enchufar(std::uint32_t serie,
                                                         std::uint16_t vendor = 0,
                                                         std::uint16_t producto = 0);
std::array<std::uint8_t, LEN_DESENCHUFAR> registro_desenchufar(std::uint32_t serie);
std::array<std::uint8_t, LEN_VERSION> registro_version();
std::array<std::uint8_t, LEN_ESPERAR_LISTO> registro_esperar_listo(std::uint32_t serie);

// The 9 report bytes for the held report.
std::array<std::uint8_t, LEN_REPORTE_DS4> reporte_bus_ds4(const ReporteDs4& reporte);
std::array<std::uint8_t, LEN_ENVIO_DS4> registro_envio_ds4(std::uint32_t serie,
                                                           const ReporteDs4& reporte);

// The request for the next notification; the driver answers in the same record.
std::array<std::uint8_t, LEN_NOTIFICACION_DS4> registro_notificacion_ds4(std::uint32_t serie);

// What the game last asked of the controller through the bus. The large motor is the strong
// (low-frequency) one, the small motor the weak one.
struct EfectosBus {
  std::uint8_t motor_fuerte = 0;
  std::uint8_t motor_debil = 0;
  ColorLuz luz;
  bool operator==(const EfectosBus&) const = default;
};

// The driver's answer to a notification request of target `serie`; absent when it is shorter
// than the fields it must carry, names another size or belongs to another target.
std::optional<EfectosBus> leer_notificacion_ds4(std::span<const std::uint8_t> respuesta,
                                                std::uint32_t serie);

// The effects as the output report 0x05 (id first) that a game writes to a DualShock 4 on USB,
// so that the receiver of the game's output reports gets the same bytes whichever bus carried
// them: flags 0x07 (rumble, lightbar, flash) at 1, weak motor at 4, strong at 5, red, green and
// blue at 6 to 8, no flash.
std::array<std::uint8_t, DS4_SALIDA_LEN> salida_ds4(const EfectosBus& efectos);

// ---- Failures ------------------------------------------------------------------------------

// The client's steps, each of which can fail with a Windows error code.
enum class PasoBus { buscar, abrir, version, enchufar, esperar_listo, enviar, notificacion, desenchufar };

// The Windows error codes the bus's answers arrive as.
namespace error_win {
inline constexpr std::uint32_t FUNCION_NO_VALIDA = 1;
inline constexpr std::uint32_t ARCHIVO_NO_ENCONTRADO = 2;
inline constexpr std::uint32_t RUTA_NO_ENCONTRADA = 3;
inline constexpr std::uint32_t ACCESO_DENEGADO = 5;
inline constexpr std::uint32_t USO_COMPARTIDO = 32;
inline constexpr std::uint32_t NO_ADMITIDO = 50;
inline constexpr std::uint32_t DISPOSITIVO_NO_EXISTE = 55;
inline constexpr std::uint32_t PARAMETRO_NO_VALIDO = 87;
inline constexpr std::uint32_t OCUPADO = 170;
inline constexpr std::uint32_t YA_EXISTE = 183;
inline constexpr std::uint32_t NO_HAY_MAS = 259;
inline constexpr std::uint32_t SIN_DISPOSITIVO = 433;
inline constexpr std::uint32_t OPERACION_CANCELADA = 995;
inline constexpr std::uint32_t DISPOSITIVO_DESCONECTADO = 1167;
}  // namespace error_win

// What the client does after a step failed.
enum class Consecuencia {
  fallo,       // give up with `texto_fallo` (plugging in: after the last serial number)
  otra_serie,  // plugging in: try the next serial number
  seguir,      // go on as if the step had worked
  terminar,    // stop quietly (notifications of an unplugged target, a target already gone)
};
Consecuencia consecuencia(PasoBus paso, std::uint32_t error);

// The failure's own text, which the client throws and the virtual controller puts in its
// message ("no se pudo crear el mando virtual: {texto}. ...").
std::string texto_fallo(PasoBus paso, std::uint32_t error);

}  // namespace quorrel::vigem
