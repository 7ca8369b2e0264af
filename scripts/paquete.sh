#!/usr/bin/env bash
# Builds the Debian package: build/paquete/quorrel_<version>_<arch>.deb
# An optional argument names another build folder (an existing one keeps its configuration).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$raiz/build}"
bash "$raiz/scripts/dependencias.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$raiz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target quorrel quorrel-sim desocultar quorrel-servicio quorrel_recursos \
      quorrel_man quorrel_changelog >/dev/null
rm -rf "$build/paquete"
(cd "$build" && cpack -G DEB -B "$build/paquete" >/dev/null)
ls "$build"/paquete/quorrel_*.deb
