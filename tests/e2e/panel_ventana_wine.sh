#!/usr/bin/env bash
# quorrel.exe with no option under wine opens the panel in an application window of the browser
# and ends when that window closes. The browser is the tests' own (it writes its arguments and
# closes after 3 s), made known to the prefix as the system's App Paths know an installed one.
# Run by scripts/windows.sh in the lane's own prefix (WINEPREFIX), never a player's.
#   panel_ventana_wine.sh BUILD_WINDOWS
set -euo pipefail
build="$(cd "$1" && pwd)"
: "${WINEPREFIX:?the wine prefix of the lane}"
fallar() { echo "FALLO: $*" >&2; exit 1; }

tmp="$(mktemp -d)"
clave='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\chrome.exe'
trap 'wine reg delete "$clave" /f >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
wine reg add "$clave" /ve /d "$(winepath -w "$build/tests/navegador_falso_windows.exe")" /f >/dev/null 2>&1

export QUORREL_NAVEGADOR_REGISTRO="$(winepath -w "$tmp")\\argumentos.txt" QUORREL_NAVEGADOR_ESPERA=3000
codigo=0
salida="$(timeout -k 5 60 wine "$build/bin/quorrel.exe" --simulado </dev/null 2>&1 | tr -d '\r')" || codigo=$?
[ "$codigo" = 0 ] || fallar "quorrel.exe ended with $codigo: $salida"
grep -q '^panel: http://127\.0\.0\.1:[0-9]*/#[0-9a-f]\{32\}$' <<<"$salida" || fallar "no address line: $salida"
grep -q '^parado: panel cerrado' <<<"$salida" || fallar "the run did not end with the window: $salida"
mapfile -t argumentos < <(tr -d '\r' < "$tmp/argumentos.txt")
[[ "${argumentos[0]:-}" == --app=file:///*/panel.html ]] || fallar "the browser was given '${argumentos[0]:-}'"
token="$(sed -n 's|^panel: .*#||p' <<<"$salida")"
grep -q "$token" "$tmp/argumentos.txt" && fallar "the token is on the browser's command line"
perfil="${argumentos[1]#--user-data-dir=}"
[ -n "$perfil" ] && [ "$perfil" != "${argumentos[1]}" ] || fallar "no profile of its own: '${argumentos[1]:-}'"
carpeta="$(winepath -u "$perfil" 2>/dev/null)"
[ -n "$carpeta" ] || fallar "no path here for $perfil"
carpeta="$(dirname "$carpeta")"
[ -d "$(dirname "$carpeta")" ] || fallar "the temporary folder $(dirname "$carpeta") is not there"
[ -e "$carpeta" ] && fallar "the page's folder was left behind: $carpeta"
echo "-- the panel's window under wine: opened, closed, nothing left"
