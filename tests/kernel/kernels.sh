#!/usr/bin/env bash
# Fetches the two Debian 12 kernels the kernel tests boot, without installing them: each image
# package is downloaded with apt-get and unpacked into the cache folder, once.
#   kernels.sh [cache folder]   (default ~/.cache/quorrel/kernel)
# Prints nothing when both are already there.
set -euo pipefail
cache="${1:-${XDG_CACHE_HOME:-$HOME/.cache}/quorrel/kernel}"
mkdir -p "$cache"
cd "$cache"

# The 6.1 line is whatever the metapackage points at today; 6.12 is named exactly.
paquete_61="$(apt-cache depends linux-image-amd64 2>/dev/null |
              sed -n 's/^ *Depends: \(linux-image-6\.1[^ ]*-amd64\)$/\1/p' | head -1)"
paquetes=(linux-image-6.12.121+deb12-amd64)
if [ -n "$paquete_61" ]; then paquetes+=("$paquete_61"); else
  echo "kernels.sh: linux-image-amd64 does not name a 6.1 kernel (apt-get update?)" >&2
fi
for p in "${paquetes[@]}"; do
  # A cache from before configfs was kept is fetched again.
  [ -d "$p/boot" ] && [ -d "$(echo "$p"/lib/modules/*/kernel/fs/configfs)" ] && continue
  rm -rf "$p"
  echo "kernels.sh: fetching $p"
  rm -f "$p"_*.deb
  apt-get download -q "$p" 2>&1 | grep -v "^W: Download is performed unsandboxed" || true
  deb="$(ls "$p"_*.deb 2>/dev/null | head -1)"
  [ -n "$deb" ] || { echo "kernels.sh: apt-get download $p failed" >&2; exit 1; }
  rm -rf "$p.tmp" && mkdir "$p.tmp" && dpkg-deb -x "$deb" "$p.tmp"
  # Only the kernel and the module folders the test initramfs draws from are kept.
  for m in "$p.tmp"/lib/modules/*/kernel; do
    find "$m" -mindepth 1 -maxdepth 1 ! -name drivers ! -name fs -exec rm -rf {} +
    find "$m/fs" -mindepth 1 -maxdepth 1 ! -name configfs -exec rm -rf {} +
    find "$m/drivers" -mindepth 1 -maxdepth 1 ! -name hid ! -name input ! -name leds ! -name usb \
      -exec rm -rf {} +
  done
  rm -rf "$p.tmp/usr"
  mv "$p.tmp" "$p"
  rm -f "$deb"
done
# The tests find the 6.1 kernel by this name, whatever its ABI number.
if [ -n "$paquete_61" ]; then ln -sfn "$paquete_61" linux-6.1; fi
ln -sfn linux-image-6.12.121+deb12-amd64 linux-6.12
