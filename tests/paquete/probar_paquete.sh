#!/usr/bin/env bash
# Builds the Debian package in its build folder (made and configured by scripts/paquete.sh), checks
# its hardening and lintian, installs it, uses the installed programs as an ordinary user, removes
# it and checks nothing of it stays.
# Usage: probar_paquete.sh BUILD_DIR
set -euo pipefail
mkdir -p "$1"
build="$(cd "$1" && pwd)"
salida="$build/paquete"
usuario="quorrel-prueba"

echo "-- package: building"
deb="$(bash "$(dirname "$0")/../../scripts/paquete.sh" "$build" | tail -n 1)"
echo "-- package: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"
dpkg-deb --field "$deb" Depends | sed 's/^/   Depends: /'

echo "-- package: hardening"
elfs="$salida/elf"
rm -rf "$elfs"
dpkg-deb -x "$deb" "$elfs"
for f in "$elfs"/usr/bin/* "$elfs"/usr/lib/quorrel/*.so; do
  nombre="${f#"$elfs"}"
  readelf -d "$f" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW' || { echo "FALLO: $nombre without bind now" >&2; exit 1; }
  readelf -lW "$f" | grep -q GNU_RELRO || { echo "FALLO: $nombre without relro" >&2; exit 1; }
  simbolos="$(readelf --dyn-syms -W "$f")"
  printf '%s\n' "$simbolos" | grep -q '__stack_chk_fail' \
    || { echo "FALLO: $nombre without the stack protector" >&2; exit 1; }
  # The window module calls no function fortify replaces; the programs do.
  case "$nombre" in
    /usr/bin/*) printf '%s\n' "$simbolos" | grep -Eq '__[a-z_]+_chk(@|$| )' \
                  || { echo "FALLO: $nombre without fortified calls" >&2; exit 1; } ;;
  esac
done
rm -rf "$elfs"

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
  if [ -n "${pid_servicio:-}" ]; then kill "$pid_servicio" 2>/dev/null || true; fi
  if id "$usuario" >/dev/null 2>&1; then
    pkill -KILL -u "$usuario" 2>/dev/null || true
    for _ in $(seq 50); do pgrep -u "$usuario" >/dev/null || break; sleep 0.1; done
    userdel -r "$usuario" >/dev/null 2>&1 || true
  fi
}
trap limpiar EXIT

echo "-- package: installing"
if dpkg-query -W -f='${Status}' quorrel 2>/dev/null | grep -q "install ok installed"; then
  fallar "a quorrel package is already installed on this machine; the test would replace it"
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >/dev/null
dpkg -L quorrel > "$salida/archivos.txt"

echo "-- package: the system service's units"
unidades=/usr/lib/systemd/system
for u in quorrel-servicio.service quorrel-servicio.socket; do
  [ -f "$unidades/$u" ] || fallar "the unit $u is not installed"
done
[ -x /usr/libexec/quorrel-servicio ] || fallar "the service's program is not installed"
verificado="$(systemd-analyze verify "$unidades/quorrel-servicio.socket" "$unidades/quorrel-servicio.service" 2>&1)" \
  || fallar "systemd-analyze verify: $verificado"
grep -qx 'ListenSequentialPacket=/run/quorrel-servicio.sock' "$unidades/quorrel-servicio.socket" \
  || fallar "the socket unit does not listen where the program asks"
grep -qx 'ExecStart=/usr/libexec/quorrel-servicio' "$unidades/quorrel-servicio.service" \
  || fallar "the service unit does not run the installed program"
[ -L /etc/systemd/system/sockets.target.wants/quorrel-servicio.socket ] \
  || fallar "the service's socket is not enabled on install"
getent group quorrel >/dev/null || fallar "the group quorrel was not made"

id "$usuario" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$usuario"
casa="$(getent passwd "$usuario" | cut -d: -f6)"
# setpriv execs the program itself (runuser would stay as its parent), so the pid of a program
# started in the background is the program's own and stopping it stops the program.
como_usuario() {
  setpriv --reuid="$usuario" --regid="$usuario" --init-groups \
    env -i HOME="$casa" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}

echo "-- package: the installed programs, as $usuario"
v="$(como_usuario quorrel --version)" || fallar "quorrel --version"
case "$v" in *1.2.0*) ;; *) fallar "quorrel --version printed: $v" ;; esac
como_usuario quorrel-sim --help >/dev/null || fallar "quorrel-sim --help"
# The window mode finds its module beside the program: without a display it gets as far as
# saying so (a missing module says something else).
[ -f /usr/lib/quorrel/quorrel-ventana.so ] || fallar "the window module is not installed"
w="$(como_usuario timeout 30 quorrel --simulado 2>&1)" && fallar "the window opened without a display"
case "$w" in *"no hay pantalla (DISPLAY)"*) ;; *) fallar "quorrel without a display said: $w" ;; esac

# The README's rapid-fire example, with the factory macros of the installed resource folder.
printf '%s\n' '{"rapid_fire": true, "rf_on_ms": 20.0, "rf_gap_ms": 20.0}' > "$casa/mis_ajustes.json"
chown "$usuario" "$casa/mis_ajustes.json"
replay="$(printf '%s\n' '{"t": 0.000, "r2": 1.0}' '{"t": 0.010, "r2": 1.0}' '{"t": 0.020, "r2": 1.0}' \
            '{"t": 0.030, "r2": 0.6}' | como_usuario quorrel-sim --ajustes "$casa/mis_ajustes.json")" \
  || fallar "quorrel-sim"
[ "$(printf '%s\n' "$replay" | grep -c '"rapid_fire":true')" -eq 4 ] || fallar "quorrel-sim output: $replay"
# Auto-Ping, a factory macro, taps D-pad up while R2 is held: the factory file was found.
printf '%s\n' "$replay" | grep -q 'Auto-Ping' || fallar "the factory macros were not used: $replay"

# The panel over the loopback server, as the user. `llamar PUERTO TOKEN METODO ARGS` prints the
# answer's status and body.
llamar() {
  python3 - "$@" <<'PY'
import sys, urllib.request, urllib.error
puerto, token, metodo, args = sys.argv[1:5]
peticion = urllib.request.Request(f"http://127.0.0.1:{puerto}/api/{metodo}", data=args.encode(),
                                  headers={"Content-Type": "application/json", "X-Quorrel-Token": token})
try:
    with urllib.request.urlopen(peticion, timeout=10) as r:
        print(r.status, r.read().decode())
except urllib.error.HTTPError as e:
    print(e.code, e.read().decode())
PY
}
panel() { # [flags...]: starts the panel as the user, sets $puerto and $token
  # Started directly, not through the function: a function in the background is a subshell, and
  # $! would name the subshell rather than the program.
  setpriv --reuid="$usuario" --regid="$usuario" --init-groups \
    env -i HOME="$casa" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    quorrel --panel-web --sin-navegador "$@" > "$salida/panel.out" 2>&1 &
  pid_panel=$!
  local linea=""
  for _ in $(seq 100); do
    linea="$(grep -m1 '^panel: http://127.0.0.1:' "$salida/panel.out" || true)"
    [ -n "$linea" ] && break
    sleep 0.2
  done
  [ -n "$linea" ] || fallar "the panel printed no address: $(cat "$salida/panel.out")"
  puerto="$(printf '%s' "$linea" | sed -E 's#^panel: http://127.0.0.1:([0-9]+)/.*#\1#')"
  token="${linea##*#}"
}
parar_panel() {
  kill "$pid_panel"
  wait "$pid_panel" || true
  pid_panel=""
  if pgrep -u "$usuario" -x quorrel >/dev/null; then fallar "the panel did not stop on SIGTERM"; fi
}

panel --simulado
r="$(llamar "$puerto" "$token" estado '[]')"
case "$r" in "200 {"*'"config"'*) ;; *) fallar "estado through the panel: $r" ;; esac
r="$(llamar "$puerto" "no-es-el-token" estado '[]')"
case "$r" in 401*) ;; *) fallar "a call with a wrong token was not refused: $r" ;; esac
parar_panel

# Without --simulado the panel works on the user's own files: a curve picked lands in the user's
# data folder, not beside the program.
panel
r="$(llamar "$puerto" "$token" set_curva '["Precision"]')"
case "$r" in 200*) ;; *) fallar "set_curva through the panel: $r" ;; esac
parar_panel
datos_usuario="$casa/.local/share/quorrel/profiles"
grep -q '"aim_expo"' "$datos_usuario/ajustes.json" 2>/dev/null \
  || fallar "the picked curve did not reach $datos_usuario/ajustes.json"
if grep -q "AVISO: no se puede escribir" "$salida/panel.out"; then
  fallar "the installed program warned about its normal data folder: $(cat "$salida/panel.out")"
fi

# The chain as the user against the service, which systemd would start (here by hand, as root,
# where no systemd runs): the user is a member of the group quorrel, so the service serves it.
usermod -a -G quorrel "$usuario"
/usr/libexec/quorrel-servicio --socket /run/quorrel-servicio.sock > "$salida/servicio.out" 2>&1 &
pid_servicio=$!
for _ in $(seq 100); do [ -S /run/quorrel-servicio.sock ] && break; sleep 0.1; done
[ -S /run/quorrel-servicio.sock ] || fallar "the service did not listen: $(cat "$salida/servicio.out")"
panel
r="$(llamar "$puerto" "$token" estado '[]')"
case "$r" in *'"admin":true'*'"acceso":"servicio"'*) ;; *) fallar "estado with the service: $r" ;; esac
parar_panel
d="$(como_usuario desocultar 2>&1)" || fallar "desocultar through the service: $d"
case "$d" in *"No hay ningun mando escondido."*) ;; *) fallar "desocultar through the service said: $d" ;; esac
kill "$pid_servicio"
wait "$pid_servicio" || fallar "the service did not stop cleanly: $(cat "$salida/servicio.out")"
pid_servicio=""

# The manual pages speak of the installed program, never of the folder it was built in.
for pagina in /usr/share/man/man1/quorrel.1.gz /usr/share/man/man1/quorrel-sim.1.gz /usr/share/man/man1/desocultar.1.gz; do
  [ -f "$pagina" ] || fallar "no manual page $pagina"
  if zgrep -q -F "$build" "$pagina"; then fallar "$pagina names the build folder $build"; fi
  # One language: the programs' Spanish, none of help2man's English words.
  if zgrep -Eq '^\.SH "?(NAME|SYNOPSIS|DESCRIPTION|OPTIONS|FILES|SEE ALSO|AUTHOR)|User Commands' "$pagina"; then
    fallar "$pagina mixes English into its Spanish"
  fi
  zgrep -q '^\.SH NOMBRE' "$pagina" || fallar "$pagina has no NOMBRE section"
done
zgrep -q -F '~/.local/share/quorrel/profiles' /usr/share/man/man1/quorrel.1.gz || fallar "quorrel.1 does not name the user's data folder"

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
[ ! -e /etc/systemd/system/sockets.target.wants/quorrel-servicio.socket ] \
  || fallar "the service's socket is still enabled after removal"
echo "-- package: passed"
