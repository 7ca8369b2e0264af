#!/bin/sh
# /init of a kernel test boot: loads the HID modules, runs the guest's cases named on the kernel
# command line (quorrel.casos=a,b), prints the kernel log and powers off.
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mkdir -p /run && mount -t tmpfs run /run
echo "QK INICIO $(cat /version)"
for m in $(cat /modulos); do
  insmod "/mod/$m.ko" || echo "QK FALLO modulos insmod $m"
done
casos=""
for a in $(cat /proc/cmdline); do
  case "$a" in quorrel.casos=*) casos="$(echo "${a#quorrel.casos=}" | tr ',' ' ')" ;; esac
done
/q/bin/quorrel-invitado $casos
echo "QK DMESG-INICIO"
dmesg
echo "QK DMESG-FIN"
echo "QK FIN"
poweroff -f
