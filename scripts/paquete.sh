#!/usr/bin/env bash
# Builds the Debian package: <folder>/paquete/quorrel_<version>_<arch>.deb
# The package has a build folder of its own (build-paquete, or the one an optional argument names),
# configured with Debian's hardening flags (dpkg-buildflags: stack protector, fortify, relro, bind
# now), so that a development build keeps its own flags.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$raiz/build-paquete}"
# Absolute, as cpack below runs from inside it.
mkdir -p "$build" && build="$(cd "$build" && pwd)"
bash "$raiz/scripts/dependencias.sh"
# CMake reads no CPPFLAGS: the preprocessor's flags (fortify) go with the compiler's.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
# The install that cpack runs takes what the targets below built, without building the rest
# (tests, benchmarks) as its default dependency on "all" would.
cmake -S "$raiz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORREL_SANITIZER= \
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
      "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
      "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build "$build" -j"$(nproc)" --target quorrel quorrel-sim desocultar quorrel-servicio quorrel_recursos \
      quorrel_man quorrel_changelog >/dev/null
rm -rf "$build/paquete"
(cd "$build" && cpack -G DEB -B "$build/paquete" >/dev/null)
ls "$build"/paquete/quorrel_*.deb
