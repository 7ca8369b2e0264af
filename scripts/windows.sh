#!/usr/bin/env bash
# The Windows lane: cross-builds build-windows/ with mingw-w64 and runs its portable tests under
# wine, in a wine prefix of its own inside the build folder.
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
