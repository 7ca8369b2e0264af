#!/usr/bin/env bash
# Builds the Windows installer and zip from a Windows build and takes the installer through a
# silent round trip under wine, in a prefix of its own: install (/S), the files, the Start-menu
# entry, the uninstall key, the installed program runs; the player writes a file; installing
# again keeps it; the silent uninstall takes the program, the entry and the keys away and leaves
# the player's file as it was.
# Usage: probar_instalador_windows.sh [BUILD_WINDOWS]
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$raiz/build-windows}" && pwd)"
salida="$build/instalador"

fallar() { echo "FALLO: $*" >&2; exit 1; }

echo "-- installer: building"
mapfile -t hechos < <(bash "$raiz/scripts/instalador-windows.sh" "$build" "$salida" | tail -n 2)
instalador="${hechos[0]}"
portable="${hechos[1]}"
echo "-- installer: $(basename "$instalador") ($(du -k "$instalador" | cut -f1) KiB)," \
     "$(basename "$portable") ($(du -k "$portable" | cut -f1) KiB)"
version="$(sed -n 's/^project(quorrel VERSION \([0-9.]*\).*/\1/p' "$raiz/CMakeLists.txt")"

# The zip holds the same tree as the installer's.
python3 - "$portable" <<'PY' || fallar "the zip lacks part of the tree"
import sys, zipfile
nombres = set(zipfile.ZipFile(sys.argv[1]).namelist())
for n in ["Quorrel/bin/quorrel.exe", "Quorrel/share/quorrel/webui/index.html",
          "Quorrel/share/quorrel/profiles/macros.json",
          "Quorrel/share/quorrel/profiles/perfiles.json", "Quorrel/quorrel.ico"]:
    if n not in nombres:
        sys.exit(f"missing {n}")
PY

export WINEPREFIX="$salida/wine" WINEDEBUG=-all
rm -rf "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
# A Windows folder of the prefix as a path here.
carpeta() { winepath -u "$(wine cmd /c echo "$1" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
destino="$(carpeta '%LOCALAPPDATA%')/Programs/Quorrel"
menu="$(carpeta '%APPDATA%')/Microsoft/Windows/Start Menu/Programs"
clave='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorrel'
valor() { wine reg query "$clave" /v "$1" 2>/dev/null | tr -d '\r' | awk -v v="$1" '$1 == v {$1=""; $2=""; sub(/^ +/, ""); print}'; }

instalar() {
  wine "$instalador" /S
  wineserver -w
}

echo "-- installer: silent install"
instalar
for f in bin/quorrel.exe share/quorrel/webui/index.html share/quorrel/profiles/macros.json \
         share/quorrel/profiles/perfiles.json quorrel.ico desinstalar.exe; do
  [ -f "$destino/$f" ] || fallar "not installed: $f"
done
[ -e "$destino/share/quorrel/webui/pruebas" ] && fallar "the page's tests were installed"
[ -f "$menu/Quorrel.lnk" ] || fallar "no Start-menu entry in $menu"
[ "$(valor DisplayVersion)" = "$version" ] || fallar "uninstall key: DisplayVersion '$(valor DisplayVersion)'"
[ "$(valor DisplayName)" = "Quorrel" ] || fallar "uninstall key: DisplayName '$(valor DisplayName)'"
case "$(valor UninstallString)" in
  *desinstalar.exe*) ;;
  *) fallar "uninstall key: UninstallString '$(valor UninstallString)'" ;;
esac
salida_version="$(wine "$destino/bin/quorrel.exe" --version 2>&1 | tr -d '\r')"
case "$salida_version" in
  *"$version"*) ;;
  *) fallar "the installed program says '$salida_version'" ;;
esac

echo "-- installer: the player's files survive a new install and the uninstall"
mkdir -p "$destino/bin/profiles/plantillas"
printf '{\n  "sens": 1.5\n}\n' > "$destino/bin/profiles/ajustes.json"
printf 'no es un png\n' > "$destino/bin/profiles/plantillas/Ñandú.png"
suma="$(cd "$destino/bin/profiles" && find . -type f -exec sha256sum {} + | sort)"
instalar
[ "$(cd "$destino/bin/profiles" && find . -type f -exec sha256sum {} + | sort)" = "$suma" ] ||
  fallar "a new install changed the player's files"

echo "-- installer: silent uninstall"
wine "$destino/desinstalar.exe" /S
wineserver -w
for f in bin/quorrel.exe share quorrel.ico desinstalar.exe; do
  [ -e "$destino/$f" ] && fallar "left behind: $f"
done
[ -e "$menu/Quorrel.lnk" ] && fallar "the Start-menu entry is still there"
wine reg query "$clave" >/dev/null 2>&1 && fallar "the uninstall key is still there"
[ "$(cd "$destino/bin/profiles" && find . -type f -exec sha256sum {} + | sort)" = "$suma" ] ||
  fallar "the uninstall touched the player's files"
echo "-- installer: round trip under wine passed"
