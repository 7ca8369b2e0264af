#pragma once
// What the core needs to know about the machine and the running process.

#include <cstdint>
#include <optional>
#include <string>

namespace quorrel::plataforma {

class Sistema {
 public:
  virtual ~Sistema() = default;

  // The machine identifier the system keeps, trimmed; absent when there is none or it is empty.
  virtual std::optional<std::string> id_maquina() = 0;

  // The 48-bit hardware address of the first network interface that has a non-zero one,
  // loopback excluded; absent when there is none.
  virtual std::optional<std::uint64_t> direccion_hardware() = 0;

  // Whether the process runs with administrator rights.
  virtual bool es_administrador() = 0;
};

}  // namespace quorrel::plataforma
