#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail
PAQUETES=(
  g++ cmake make pkg-config
  libhidapi-dev libdbus-1-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
  # the real-time broker's stand-in in the priority tests: a private bus and a Python service
  dbus-daemon python3-dbus python3-gi
  zlib1g-dev  # recorded sessions are gzip files (the recorder, quorrel-sim)
  clang-14 libclang-rt-14-dev  # the clang build: thread-safety analysis, libFuzzer targets
  # HUD recognition: the X11 screen (MIT-SHM), PNG files; for its tests only, OpenCV (they draw
  # HUD pictures and check the fingerprint against its resize) and a virtual X server
  libx11-dev libxext-dev libopencv-core-dev libopencv-imgproc-dev libpng-dev xvfb
  # the Debian package: building, checking, its manual pages and menu entry
  dpkg-dev fakeroot lintian help2man desktop-file-utils
  # The Windows installer and portable zip: the installer's builder, its icon drawn from
  # packaging/quorrel.svg
  nsis librsvg2-bin
  # The panel page's window test types through XTest
  libxtst6
  qemu-system-x86 busybox-static  # kernel tests: a qemu guest and its initramfs
  libsdl2-dev  # the kernel tests' game, which reads the virtual pad through SDL2 as games do
  # The panel: its window (WebKitGTK), its loopback server, the browser tests (chromium through
  # playwright-core from npm), the window test's screenshot
  libwebkit2gtk-4.1-dev libcpp-httplib-dev chromium xvfb imagemagick
  # The Windows lane: the cross compiler (posix threads), GoogleTest's source to build with it,
  # wine to run its tests, NSIS for the installer
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64 nsis
)
# Node.js runs the page's logic tests and the browser tests. A machine that already has node and npm
# (from any source: another vendor's nodejs package conflicts with Debian's npm) keeps them.
command -v node >/dev/null || PAQUETES+=(nodejs)
command -v npm >/dev/null || PAQUETES+=(npm)
faltan=()
for p in "${PAQUETES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    faltan+=("$p")
  fi
done
if [ ${#faltan[@]} -gt 0 ]; then
  echo "Installing: ${faltan[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${faltan[@]}"
fi

# The Windows lane's cpp-httplib: Debian's -dev package splits the header (its code is in a Linux
# library), so the whole header comes from the source package of the same version, fetched once
# into the user's cache with a list of source packages of its own (the system's apt sources are
# left as they are).
cache_windows="${XDG_CACHE_HOME:-$HOME/.cache}/quorrel/windows"
if [ ! -f "$cache_windows/cpp-httplib/httplib.h" ]; then
  version="$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)"
  apt_src="$cache_windows/apt"
  rm -rf "$cache_windows/fuente"
  mkdir -p "$apt_src/lists/partial" "$apt_src/cache/archives/partial" "$cache_windows/fuente"
  . /etc/os-release
  {
    echo "deb-src http://deb.debian.org/debian ${VERSION_CODENAME} main"
    echo "deb-src http://deb.debian.org/debian ${VERSION_CODENAME}-updates main"
    echo "deb-src http://deb.debian.org/debian-security ${VERSION_CODENAME}-security main"
  } > "$apt_src/sources.list"
  opciones=(-o "Dir::Etc::SourceList=$apt_src/sources.list" -o "Dir::Etc::SourceParts=-"
            -o "Dir::State::Lists=$apt_src/lists" -o "Dir::Cache=$apt_src/cache" -o APT::Sandbox::User=root -q)
  if apt-get "${opciones[@]}" update >/dev/null &&
     (cd "$cache_windows/fuente" && apt-get "${opciones[@]}" source --download-only "cpp-httplib=$version" >/dev/null) &&
     (cd "$cache_windows/fuente" && dpkg-source -x ./*.dsc cpp-httplib >/dev/null 2>&1); then
    mkdir -p "$cache_windows/cpp-httplib"
    cp "$cache_windows/fuente/cpp-httplib/httplib.h" "$cache_windows/cpp-httplib/httplib.h"
  else
    echo "cpp-httplib's source could not be fetched: the Windows build will fail" >&2
  fi
fi

# The kernel tests boot two Debian kernels, fetched (not installed) into the user's cache.
bash "$(dirname "$0")/../tests/kernel/kernels.sh" ||
  echo "the kernel images could not be fetched: the kernel tests will fail" >&2
