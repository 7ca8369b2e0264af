#pragma once
// What the tests need of the process's environment and rights, the same on every platform.

#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace quorrel::pruebas {

inline void poner_entorno(const char* nombre, const std::string& valor) {
#ifdef _WIN32
  ::_putenv_s(nombre, valor.c_str());
#else
  ::setenv(nombre, valor.c_str(), 1);
#endif
}

inline void quitar_entorno(const char* nombre) {
#ifdef _WIN32
  ::_putenv_s(nombre, "");  // an empty value removes it
#else
  ::unsetenv(nombre);
#endif
}

// The variable that places the user's own data folder, and that folder's name under it.
#ifdef _WIN32
inline constexpr const char* VARIABLE_DATOS_USUARIO = "LOCALAPPDATA";
inline constexpr const char* CARPETA_DATOS_USUARIO = "Quorrel";
inline constexpr char SEPARADOR_PATH = ';';
#else
inline constexpr const char* VARIABLE_DATOS_USUARIO = "XDG_DATA_HOME";
inline constexpr const char* CARPETA_DATOS_USUARIO = "quorrel";
inline constexpr char SEPARADOR_PATH = ':';
#endif

// Whether permission modes bind this process: not for root, who reads and writes anything, and
// not on Windows, whose files have no modes (the tests there use the read-only attribute).
inline bool modos_cuentan() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() != 0;
#endif
}

}  // namespace quorrel::pruebas
