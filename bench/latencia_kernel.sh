#!/usr/bin/env bash
# Latency through the kernel (a plain probe, not a pass/fail check): inside a qemu guest of each
# Debian 12 kernel, a DualSense Edge stand-in on /dev/uhid sends 1000 reports a second for 10 s
# to `quorrel` (hidraw in, uhid out, low-latency mode, nothing else switched on), and the time
# from each report written to the matching event read on the virtual pad's node is measured.
# The guest runs under software emulation, so its figures are relative: the host's own figure
# for the simulated chain (latencia_cadena) is printed beside them.
#   bench/latencia_kernel.sh [build folder, default build]
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$raiz/build}" && pwd)"
cmake --build "$build" -j"${JOBS:-6}" --target quorrel quorrel-sim quorrel-invitado latencia_cadena >/dev/null
trabajo="$build/kernel-bench"
mkdir -p "$trabajo"
for version in 6.1 6.12; do
  registro="$trabajo/latencia-$version.log"
  QUORREL_KERNEL_PLAZO=120 QUORREL_KERNEL_CPUS="${QUORREL_KERNEL_CPUS:-4}" bash "$raiz/tests/kernel/arrancar.sh" "$version" "$build/bin" "$trabajo" \
    "$registro" latencia
  linea="$(tr -d '\r' <"$registro" | sed -n 's/^QK LATENCIA //p')"
  if [ -z "$linea" ]; then
    echo "kernel $version: no figure" >&2
    tr -d '\r' <"$registro" | grep '^QK FALLO' >&2 || true
    continue
  fi
  echo "kernel $version (qemu, software emulation): $linea"
done
echo "host, simulated chain:"
"$build/bench/latencia_cadena" 10 | sed -n '1,2p'
