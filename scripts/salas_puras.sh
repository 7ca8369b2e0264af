#!/usr/bin/env bash
# Fails when a pure room reaches the operating system: a system header, a platform header other
# than the seams it may use, a call that prints, opens, asks the environment or the file system.
# Run by the build before the pure rooms are compiled; `salas_puras.sh SRC` checks SRC's rooms.
set -uo pipefail
src="${1:?usage: salas_puras.sh SRC_DIR}"

# room -> platform headers it may include (the file seam, for the store of user files)
declare -A costuras=(
  [comun]=""
  [mando]=""
  [ajustes]=""
  [almacen]="plataforma/archivos.hpp"
  [motor]=""
)

prohibido=(
  '#include <(unistd|fcntl|pwd|dirent|signal|pthread|poll|dlfcn|errno|stdio)\.h>'
  '#include <sys/'
  '#include <(fstream|iostream|cerrno)>'
  '\b(getenv|setenv|fopen|popen|system|puts)\s*\('
  '\b(v|f|vf)?printf\s*\('
  '::(open|read|write|close|fsync|stat|access|unlink|rename)\s*\('
  '/proc/|/dev/|/sys/'
  '\berrno\b'
  'std::(cout|cerr|clog|ifstream|ofstream|fstream)\b'
  '\b(std::filesystem|fs)::(exists|is_directory|is_regular_file|create_director(y|ies)|copy|copy_file|rename|remove|remove_all|status|symlink_status|read_symlink|absolute|canonical|weakly_canonical|current_path|temp_directory_path|directory_iterator|recursive_directory_iterator|last_write_time|file_size|permissions|space|resize_file)\b'
)

fallos=0
for sala in "${!costuras[@]}"; do
  [ -d "$src/$sala" ] || continue
  while IFS= read -r -d '' archivo; do
    # Comments may name what the code must not do.
    codigo="$(sed -E 's://.*$::' "$archivo")"
    for patron in "${prohibido[@]}"; do
      if lineas="$(grep -nE "$patron" <<<"$codigo")"; then
        while IFS= read -r l; do echo "$archivo:$l: a pure room must not do this"; done <<<"$lineas"
        fallos=1
      fi
    done
    while IFS= read -r l; do
      cabecera="$(sed -E 's:.*#include "([^"]+)".*:\1:' <<<"${l#*:}")"
      permitido=0
      for c in ${costuras[$sala]}; do [ "$cabecera" = "$c" ] && permitido=1; done
      if [ $permitido = 0 ]; then
        echo "$archivo:$l: a pure room includes no platform header"
        fallos=1
      fi
    done < <(grep -nE '#include "plataforma/' <<<"$codigo")
  done < <(find "$src/$sala" -name '*.cpp' -print0 -o -name '*.hpp' -print0)
done
exit $fallos
