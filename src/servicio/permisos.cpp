#include "servicio/permisos.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace quorrel::servicio {

namespace {

std::map<std::string, std::string> claves(std::string_view texto) {
  std::map<std::string, std::string> r;
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    std::size_t fin = texto.find('\n', inicio);
    if (fin == std::string_view::npos) fin = texto.size();
    const std::string_view linea = texto.substr(inicio, fin - inicio);
    inicio = fin + 1;
    const auto igual = linea.find('=');
    if (igual != std::string_view::npos && !linea.starts_with('#'))
      r[std::string(linea.substr(0, igual))] = std::string(linea.substr(igual + 1));
  }
  return r;
}

}  // namespace

bool sesion_local_activa(std::string_view texto, unsigned uid) {
  const auto c = claves(texto);
  auto valor = [&](const char* k) {
    auto it = c.find(k);
    return it == c.end() ? std::string() : it->second;
  };
  return valor("UID") == std::to_string(uid) && !valor("SEAT").empty() && valor("ACTIVE") == "1" &&
         valor("REMOTE") != "1" && (valor("STATE").empty() || valor("STATE") == "active");
}

std::optional<std::string> rechazo_permiso(const Credenciales& quien, const ReglasPermiso& reglas) {
  if (quien.uid == 0 && reglas.raiz_siempre) return std::nullopt;
  if (reglas.grupo && (quien.gid == *reglas.grupo ||
                       std::find(quien.grupos.begin(), quien.grupos.end(), *reglas.grupo) !=
                           quien.grupos.end())) {
    return std::nullopt;
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(reglas.sesiones, ec), fin; !ec && it != fin;
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream f(it->path());
    std::ostringstream texto;
    texto << f.rdbuf();
    if (sesion_local_activa(texto.str(), quien.uid)) return std::nullopt;
  }
  return "el usuario " + std::to_string(quien.uid) +
         " no tiene una sesión local activa en un puesto ni es del grupo «" + reglas.nombre_grupo +
         "»; el servicio no atiende su petición";
}

}  // namespace quorrel::servicio
