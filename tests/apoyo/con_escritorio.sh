#!/usr/bin/env bash
# Runs a Windows test program under wine on a virtual X server of its own, so that the program
# has a desktop to draw on and to copy from:
#   con_escritorio.sh <wine prefix> <width>x<height> <wine> <program> [arguments...]
# The prefix is the tests' desktop prefix, not the suite's: the suite's prefix runs without a
# display, and wine keeps the display of the first program of a prefix for all that follow.
# Its wine server is ended with the test. Exit 77 (skipped) when Xvfb cannot be started.
set -euo pipefail
prefijo="$1" tam="$2" wine="$3"
shift 3
command -v Xvfb >/dev/null || { echo "Xvfb no está instalado: prueba saltada"; exit 77; }
tmp="$(mktemp -d)"
Xvfb -displayfd 9 -noreset -nolisten tcp -screen 0 "${tam}x24" 9>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
acabar() {
  WINEPREFIX="$prefijo" wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap acabar EXIT
for _ in $(seq 200); do
  grep -q . "$tmp/display" 2>/dev/null && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
grep -q . "$tmp/display" 2>/dev/null || { echo "Xvfb no llegó a aceptar clientes: prueba saltada"; exit 77; }
export DISPLAY=":$(head -n1 "$tmp/display")"
export WINEPREFIX="$prefijo" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=d;mshtml=d;winemenubuilder.exe=d}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 </dev/null || true
fi
"$wine" "$@"
