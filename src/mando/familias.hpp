#pragma once
// The controllers this program reads, as one table: a product's display name, its place in the
// choice of which controller to open, and its family, whose parser reads its input reports.
// A Sony product that the table does not name is read with the DualSense's layout and opened
// last; the first DualShock 4's id is the virtual controller's and is never read.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mando/pad_state.hpp"
#include "mando/sony_dualsense.hpp"
#include "mando/sony_dualshock4.hpp"

namespace quorrel {

inline constexpr std::uint16_t SONY_VID = 0x054C;

// A family's input layout.
enum class Disposicion { dualsense, dualshock4 };

struct FamiliaMando {
  Disposicion disposicion;
  Rechazo (*analizar)(std::span<const std::uint8_t>, PadState&);
  // The lightbar report written to every model: one layout whatever was opened.
  std::array<std::uint8_t, LUZ_REPORT_LEN> (*reporte_luz)(ColorLuz);
};

struct ProductoSony {
  std::uint16_t product_id;
  std::string_view nombre;
  int prioridad;  // lower is opened first
  Disposicion disposicion;
};

inline constexpr std::array<ProductoSony, 4> PRODUCTOS = {{
    {PID_EDGE, "DualSense Edge", 0, Disposicion::dualsense},
    {PID_DUALSENSE, "DualSense", 1, Disposicion::dualsense},
    {PID_DUALSHOCK4, "DualShock 4", 2, Disposicion::dualshock4},
    {0x0BA0, "DualShock 4 (adaptador USB)", 2, Disposicion::dualshock4},  // its wireless adaptor
}};
// The place of a Sony product that PRODUCTOS does not name.
inline constexpr int PRIORIDAD_OTROS = 2;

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
