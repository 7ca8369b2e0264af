#pragma once
// SHA-256 of a byte string, the same code on every platform (the serial is one short hash, not
// worth a cryptographic library).

#include <array>
#include <cstdint>
#include <string_view>

namespace quorrel::mantenimiento {

std::array<std::uint8_t, 32> sha256(std::string_view datos);

}  // namespace quorrel::mantenimiento
