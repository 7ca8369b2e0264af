#pragma once
// What the core needs to know about the machine and the running process.

#include <cstdint>
#include <optional>
#include <string>

namespace quorrel::plataforma {

// The machine identifier the system keeps (/etc/machine-id, else /var/lib/dbus/machine-id),
// trimmed; absent when there is none or it is empty.
std::optional<std::string> id_maquina();

// The 48-bit hardware address of the first network interface that has a non-zero one,
// loopback excluded; absent when there is none.
std::optional<std::uint64_t> direccion_hardware();

// Whether the process runs with administrator rights (effective user id 0).
bool es_administrador();

}  // namespace quorrel::plataforma
