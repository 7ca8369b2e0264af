#!/usr/bin/env bash
# Builds the initramfs of a kernel test boot:
#   initramfs.sh KERNEL_DIR OUT.cpio INIT PROGRAM...
# KERNEL_DIR is an unpacked Debian kernel image package; INIT becomes /init; each PROGRAM goes
# into /q/bin with the shared libraries ldd names for it (a PROGRAM named lib*.so* is a library
# a program loads at run time: it goes beside the others). The kernel's modules for uhid, hid, the
# Sony drivers and evdev go in with their dependencies, decompressed (busybox's insmod reads
# plain .ko files only), and /modulos lists them in load order.
set -euo pipefail
kernel="$(cd "$1" && pwd)"
salida="$2"
init="$3"
shift 3
bb="$(command -v busybox)"
if ldd "$bb" >/dev/null 2>&1; then
  echo "initramfs.sh: $bb is not static (install busybox-static)" >&2
  exit 1
fi
raiz_mod="$(ls -d "$kernel"/lib/modules/*/ | head -1)"
version="$(basename "$raiz_mod")"

trabajo="$(mktemp -d)"
trap 'rm -rf "$trabajo"' EXIT
r="$trabajo/raiz"
mkdir -p "$r"/{bin,dev,proc,sys,tmp,q/bin,mod,lib64,lib/x86_64-linux-gnu}
cp "$bb" "$r/bin/busybox"
for a in sh mount umount insmod rmmod poweroff cat ls sleep mkdir dmesg grep echo kill ps; do
  ln -s busybox "$r/bin/$a"
done
cp "$init" "$r/init"
chmod +x "$r/init"

# The modules and their dependencies, depth first so that each follows what it needs.
modulo_de() { find "$raiz_mod/kernel" -name "$1.ko" -o -name "$1.ko.xz" | head -1; }
depende() { # module file -> its dependencies, one a line
  local f="$1"
  case "$f" in *.xz) "$bb" xz -dc "$f" ;; *) cat "$f" ;; esac |
    grep -a -o 'depends=[^[:cntrl:]]*' | head -1 | sed 's/^depends=//' | tr ',' '\n' | sed '/^$/d'
}
declare -A visto=()
orden=()
agregar() {
  local nombre="${1//_/-}" f
  [ -n "${visto[$nombre]:-}" ] && return
  visto[$nombre]=1
  f="$(modulo_de "$nombre")"
  if [ -z "$f" ]; then f="$(modulo_de "${nombre//-/_}")"; fi
  [ -n "$f" ] || { echo "initramfs.sh: module $nombre not in $version" >&2; exit 1; }
  local d
  for d in $(depende "$f"); do agregar "$d"; done
  case "$f" in
    *.xz) "$bb" xz -dc "$f" > "$r/mod/$nombre.ko" ;;
    *) cp "$f" "$r/mod/$nombre.ko" ;;
  esac
  orden+=("$nombre")
}
# The USB gadget modules give the hiding case a controller that sits where a real one sits.
for m in ${QUORREL_MODULOS:-evdev uhid hid-generic hid-sony hid-playstation usbhid dummy_hcd libcomposite usb_f_hid}; do
  agregar "$m"
done
printf '%s\n' "${orden[@]}" > "$r/modulos"
# joydev goes in unloaded: the case that wants joystick nodes loads it and takes it out again.
agregar joydev
echo "$version" > "$r/version"

# Programs and their libraries; the loader goes where the programs look for it.
for p in "$@"; do
  destino="$r/q/bin"
  case "$(basename "$p")" in lib*.so*) destino="$r/lib/x86_64-linux-gnu" ;; esac
  # Without their debug sections: the guest only runs them, and a smaller image boots sooner.
  objcopy --strip-debug "$p" "$destino/$(basename "$p")" 2>/dev/null || cp -L "$p" "$destino/"
  ldd "$p" | awk '$3 ~ /^\// {print $3} $1 ~ /^\/lib64\// {print $1}' | while read -r lib; do
    case "$lib" in
      /lib64/*) cp -L "$lib" "$r/lib64/" ;;
      *) cp -L "$lib" "$r/lib/x86_64-linux-gnu/" ;;
    esac
  done
done

(cd "$r" && find . | "$bb" cpio -o -H newc 2>/dev/null) > "$salida.tmp"
mv "$salida.tmp" "$salida"
