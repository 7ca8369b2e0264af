#!/usr/bin/env bash
# The Windows lane: cross-builds build-windows/ with mingw-w64 and runs its portable tests under
# wine, in a wine prefix of its own inside the build folder; then the whole program under wine
# driven by the host's chromium, and the installer's silent round trip (in a prefix of its own).
#   bash scripts/windows.sh [-j N]
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
while getopts "j:" o; do
  case "$o" in
    j) jobs="$OPTARG" ;;
    *) echo "uso: $0 [-j N]" >&2; exit 2 ;;
  esac
done
dir="$raiz/build-windows"
werror="${QUORREL_WERROR:-ON}"

inicio=$SECONDS
cmake -S "$raiz" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORREL_WERROR="$werror" -DQUORREL_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$jobs"
echo "Windows build: $((SECONDS - inicio)) s"

export WINEPREFIX="$dir/wine" WINEDEBUG=-all WINEARCH=win64
# No crash dialog (it would wait for a click that never comes) and no prompt to install Mono or
# Gecko: the tests need neither.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
fi
# One wine server for the whole run: each test program then starts in well under a second.
wineserver -p 600 2>/dev/null || true  # (already up when wineboot just made the prefix)
# The prefix's own services (services.exe, winedevice, plugplay...) start with the first wine
# program and outlive it: started here with their output elsewhere, they never hold a test's
# output pipe open, which made ctest wait on a test that had long ended.
wineboot >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT

inicio=$SECONDS
# A test program that wine now and then leaves hanging at its exit (seen under a loaded machine,
# never on a second run) is stopped by the time-out and run once more.
(cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 150 --repeat until-pass:2)
echo "Windows tests under wine: $((SECONDS - inicio)) s"

# quorrel.exe --panel-web --simulado --sin-navegador under wine, in this prefix; the browser test
# drives its page from the host's chromium, switches the engine on and sees the telemetry move.
# The time-out stops a hung wine (the exit trap then ends what is left of it).
inicio=$SECONDS
if [ ! -d "$raiz/tests/navegador/node_modules" ]; then
  (cd "$raiz/tests/navegador" && npm ci --no-audit --no-fund)
fi
(cd "$raiz/tests/navegador" &&
   QUORREL_BIN="$dir/bin/quorrel.exe" QUORREL_FIXTURES="$raiz/tests/fixtures" QUORREL_CAPTURAS="$dir/capturas" \
   timeout -k 10 300 node --test --test-concurrency=1 panel_prueba.test.mjs)
echo "Windows program under wine, driven by the browser: $((SECONDS - inicio)) s"

# The installer and the zip, built and taken through a silent install and uninstall under wine.
inicio=$SECONDS
timeout -k 10 600 bash "$raiz/tests/paquete/probar_instalador_windows.sh" "$dir"
echo "Windows installer round trip under wine: $((SECONDS - inicio)) s"
