#!/usr/bin/env bash
# Builds the Debian package from a configured build folder, checks it with lintian, installs it,
# uses the installed programs as an ordinary user, removes it and checks nothing of it stays.
# Usage: probar_paquete.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
salida="$build/paquete"
usuario="quorrel-prueba"

echo "-- package: building"
deb="$(bash "$(dirname "$0")/../../scripts/paquete.sh" "$build" | tail -n 1)"
echo "-- package: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"
dpkg-deb --field "$deb" Depends | sed 's/^/   Depends: /'

echo "-- package: lintian"
lintian --fail-on error --tag-display-limit 0 "$deb"

if [ "$(id -u)" -ne 0 ]; then
  echo "-- package: not root, so it is not installed here (lintian passed)"
  exit 0
fi

fallar() { echo "FALLO: $*" >&2; exit 1; }
limpiar() {
  if dpkg-query -W -f='${Status}' quorrel 2>/dev/null | grep -q "install ok installed"; then
    dpkg --purge quorrel >/dev/null 2>&1 || true
  fi
  if [ -n "${pid_panel:-}" ]; then kill "$pid_panel" 2>/dev/null || true; fi
  if id "$usuario" >/dev/null 2>&1; then userdel -r "$usuario" >/dev/null 2>&1 || true; fi
}
trap limpiar EXIT

echo "-- package: installing"
if dpkg-query -W -f='${Status}' quorrel 2>/dev/null | grep -q "install ok installed"; then
  fallar "a quorrel package is already installed on this machine; the test would replace it"
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >/dev/null
dpkg -L quorrel > "$salida/archivos.txt"

id "$usuario" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$usuario"
casa="$(getent passwd "$usuario" | cut -d: -f6)"
como_usuario() { runuser -u "$usuario" -- env -i HOME="$casa" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }

echo "-- package: the installed programs, as $usuario"
v="$(como_usuario quorrel --version)" || fallar "quorrel --version"
case "$v" in *1.2.0*) ;; *) fallar "quorrel --version printed: $v" ;; esac
como_usuario quorrel-sim --help >/dev/null || fallar "quorrel-sim --help"

# The README's rapid-fire example, with the factory macros of the installed resource folder.
printf '%s\n' '{"rapid_fire": true, "rf_on_ms": 20.0, "rf_gap_ms": 20.0}' > "$casa/mis_ajustes.json"
chown "$usuario" "$casa/mis_ajustes.json"
replay="$(printf '%s\n' '{"t": 0.000, "r2": 1.0}' '{"t": 0.010, "r2": 1.0}' '{"t": 0.020, "r2": 1.0}' \
            '{"t": 0.030, "r2": 0.6}' | como_usuario quorrel-sim --ajustes "$casa/mis_ajustes.json")" \
  || fallar "quorrel-sim"
[ "$(printf '%s\n' "$replay" | grep -c '"rapid_fire":true')" -eq 4 ] || fallar "quorrel-sim output: $replay"
# Auto-Ping, a factory macro, taps D-pad up while R2 is held: the factory file was found.
printf '%s\n' "$replay" | grep -q 'Auto-Ping' || fallar "the factory macros were not used: $replay"

echo "-- package: removing"
dpkg --purge quorrel >/dev/null
quedan=()
while IFS= read -r f; do
  # Folders shared with the system (/usr/bin...) stay; every file, and the package's own folders, go.
  case "$f" in
    /usr/share/quorrel|/usr/share/quorrel/*|/usr/share/doc/quorrel|/usr/share/doc/quorrel/*)
      if [ -e "$f" ]; then quedan+=("$f"); fi ;;
    *) if [ -e "$f" ] && [ ! -d "$f" ]; then quedan+=("$f"); fi ;;
  esac
done < "$salida/archivos.txt"
[ ${#quedan[@]} -eq 0 ] || fallar "left behind after removal: ${quedan[*]}"
echo "-- package: passed"
