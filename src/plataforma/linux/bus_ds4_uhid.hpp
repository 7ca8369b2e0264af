#pragma once
// The virtual bus on Linux: each target is a DualShock 4 created through the kernel's user-space
// HID device (/dev/uhid). It presents Sony's vendor id and the DualShock 4 product id on USB, so
// the kernel's own driver binds it and games, and hidraw enumeration, see a DualShock 4.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "plataforma/bus_ds4.hpp"

namespace quorrel::plataforma {

inline constexpr std::uint16_t DS4_VID = 0x054C;
inline constexpr std::uint16_t DS4_PID = 0x05C4;

// Ids and lengths (id byte included) of the reports the virtual controller declares.
inline constexpr std::uint8_t DS4_ENTRADA_ID = 0x01;
inline constexpr std::size_t DS4_ENTRADA_LEN = 64;
inline constexpr std::uint8_t DS4_SALIDA_ID = 0x05;
inline constexpr std::size_t DS4_SALIDA_LEN = 32;
inline constexpr std::uint8_t DS4_CALIBRACION_ID = 0x02;
inline constexpr std::size_t DS4_CALIBRACION_LEN = 37;
inline constexpr std::uint8_t DS4_MAC_ID = 0x81;
inline constexpr std::size_t DS4_MAC_LEN = 7;
inline constexpr std::uint8_t DS4_EMPAREJADO_ID = 0x12;
inline constexpr std::size_t DS4_EMPAREJADO_LEN = 16;
inline constexpr std::uint8_t DS4_FIRMWARE_ID = 0xA3;
inline constexpr std::size_t DS4_FIRMWARE_LEN = 49;

// The USB report descriptor of the virtual controller.
std::span<const std::uint8_t> descriptor_ds4();

// Input report 0x01 as the controller sends it for `reporte`; `contador` goes into the upper
// six bits of byte 7 and `marca` (5.33 µs units) into bytes 10-11.
std::array<std::uint8_t, DS4_ENTRADA_LEN> reporte_usb_ds4(const ReporteDs4& reporte,
                                                          std::uint8_t contador,
                                                          std::uint16_t marca = 0);

class BusDs4Uhid : public BusDs4 {
 public:
  // Opens the descriptor that stands for /dev/uhid, read-write; returns -1 with errno set on
  // failure. Each target opens its own.
  using Abridor = std::function<int()>;

  // Without an opener, /dev/uhid is opened.
  explicit BusDs4Uhid(Abridor abrir = {});

  // Throws std::runtime_error with "/dev/uhid: " and the system's error text when the device
  // cannot be opened or the controller cannot be created.
  std::unique_ptr<ObjetivoDs4> crear_objetivo() override;

 private:
  Abridor _abrir;
};

}  // namespace quorrel::plataforma
