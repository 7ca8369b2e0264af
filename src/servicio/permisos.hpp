#pragma once
// Who may ask the service to hide a controller or make a virtual pad: root, a user with an
// active local session on a seat (as logind records it under /run/systemd/sessions), or a member
// of the package's group. A session on a seat is what the desktop's own rules give the
// controller's hidraw node to, so the service asks no more of the user than the controller does;
// the group is for a machine without logind, or a user who plays from elsewhere, and is given by
// the administrator on purpose. A remote session (ssh) or one in the background is not enough:
// it is not the person in front of the screen.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::servicio {

// The peer of a connection, as the kernel vouches for it.
struct Credenciales {
  int pid = 0;
  unsigned uid = 0;
  unsigned gid = 0;
  std::vector<unsigned> grupos;  // supplementary groups
};

struct ReglasPermiso {
  // Root may always ask. Tests that run as root turn this off to stand for another user.
  bool raiz_siempre = true;
  // logind's session files.
  std::filesystem::path sesiones = "/run/systemd/sessions";
  // The group whose members may ask; absent when it does not exist on this machine.
  std::optional<unsigned> grupo;
  std::string nombre_grupo = "quorrel";
};

// Whether one of logind's session files (its text) is an active local session of `uid` on a seat.
bool sesion_local_activa(std::string_view texto, unsigned uid);

// Why this peer may not ask (in words for the user); absent when it may.
std::optional<std::string> rechazo_permiso(const Credenciales& quien, const ReglasPermiso& reglas);

}  // namespace quorrel::servicio
