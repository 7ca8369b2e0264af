#!/usr/bin/env bash
# The purity check of the build: it passes the tree as it is and fails a pure room that reaches the
# operating system, naming the line.
set -u
raiz="$(cd "$(dirname "$0")/.." && pwd)"
comprobar="$raiz/scripts/salas_puras.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
falla=0
bash "$comprobar" "$raiz/src" || { echo "the tree itself fails the check"; falla=1; }

caso() { # room file-content expected-rc
  rm -rf "$tmp/src"; mkdir -p "$tmp/src/$1"
  printf '%s\n' "$2" > "$tmp/src/$1/x.cpp"
  bash "$comprobar" "$tmp/src" > "$tmp/salida" 2>&1
  local rc=$?
  if [ "$rc" != "$3" ]; then echo "room $1, '$2': exit $rc, expected $3"; cat "$tmp/salida"; falla=1; fi
  if [ "$3" = 1 ] && ! grep -q "x.cpp:1:" "$tmp/salida"; then echo "'$2': the line is not named"; falla=1; fi
}
caso motor 'const char* h = std::getenv("HOME");' 1
caso comun '#include <unistd.h>' 1
caso ajustes 'std::cout << "hola";' 1
caso mando 'if (fs::exists(p)) {}' 1
caso motor '#include "plataforma/hid.hpp"' 1
caso almacen '#include "plataforma/sistema.hpp"' 1
caso almacen '#include "plataforma/archivos.hpp"' 0
caso comun 'std::snprintf(buf, sizeof buf, "%d", 1);  // no std::cout here' 0
caso cadena 'std::cout << "not a pure room";' 0
exit $falla
