#pragma once
// The controllers this program reads, as one table: a product's display name, its place in the
// choice of which controller to open, and its family. A family is the driver record of one
// report layout: the buses it serves, the feature reports to read when it is opened, its parser
// by transport, its output report by transport from one effects state, and what it can do.
// A Sony product that the table does not name is read with the DualSense's layout and opened
// last; the first DualShock 4's id is the virtual controller's and is never read.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mando/calibracion.hpp"
#include "mando/efectos.hpp"
#include "mando/pad_state.hpp"
#include "mando/sony_dualsense.hpp"
#include "mando/sony_dualshock4.hpp"

namespace quorrel {

inline constexpr std::uint16_t SONY_VID = 0x054C;

// A family's input layout.
enum class Disposicion { dualsense, dualshock4 };

// What a family's controllers have beyond sticks, triggers and buttons.
struct Capacidades {
  bool movimiento = false;
  bool tactil = false;
  bool bateria = false;
  bool vibracion = false;
  bool barra_luz = false;
  bool luces_jugador = false;
  bool operator==(const Capacidades&) const = default;
};

struct FamiliaMando {
  Disposicion disposicion;
  std::string_view nombre;
  std::uint16_t vendor_id;
  bool usb;
  bool bluetooth;
  Capacidades capacidades;
  // The feature reports to read, in order, once the controller is opened on a transport.
  std::span<const PeticionCaracteristica> (*arranque)(Transporte);
  // Reads one of those feature reports (id byte first) into the controller's data.
  Rechazo (*leer_caracteristica)(Transporte, std::uint16_t product_id, std::span<const std::uint8_t>,
                                 DatosMando&);
  // Reads an input report through the controller's calibration; never throws nor allocates.
  Rechazo (*analizar_reporte)(Transporte, std::span<const std::uint8_t>, PadState&, const Calibracion&);
  // The output report that carries the whole effects state; `secuencia` counts reports on
  // transports that number them (the DualSense's Bluetooth), and is ignored elsewhere.
  ReporteSalida (*reporte_salida)(const EstadoEfectos&, Transporte, std::uint8_t secuencia,
                                  const DatosMando&);
  // The output report to write once after start-up, before any other; none when `largo` is 0.
  ReporteSalida (*reporte_preparacion)(Transporte, std::uint8_t secuencia);
  // The lightbar report written to every model: one layout whatever was opened.
  std::array<std::uint8_t, LUZ_REPORT_LEN> (*reporte_luz)(ColorLuz);

  constexpr bool sirve(Transporte t) const { return t == Transporte::usb ? usb : bluetooth; }
  // A product of this family: the vendor's, and the product table's layout for it.
  bool es_suyo(std::uint16_t vid, std::uint16_t pid) const;
  Rechazo analizar(Transporte t, std::span<const std::uint8_t> d, PadState& s,
                   const Calibracion& cal) const {
    return analizar_reporte(t, d, s, cal);
  }
  // USB with the nominal calibration: sticks, triggers and buttons are read exactly; motion in
  // the nominal full ranges.
  Rechazo analizar(std::span<const std::uint8_t> d, PadState& s) const {
    static constexpr Calibracion NOMINAL{};
    return analizar_reporte(Transporte::usb, d, s, NOMINAL);
  }
};

struct ProductoSony {
  std::uint16_t product_id;
  std::string_view nombre;
  int prioridad;  // lower is opened first
  Disposicion disposicion;
};

inline constexpr std::array<ProductoSony, 3> PRODUCTOS = {{
    {PID_EDGE, "DualSense Edge", 0, Disposicion::dualsense},
    {PID_DUALSENSE, "DualSense", 1, Disposicion::dualsense},
    {PID_DUALSHOCK4, "DualShock 4", 2, Disposicion::dualshock4},
}};
// The place of a Sony product that PRODUCTOS does not name.
inline constexpr int PRIORIDAD_OTROS = 2;

// Every family, in the order of Disposicion.
std::span<const FamiliaMando> familias();

// The table entry of a Sony product id; nullptr for one it does not name.
const ProductoSony* producto_sony(std::uint16_t product_id);
// The family of a layout.
const FamiliaMando& familia(Disposicion disposicion);
// The layout of a Sony product: its table entry's, else the DualSense's.
Disposicion disposicion_de(std::uint16_t product_id);
// Where a Sony product comes in the choice of the controller to open.
int prioridad_de(std::uint16_t product_id);

// A Sony device with the virtual controller's identity.
constexpr bool es_mando_virtual(std::uint16_t vendor_id, std::uint16_t product_id) {
  return vendor_id == SONY_VID && product_id == PID_DUALSHOCK4_V1;
}
// A Sony device that may be a physical controller.
constexpr bool es_mando_fisico(std::uint16_t vendor_id, std::uint16_t product_id) {
  return vendor_id == SONY_VID && product_id != PID_DUALSHOCK4_V1;
}

}  // namespace quorrel
