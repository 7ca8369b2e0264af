#!/usr/bin/env python3
"""A stand-in for the desktop's real-time broker on a private bus, for the priority tests: the same
name, object, methods and properties, and the conditions the real one sets (the thread belongs to
the caller, the priority is within MaxRealtimePriority, the caller's RLIMIT_RTTIME is set and within
RTTimeUSecMax). It really changes the thread's scheduling, so it has to run as root.

Usage: realtimekit_falso.py BUS_ADDRESS [--sin-tiempo-real]; prints "listo" once it owns its name."""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NOMBRE = "org.freedesktop.RealtimeKit1"
MAX_PRIORIDAD = 20
MIN_NICE = -5
RTTIME_MAX = 200000


def rttime(pid):
    for linea in open(f"/proc/{pid}/limits"):
        if linea.startswith("Max realtime timeout"):
            blando, duro = linea.split()[3:5]
            return blando, duro
    return "unlimited", "unlimited"


class Broker(dbus.service.Object):
    def __init__(self, bus, sin_tiempo_real):
        super().__init__(bus, "/org/freedesktop/RealtimeKit1")
        self.bus = bus
        self.sin_tiempo_real = sin_tiempo_real

    def _pid(self, remitente):
        return int(self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s",
                                          (remitente,)))

    def _hilo_suyo(self, remitente, hilo):
        pid = self._pid(remitente)
        if not os.path.exists(f"/proc/{pid}/task/{hilo}"):
            raise dbus.exceptions.DBusException("el hilo no es del que llama",
                                                name="org.freedesktop.DBus.Error.AccessDenied")
        return pid

    @dbus.service.method(NOMBRE, in_signature="tu", sender_keyword="remitente")
    def MakeThreadRealtime(self, hilo, prioridad, remitente=None):
        pid = self._hilo_suyo(remitente, hilo)
        if self.sin_tiempo_real or prioridad > MAX_PRIORIDAD or prioridad < 1:
            raise dbus.exceptions.DBusException("no", name="org.freedesktop.DBus.Error.AccessDenied")
        for limite in rttime(pid):
            if limite == "unlimited" or int(limite) > RTTIME_MAX:
                raise dbus.exceptions.DBusException("RLIMIT_RTTIME", name="org.freedesktop.DBus.Error.AccessDenied")
        os.sched_setscheduler(int(hilo), os.SCHED_RR | os.SCHED_RESET_ON_FORK, os.sched_param(int(prioridad)))

    @dbus.service.method(NOMBRE, in_signature="ti", sender_keyword="remitente")
    def MakeThreadHighPriority(self, hilo, nice, remitente=None):
        self._hilo_suyo(remitente, hilo)
        if nice < MIN_NICE:
            raise dbus.exceptions.DBusException("no", name="org.freedesktop.DBus.Error.AccessDenied")
        os.setpriority(os.PRIO_PROCESS, int(hilo), int(nice))

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interfaz, nombre):
        valores = {"MaxRealtimePriority": dbus.Int32(MAX_PRIORIDAD), "MinNiceLevel": dbus.Int32(MIN_NICE),
                   "RTTimeUSecMax": dbus.Int64(RTTIME_MAX)}
        if interfaz != NOMBRE or nombre not in valores:
            raise dbus.exceptions.DBusException(nombre, name="org.freedesktop.DBus.Error.InvalidArgs")
        return valores[nombre]


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
broker = Broker(bus, "--sin-tiempo-real" in sys.argv[2:])
nombre = dbus.service.BusName(NOMBRE, bus)
print("listo", flush=True)
GLib.MainLoop().run()
