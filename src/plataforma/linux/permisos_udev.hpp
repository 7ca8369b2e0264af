#pragma once
// What to tell a player whose device node cannot be opened for lack of rights: the package's
// udev rule gives the nodes to the user at the seat, and needs reloading after it is installed.

#include <cerrno>
#include <string>
#include <system_error>

namespace quorrel::plataforma {

inline constexpr const char* REGLA_UDEV = "/usr/lib/udev/rules.d/70-quorrel.rules";

inline bool es_falta_de_permiso(int err) { return err == EACCES || err == EPERM; }

// "<node>: <system text>; " followed by where the access comes from and how to reload it.
inline std::string ayuda_permiso_udev(const std::string& nodo, const std::string& texto_sistema) {
  return nodo + ": " + texto_sistema + "; el acceso lo da al usuario de la sesion la regla de udev " +
         REGLA_UDEV + " (la instala el paquete): si acabas de instalarla, recargala con "
         "\"sudo udevadm control --reload-rules && sudo udevadm trigger\" o vuelve a enchufar el mando";
}

}  // namespace quorrel::plataforma
