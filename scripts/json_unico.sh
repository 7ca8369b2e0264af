#!/usr/bin/env bash
# Fails any code that parses JSON text around comun/json (analizar_json), whose nesting limit keeps a
# deep document from overflowing the stack. `json_unico.sh DIR...` checks the sources under each DIR.
# (That the pure rooms reach no operating system is checked by the build itself: cmake/Salas.cmake.)
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: json_unico.sh DIR..." >&2; exit 2; }
if malas="$(grep -rnE --include='*.cpp' --include='*.hpp' '\b(Json|json|ordered_json)::parse\s*\(' "$@" |
            grep -v '^[^:]*/comun/json\.cpp:' | grep -vE '^[^:]+:[0-9]+:\s*//')"; then
  sed 's/$/: text becomes JSON through analizar_json (comun\/json.hpp)/' <<<"$malas"
  exit 1
fi
exit 0
