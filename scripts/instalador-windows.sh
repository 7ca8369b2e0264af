#!/usr/bin/env bash
# Builds the Windows installer and the portable zip from the Windows build's programs:
#   scripts/instalador-windows.sh [BUILD_WINDOWS] [SALIDA]
# BUILD_WINDOWS (default build-windows) holds bin/quorrel.exe and the other shipped programs;
# SALIDA (default BUILD_WINDOWS/instalador) receives Quorrel-<version>-instalador.exe and
# Quorrel-<version>-portable.zip, and the tree both are made of (Quorrel/).
# Both hold the same tree: bin\ the programs (the player's files go to bin\profiles, beside
# them), share\quorrel\ the panel page and the factory profiles, quorrel.ico. The zip is the
# portable setup: unpacked anywhere the player can write, bin\quorrel.exe runs as installed.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$raiz/build-windows}"
salida="${2:-$build/instalador}"
version="$(sed -n 's/^project(quorrel VERSION \([0-9.]*\).*/\1/p' "$raiz/CMakeLists.txt")"
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }

programas=(quorrel.exe desocultar.exe quorrel-sim.exe)
if [ ! -f "$build/bin/quorrel.exe" ]; then
  echo "$build/bin/quorrel.exe is missing: build the Windows programs first" >&2
  exit 1
fi

arbol="$salida/Quorrel"
rm -rf "$arbol"
mkdir -p "$arbol/bin" "$arbol/share/quorrel"
# Without their debugging sections: a hundredth of the size for the same code.
for p in "${programas[@]}"; do
  if [ -f "$build/bin/$p" ]; then
    x86_64-w64-mingw32-strip -o "$arbol/bin/$p" "$build/bin/$p"
  fi
done
cp -r "$raiz/resources/." "$arbol/share/quorrel/"
# The page as the Debian package ships it: without its tests.
mkdir -p "$arbol/share/quorrel/webui"
(cd "$raiz/webui" && find . -type f ! -path './pruebas/*' ! -name '*.test.js' ! -name '*.test.mjs' \
   -exec cp --parents {} "$arbol/share/quorrel/webui/" \;)

# The icon from the one drawing, in the sizes Windows asks for, each a PNG inside the .ico.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
tamanos=(16 24 32 48 64 256)
for t in "${tamanos[@]}"; do
  rsvg-convert -w "$t" -h "$t" "$raiz/packaging/quorrel.svg" -o "$tmp/$t.png"
done
python3 - "$arbol/quorrel.ico" "${tamanos[@]/#/$tmp/}" <<'PY'
import struct, sys
destino, pngs = sys.argv[1], [p + ".png" for p in sys.argv[2:]]
datos = [open(p, "rb").read() for p in pngs]
lados = [struct.unpack(">I", d[16:20])[0] for d in datos]  # the PNG header's width
cabecera = struct.pack("<HHH", 0, 1, len(datos))
desplazamiento = 6 + 16 * len(datos)
entradas = b""
for d, lado in zip(datos, lados):
    entradas += struct.pack("<BBBBHHII", lado % 256, lado % 256, 0, 0, 1, 32, len(d), desplazamiento)
    desplazamiento += len(d)
open(destino, "wb").write(cabecera + entradas + b"".join(datos))
PY

instalador="$salida/Quorrel-$version-instalador.exe"
portable="$salida/Quorrel-$version-portable.zip"
rm -f "$instalador" "$portable"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DRAIZ="$arbol" -DSALIDA="$instalador" \
  "$raiz/packaging/windows/quorrel.nsi"
(cd "$salida" && python3 -m zipfile -c "$portable" Quorrel)
echo "$instalador"
echo "$portable"
