#!/usr/bin/env bash
# Fails when a pure room reaches the operating system: a system header, a platform header other
# than the seams it may use, a call that prints, opens, asks the environment or the file system.
# Also fails any code that parses JSON text around comun/json (analizar_json), whose nesting limit
# keeps a deep document from overflowing the stack.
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

todos="$(IFS='|'; echo "${prohibido[*]}")"
fallos=0
for sala in "${!costuras[@]}"; do
  [ -d "$src/$sala" ] || continue
  mapfile -d '' archivos < <(find "$src/$sala" \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)
  [ ${#archivos[@]} -gt 0 ] || continue
  # file:line:code of every line, comments cut off (they may name what the code must not do)
  codigo="$(grep -nHE '' "${archivos[@]}" | sed -E 's://.*$::')"
  if malas="$(grep -E "^[^:]+:[0-9]+:.*($todos)" <<<"$codigo")"; then
    sed 's/$/: a pure room must not do this/' <<<"$malas"
    fallos=1
  fi
  while IFS= read -r l; do
    [ -n "$l" ] || continue
    cabecera="$(sed -E 's:.*#include "([^"]+)".*:\1:' <<<"$l")"
    permitido=0
    for c in ${costuras[$sala]}; do [ "$cabecera" = "$c" ] && permitido=1; done
    if [ $permitido = 0 ]; then
      echo "$l: a pure room includes no platform header"
      fallos=1
    fi
  done <<<"$(grep -E '^[^:]+:[0-9]+:.*#include "plataforma/' <<<"$codigo")"
done
# One way from text to JSON, in every room and tool.
lugares=("$src")
[ -d "$src/../tools" ] && lugares+=("$src/../tools")
if malas="$(grep -rnE --include='*.cpp' --include='*.hpp' '\b(Json|json|ordered_json)::parse\s*\(' "${lugares[@]}" |
            grep -v '^[^:]*comun/json\.cpp:' | grep -vE '^[^:]+:[0-9]+:\s*//')"; then
  sed 's/$/: text becomes JSON through analizar_json (comun\/json.hpp)/' <<<"$malas"
  fallos=1
fi
exit $fallos
