#!/usr/bin/env bash
# Builds and runs every test: the whole suite in a normal build (GCC), the Debian package, the
# threaded tests under ThreadSanitizer, then one clang build that checks the lock rules, runs the
# whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer and the fuzz targets briefly;
# between the last two, the Windows lane (scripts/windows.sh): the mingw-w64 build and its tests
# under wine.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
bash "$raiz/scripts/dependencias.sh"
jobs="$(nproc)"
# The browser tests' node packages, pinned by their lock file.
if [ ! -d "$raiz/tests/navegador/node_modules" ]; then
  (cd "$raiz/tests/navegador" && npm ci --no-audit --no-fund)
fi
werror="${QUORREL_WERROR:-ON}"

construir() { # dir sanitizer [targets...]
  local dir="$1" san="$2"
  shift 2
  cmake -S "$raiz" -B "$raiz/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORREL_WERROR="$werror" \
        -DQUORREL_SANITIZER="$san" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$raiz/$dir" -j"$jobs" --target "$@"
  else
    cmake --build "$raiz/$dir" -j"$jobs"
  fi
}

echo "== normal build =="
construir build ""
(cd "$raiz/build" && ctest --output-on-failure -j"$jobs")

echo "== Debian package =="
bash "$raiz/tests/paquete/probar_paquete.sh" "$raiz/build-paquete"

echo "== ThreadSanitizer (threaded tests) =="
cmake -S "$raiz" -B "$raiz/build-tsan" -DQUORREL_SANITIZER=tsan >/dev/null
# Only the threaded tests run here, so only they are built (test names are their targets).
mapfile -t hilos < <(cd "$raiz/build-tsan" && ctest -N -L hilos | sed -n 's/^ *Test *#[0-9]*: //p')
construir build-tsan tsan "${hilos[@]}"
# Newer kernels randomise mmap with more bits than this TSan runtime accepts; run it without ASLR.
envoltura=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  envoltura=(setarch "$(uname -m)" -R)
fi
(cd "$raiz/build-tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$raiz/tests/tsan.supp" \
   "${envoltura[@]}" ctest --output-on-failure -j"$jobs" -L hilos)

# One clang build serves three checks: the lock rules (-Wthread-safety as errors), the whole suite
# under AddressSanitizer + UndefinedBehaviorSanitizer, and the fuzz targets, run 20 s each.
echo "== clang 14, AddressSanitizer + UndefinedBehaviorSanitizer, -Wthread-safety: the whole suite =="
CXX=clang++-14 cmake -S "$raiz" -B "$raiz/build-clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORREL_WERROR="$werror" -DQUORREL_SANITIZER=asan -DQUORREL_FUZZ=ON -DQUORREL_THREAD_SAFETY=ON >/dev/null
cmake --build "$raiz/build-clang" -j"$jobs"
(cd "$raiz/build-clang" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
   LSAN_OPTIONS=suppressions="$raiz/tests/lsan.supp" \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$jobs")

echo "== Windows: the mingw-w64 build and its portable tests under wine =="
bash "$raiz/scripts/windows.sh" -j "$jobs"

echo "== fuzz targets, 20 s each =="
QUORREL_WERROR="$werror" bash "$raiz/scripts/fuzz.sh" -t 20 -j "$jobs"
echo "== all suites passed =="
