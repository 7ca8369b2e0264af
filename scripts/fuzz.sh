#!/usr/bin/env bash
# Builds the fuzz targets (clang 14, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-clang/ and runs each for as long as asked, two at a time by default.
#
#   bash scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [TARGET...]
#
# TARGET is a name without "_fuzz" (reporte, reporte_bt, reporte_ds4, calibracion, salida_ds4,
# ajustes, macros, armas, perfiles, disparadores, dispositivos_hidhide, version, linea_sim, png);
# all of them by default. Each target keeps its
# corpus in build-clang/fuzz/corpus/TARGET (it grows across runs) and starts from its seeds in
# tests/fuzz/semillas/TARGET and from the factory files in resources/profiles. Anything found
# (crash, leak, time-out) is written to build-clang/fuzz/hallazgos/TARGET/ and the script exits
# with status 1; reproduce it with `build-clang/fuzz/TARGET_fuzz FILE`.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
segundos=60
paralelo=2
while getopts "t:j:" o; do
  case "$o" in
    t) segundos="$OPTARG" ;;
    j) paralelo="$OPTARG" ;;
    *) sed -n '2,14p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
todos=(reporte reporte_bt reporte_ds4 calibracion salida_ds4 ajustes macros armas perfiles disparadores dispositivos_hidhide version linea_sim png)
objetivos=("$@")
[ ${#objetivos[@]} -gt 0 ] || objetivos=("${todos[@]}")

dir="$raiz/build-clang"
CXX=clang++-14 cmake -S "$raiz" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORREL_WERROR="${QUORREL_WERROR:-ON}" -DQUORREL_SANITIZER=asan -DQUORREL_FUZZ=ON \
  -DQUORREL_THREAD_SAFETY=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target $(printf '%s_fuzz ' "${objetivos[@]}")

correr() { # target
  local t="$1" corpus="$dir/fuzz/corpus/$1" hallazgos="$dir/fuzz/hallazgos/$1"
  mkdir -p "$corpus" "$hallazgos"
  local semillas=()
  [ -d "$raiz/tests/fuzz/semillas/$t" ] && semillas+=("$raiz/tests/fuzz/semillas/$t")
  case "$t" in
    ajustes|macros|armas|perfiles|linea_sim) semillas+=("$raiz/resources/profiles") ;;
  esac
  local registro="$dir/fuzz/$t.log" estado=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz/${t}_fuzz" -max_total_time="$segundos" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$hallazgos/" "$corpus" "${semillas[@]}" \
    >"$registro" 2>&1 || estado=$?
  local ejecuciones
  ejecuciones="$(sed -n 's/^stat::number_of_executed_units: *//p' "$registro" | tail -1)"
  if [ "$estado" -eq 0 ]; then
    echo "$t: ${ejecuciones:-?} ejecuciones en ${segundos} s, nada encontrado (corpus: $(ls "$corpus" | wc -l))"
  else
    echo "$t: FALLO tras ${ejecuciones:-?} ejecuciones; ver $registro y $hallazgos/"
    grep -m3 -E "ERROR: |runtime error|invariant broken" "$registro" || true
    return 1
  fi
}
export -f correr
export dir raiz segundos
printf '%s\n' "${objetivos[@]}" | xargs -P "$paralelo" -I{} bash -c 'correr {}'
