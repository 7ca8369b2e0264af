#include "mando/sony_dualshock4.hpp"

#include <cstring>

namespace quorrel {

namespace {

constexpr std::size_t CARA = 5;      // hat and face buttons
constexpr std::size_t CONTADOR = 7;  // PS and touchpad click below a 6-bit counter
constexpr unsigned DESPLAZAMIENTO_CONTADOR = 2;
constexpr std::size_t L2 = 8;
constexpr std::size_t R2 = 9;
constexpr std::size_t MARCA = 10;  // little-endian time stamp, 5.33 µs units

// Built from the HID usage tables. Input report 0x01: X, Y, Z, Rz (sticks), a hat switch in the
// low nibble of byte 5 followed by 14 buttons, a 6-bit vendor counter, Rx, Ry (analog triggers)
// and 54 vendor bytes (motion, status, touch). Output report 0x05 (lightbar and rumble, 31 data
// bytes). Vendor feature reports that the kernel's drivers ask for while binding: 0x02
// calibration, 0x12 pairing information, 0xA3 firmware information, 0x81 hardware address.
constexpr std::uint8_t DESCRIPTOR[] = {
    0x05, 0x01,              // Usage Page (Generic Desktop)
    0x09, 0x05,              // Usage (Game Pad)
    0xA1, 0x01,              // Collection (Application)
    0x85, 0x01,              //   Report ID (1)
    0x09, 0x30,              //   Usage (X)
    0x09, 0x31,              //   Usage (Y)
    0x09, 0x32,              //   Usage (Z)
    0x09, 0x35,              //   Usage (Rz)
    0x15, 0x00,              //   Logical Minimum (0)
    0x26, 0xFF, 0x00,        //   Logical Maximum (255)
    0x75, 0x08,              //   Report Size (8)
    0x95, 0x04,              //   Report Count (4)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x09, 0x39,              //   Usage (Hat switch)
    0x15, 0x00,              //   Logical Minimum (0)
    0x25, 0x07,              //   Logical Maximum (7)
    0x35, 0x00,              //   Physical Minimum (0)
    0x46, 0x3B, 0x01,        //   Physical Maximum (315)
    0x65, 0x14,              //   Unit (English Rotation: degrees)
    0x75, 0x04,              //   Report Size (4)
    0x95, 0x01,              //   Report Count (1)
    0x81, 0x42,              //   Input (Data, Variable, Absolute, Null State)
    0x65, 0x00,              //   Unit (None)
    0x45, 0x00,              //   Physical Maximum (0: same as logical)
    0x05, 0x09,              //   Usage Page (Button)
    0x19, 0x01,              //   Usage Minimum (1)
    0x29, 0x0E,              //   Usage Maximum (14)
    0x15, 0x00,              //   Logical Minimum (0)
    0x25, 0x01,              //   Logical Maximum (1)
    0x75, 0x01,              //   Report Size (1)
    0x95, 0x0E,              //   Report Count (14)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x06, 0x00, 0xFF,        //   Usage Page (Vendor Defined 0xFF00)
    0x09, 0x20,              //   Usage (0x20): report counter
    0x15, 0x00,              //   Logical Minimum (0)
    0x25, 0x3F,              //   Logical Maximum (63)
    0x75, 0x06,              //   Report Size (6)
    0x95, 0x01,              //   Report Count (1)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x05, 0x01,              //   Usage Page (Generic Desktop)
    0x09, 0x33,              //   Usage (Rx)
    0x09, 0x34,              //   Usage (Ry)
    0x15, 0x00,              //   Logical Minimum (0)
    0x26, 0xFF, 0x00,        //   Logical Maximum (255)
    0x75, 0x08,              //   Report Size (8)
    0x95, 0x02,              //   Report Count (2)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x06, 0x00, 0xFF,        //   Usage Page (Vendor Defined 0xFF00)
    0x09, 0x21,              //   Usage (0x21): motion, status and touch data
    0x95, 0x36,              //   Report Count (54)
    0x81, 0x02,              //   Input (Data, Variable, Absolute)
    0x85, 0x05,              //   Report ID (5)
    0x09, 0x22,              //   Usage (0x22): lightbar and rumble
    0x95, 0x1F,              //   Report Count (31)
    0x91, 0x02,              //   Output (Data, Variable, Absolute)
    0x85, 0x02,              //   Report ID (2)
    0x09, 0x24,              //   Usage (0x24): calibration
    0x95, 0x24,              //   Report Count (36)
    0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
    0x85, 0x12,              //   Report ID (0x12)
    0x09, 0x25,              //   Usage (0x25): pairing information
    0x95, 0x0F,              //   Report Count (15)
    0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
    0x85, 0xA3,              //   Report ID (0xA3)
    0x09, 0x26,              //   Usage (0x26): firmware information
    0x95, 0x30,              //   Report Count (48)
    0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
    0x06, 0x02, 0xFF,        //   Usage Page (Vendor Defined 0xFF02)
    0x85, 0x81,              //   Report ID (0x81)
    0x09, 0x27,              //   Usage (0x27): hardware address
    0x95, 0x06,              //   Report Count (6)
    0xB1, 0x02,              //   Feature (Data, Variable, Absolute)
    0xC0,                    // End Collection
};

std::uint8_t valor_cruceta(CrucetaDs4 c) {
  switch (c) {
    case CrucetaDs4::DS4_BUTTON_DPAD_NORTH: return 0;
    case CrucetaDs4::DS4_BUTTON_DPAD_NORTHEAST: return 1;
    case CrucetaDs4::DS4_BUTTON_DPAD_EAST: return 2;
    case CrucetaDs4::DS4_BUTTON_DPAD_SOUTHEAST: return 3;
    case CrucetaDs4::DS4_BUTTON_DPAD_SOUTH: return 4;
    case CrucetaDs4::DS4_BUTTON_DPAD_SOUTHWEST: return 5;
    case CrucetaDs4::DS4_BUTTON_DPAD_WEST: return 6;
    case CrucetaDs4::DS4_BUTTON_DPAD_NORTHWEST: return 7;
    case CrucetaDs4::DS4_BUTTON_DPAD_NONE: break;
  }
  return 8;  // null state: at rest
}

void poner_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

Rechazo analizar_dualshock4(std::span<const std::uint8_t> d, PadState& s) {
  using namespace sony_interno;
  if (const Rechazo r = comprobar(d); r != Rechazo::ninguno) return r;
  std::uint32_t bits = bits_cruceta(d[CARA]);
  for (const BitDs4& b : BOTONES_DS4) {
    if ((d[b.byte] >> b.bit) & 1u) bits |= 1u << static_cast<unsigned>(b.boton);
  }
  for (const BitEspecialDs4& b : ESPECIALES_DS4) {
    if ((d[b.byte] >> b.bit) & 1u) bits |= 1u << static_cast<unsigned>(b.boton);
  }
  leer_palancas(d, s);
  s.l2 = static_cast<double>(d[L2]) / 255.0;
  s.r2 = static_cast<double>(d[R2]) / 255.0;
  s.seq = d[CONTADOR] >> DESPLAZAMIENTO_CONTADOR;
  s.buttons = Botones(bits);
  return Rechazo::ninguno;
}

std::array<std::uint8_t, DS4_ENTRADA_LEN> reporte_usb_ds4(const ReporteDs4& r,
                                                          std::uint8_t contador,
                                                          std::uint16_t marca) {
  std::array<std::uint8_t, DS4_ENTRADA_LEN> b{};
  b[0] = DS4_ENTRADA_ID;
  b[1] = r.bThumbLX;
  b[2] = r.bThumbLY;
  b[3] = r.bThumbRX;
  b[4] = r.bThumbRY;
  b[CARA] = valor_cruceta(r.cruceta);
  for (const BitDs4& x : BOTONES_DS4) {
    if (r.tiene(x.flag)) b[x.byte] = static_cast<std::uint8_t>(b[x.byte] | (1u << x.bit));
  }
  for (const BitEspecialDs4& x : ESPECIALES_DS4) {
    if (r.tiene(x.especial)) b[x.byte] = static_cast<std::uint8_t>(b[x.byte] | (1u << x.bit));
  }
  b[CONTADOR] = static_cast<std::uint8_t>(b[CONTADOR] | ((contador & 0x3Fu) << DESPLAZAMIENTO_CONTADOR));
  b[L2] = r.bTriggerL;
  b[R2] = r.bTriggerR;
  poner_le16(&b[MARCA], marca);
  b[30] = 0x1B;  // status: cable connected, battery full
  b[33] = 1;     // one touch report...
  b[35] = 0x80;  // ...whose two points are both lifted
  b[39] = 0x80;
  return b;
}

std::span<const std::uint8_t> descriptor_ds4() { return DESCRIPTOR; }

std::vector<std::uint8_t> reporte_caracteristica_ds4(std::uint8_t id,
                                                     const std::array<std::uint8_t, 6>& mac) {
  std::vector<std::uint8_t> r;
  switch (id) {
    case DS4_CALIBRACION_ID: {
      r.assign(DS4_CALIBRACION_LEN, 0);
      // Gyro biases 0, then the six gyro limits alternating +8192 and -8192: firmware lays
      // them out either plus/minus per axis or three plus then three minus, and a driver
      // divides by each plus-minus difference, so both readings must give a non-zero range.
      // Then the gyro speeds (540) and the accelerometer limits (+/-8192 per axis).
      const auto s16 = [](int v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(v)); };
      for (std::size_t i = 0; i < 6; ++i) poner_le16(&r[7 + 2 * i], s16(i % 2 == 0 ? 8192 : -8192));
      poner_le16(&r[19], s16(540));
      poner_le16(&r[21], s16(540));
      for (std::size_t eje = 0; eje < 3; ++eje) {
        poner_le16(&r[23 + 4 * eje], s16(8192));
        poner_le16(&r[25 + 4 * eje], s16(-8192));
      }
      break;
    }
    case DS4_MAC_ID:
    case DS4_EMPAREJADO_ID: {
      r.assign(id == DS4_MAC_ID ? DS4_MAC_LEN : DS4_EMPAREJADO_LEN, 0);
      // The controller sends its address last octet first.
      for (std::size_t i = 0; i < 6; ++i) r[1 + i] = mac[5 - i];
      break;
    }
    case DS4_FIRMWARE_ID: {
      r.assign(DS4_FIRMWARE_LEN, 0);
      const char fecha[] = "Jan  1 2024";
      const char hora[] = "00:00:00";
      std::memcpy(&r[1], fecha, sizeof fecha - 1);
      std::memcpy(&r[17], hora, sizeof hora - 1);
      poner_le16(&r[35], 0x0100);  // hardware version
      poner_le16(&r[41], 0x0200);  // firmware version
      break;
    }
    default:
      return r;
  }
  r[0] = id;
  return r;
}

}  // namespace quorrel
