#!/usr/bin/env bash
# Builds the app and the tools beside it, and runs the app. Arguments go to the app, e.g. --simulado.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
bash "$raiz/scripts/dependencias.sh"
cmake -S "$raiz" -B "$raiz/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$raiz/build" -j"$(nproc)" --target quorrel quorrel-sim desocultar quorrel_recursos
exec "$raiz/build/bin/quorrel" "$@"
