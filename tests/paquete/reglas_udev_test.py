#!/usr/bin/env python3
"""Checks the shipped udev rules: they parse, give the hidraw node of every Sony controller over USB
and Bluetooth (and of the DualShock 4's USB adaptor) to the seat's user through the uaccess tag, and
nothing else: not /dev/uhid, not the controllers' input nodes, nothing to everyone."""
import re
import sys

ruta = sys.argv[1]
clave = re.compile(r'^\s*([A-Z_]+)(\{[^}]+\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*$')
reglas = []
for n, linea in enumerate(open(ruta, encoding="utf-8"), 1):
    linea = linea.strip()
    if not linea or linea.startswith("#"):
        continue
    partes = {}
    for trozo in linea.split(","):
        m = clave.match(trozo)
        if not m:
            sys.exit(f"{ruta}:{n}: no se entiende '{trozo.strip()}'")
        partes[(m.group(1) + (m.group(2) or ""), m.group(3))] = m.group(4)
    reglas.append((n, partes))

def aplica(partes, subsistema, kernel=None, kernels=None):
    """Whether a rule matches a device with these properties (udev globs: * ? [..])."""
    import fnmatch
    for (k, op), v in partes.items():
        if op != "==":
            continue
        valor = {"SUBSYSTEM": subsistema, "KERNEL": kernel, "KERNELS": kernels}.get(k)
        if valor is None or not any(fnmatch.fnmatchcase(valor, alt) for alt in v.split("|")):
            return False
    return True

def etiquetado(subsistema, kernel=None, kernels=None):
    return any(p.get(("TAG", "+=")) == "uaccess" and aplica(p, subsistema, kernel, kernels)
               for _, p in reglas)

fallos = []
for producto in ("05C4", "09CC", "0CE6", "0DF2"):
    for bus in ("0003", "0005"):
        if not etiquetado("hidraw", "hidraw3", f"{bus}:054C:{producto}.000A"):
            fallos.append(f"hidraw de 054C:{producto} en el bus {bus} sin uaccess")
if not etiquetado("hidraw", "hidraw4", "0003:054C:0BA0.000B"):
    fallos.append("hidraw del adaptador USB 054C:0BA0 sin uaccess")
# uhid makes any HID device the kernel's drivers then trust: only the service opens it.
if etiquetado("misc", "uhid"):
    fallos.append("/dev/uhid con uaccess: el usuario podría crear cualquier dispositivo HID")
if etiquetado("input", "event5", "0003:054C:0CE6.000A") or etiquetado("input", "js0", "0003:054C:0CE6.000A"):
    fallos.append("las reglas dan al usuario los nodos de entrada del mando")
# Nothing else: another vendor's pad, or a Sony device that is not a controller, is left alone.
if etiquetado("hidraw", "hidraw1", "0003:046D:C52B.0001") or etiquetado("hidraw", "hidraw2", "0003:054C:0268.0002"):
    fallos.append("las reglas alcanzan dispositivos que no son los mandos")
for n, p in reglas:
    for (k, op), v in p.items():
        if k in ("MODE", "GROUP", "OWNER"):
            fallos.append(f"linea {n}: {k}{op}\"{v}\" abre el nodo a otros usuarios o grupos")
if fallos:
    sys.exit("\n".join(fallos))
print(f"{len(reglas)} reglas correctas")
