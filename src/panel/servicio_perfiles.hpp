#pragma once
// Profiles: the table of saved snapshots of the settings, and the commands that save, load and
// delete one. The service owns the table and its lock. Locks: the save lock (`Guardado`) is taken
// before this one, when the table is copied for writing; nothing is taken under this one.

#include <string>
#include <vector>

#include "almacen/perfiles.hpp"
#include "comun/cerrojos.hpp"
#include "panel/compartido.hpp"

namespace quorrel::panel {

class Filas;
class ServicioHud;

class ServicioPerfiles {
 public:
  ServicioPerfiles(Engine& motor, plataforma::Archivos& archivos, Textos& textos,
                   Guardado& guardado, ManijaCadena& cadena, ServicioHud& hud);

  static void filas(Filas& f);

  void guardar_perfil(const std::string& nombre) QUORREL_EXCLUDES(_m);
  void cargar_perfil(const std::string& nombre) QUORREL_EXCLUDES(_m);
  void borrar_perfil(const std::string& nombre) QUORREL_EXCLUDES(_m);

  // The profiles' names, sorted.
  std::vector<std::string> nombres() const QUORREL_EXCLUDES(_m);

 private:
  void guardar() QUORREL_EXCLUDES(_m);

  Engine& _motor;
  Textos& _textos;
  Guardado& _guardado;
  ManijaCadena& _cadena;
  ServicioHud& _hud;
  mutable Mutex _m;
  perfiles::TablaPerfiles _tabla QUORREL_GUARDED_BY(_m);
};

}  // namespace quorrel::panel
