#!/usr/bin/env bash
# Boots one Debian kernel in qemu (software emulation) with the test initramfs and runs the
# guest's cases; the serial console goes to LOG.
#   arrancar.sh VERSION BIN_DIR WORK_DIR LOG CASE...
# VERSION is 6.1 or 6.12; BIN_DIR holds quorrel, quorrel-sim, desocultar, quorrel-invitado,
# quorrel-servicio and quorrel-juego-sdl. Exits 77
# when qemu cannot start at all. QUORREL_KERNEL_CACHE chooses the kernel cache folder.
set -euo pipefail
version="$1" bin="$2" trabajo="$3" registro="$4"
shift 4
casos="$(IFS=,; echo "$*")"
aqui="$(cd "$(dirname "$0")" && pwd)"
cache="${QUORREL_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorrel/kernel}"

if ! qemu-system-x86_64 --version >/dev/null 2>&1; then
  echo "qemu-system-x86_64 cannot start (install qemu-system-x86)" >&2
  exit 77
fi
[ -d "$cache/linux-$version/boot" ] || bash "$aqui/kernels.sh" "$cache"
kernel="$cache/linux-$version"
vmlinuz="$(ls "$kernel"/boot/vmlinuz-* | head -1)"

mkdir -p "$trabajo"
initrd="$trabajo/initramfs-$version.cpio"
# SDL loads libudev at run time (ldd does not name it): the SDL game's hidapi reads a hidraw
# node's parents through it.
libudev="$(ldconfig -p | awk '/libudev\.so\.1 .*x86-64/ && !n++ {print $NF}')"
bash "$aqui/initramfs.sh" "$kernel" "$initrd" "$aqui/init.sh" \
  "$bin/quorrel" "$bin/quorrel-sim" "$bin/quorrel-invitado" "$bin/desocultar" "$bin/quorrel-servicio" \
  "$bin/quorrel-juego-sdl" ${libudev:+"$libudev"}

# The image is unpacked into the guest's memory: room for it twice over, and for the cases.
memoria=$(( 512 + 2 * $(stat -c %s "$initrd") / 1048576 ))
# Two virtual processors: the stand-in, quorrel's two threads and the reader share them.
# Software emulation only: the machine's /dev/kvm may not run a stock kernel. One host thread runs
# both processors: with a thread each, a kernel patching its own code at boot (int3 breakpoints of
# jump labels) now and then oopses in a processor that still ran the stale code.
set +e
timeout --kill-after=10 "${QUORREL_KERNEL_PLAZO:-240}" \
  qemu-system-x86_64 -accel "tcg,thread=${QUORREL_KERNEL_TCG:-single}" -cpu max -smp "${QUORREL_KERNEL_CPUS:-2}" -m "$memoria" -nodefaults -no-reboot \
    -display none -serial stdio -kernel "$vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 loglevel=1 panic=-1 quorrel.casos=$casos" </dev/null >"$registro" 2>&1
estado=$?
set -e
if [ $estado -ne 0 ] && ! grep -q "^QK INICIO" "$registro"; then
  if [ $estado -eq 124 ] || [ $estado -eq 137 ]; then
    echo "qemu timed out before the guest started" >&2
    exit 1
  fi
  echo "qemu could not start (exit $estado):" >&2
  tail -5 "$registro" >&2
  exit 77
fi
exit 0
