#pragma once
// The CRC-32 that guards the Sony controllers' Bluetooth reports: the standard reflected CRC-32
// (polynomial 0xEDB88320) over one seed byte, the Bluetooth HID header of the report's kind
// (input, output, feature), then the report from its id byte on. The report carries it
// little-endian in its last four bytes.

#include <cstdint>
#include <span>

namespace quorrel {

inline constexpr std::uint8_t SEMILLA_CRC_ENTRADA = 0xA1;
inline constexpr std::uint8_t SEMILLA_CRC_SALIDA = 0xA2;
inline constexpr std::uint8_t SEMILLA_CRC_CARACTERISTICA = 0xA3;

std::uint32_t crc32_sony(std::uint8_t semilla, std::span<const std::uint8_t> datos);

// Whether the last four bytes of `reporte` are the CRC of the bytes before them.
bool crc_valido(std::uint8_t semilla, std::span<const std::uint8_t> reporte);
// Writes the CRC of the bytes before the last four into them.
void poner_crc(std::uint8_t semilla, std::span<std::uint8_t> reporte);

}  // namespace quorrel
