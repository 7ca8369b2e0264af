#pragma once
// The Linux backend: each seam's implementation, and the record of them all for a real run.

#include <memory>
#include <string>
#include <vector>

#include "plataforma/plataforma.hpp"

namespace quorrel::plataforma {

// The machine's seams on Linux; every call builds a new record over the same shared backends.
Plataforma plataforma_linux();

// POSIX calls. One per process is enough.
std::shared_ptr<Archivos> archivos_posix();
// hidapi (hidraw). One per process is enough; every call shares it.
std::shared_ptr<Hid> hid_hidapi();
// The X11 screen of the display named by DISPLAY, opened on first use (MIT-SHM when the server
// offers it, plain image requests otherwise). One per process is enough.
std::shared_ptr<Pantalla> pantalla_x11();
// A screen of its own on the X display `nombre` (as in DISPLAY; empty: DISPLAY itself), opened
// on first use and again after the connection is lost.
std::shared_ptr<Pantalla> abrir_pantalla_x11(const std::string& nombre);
// The fine timer lowers the timer slack of the calling thread (and of the threads it starts
// afterwards) to 1 µs and gives the previous slack back; the high class is nice -10 on every
// thread of the process, the normal class nice 0. Threads are raised to SCHED_RR 10 (RLIMIT_RTTIME
// kept at 200 ms at most) by the process's own right, else through RealtimeKit, else to nice -10
// the same two ways. One per process, shared.
std::shared_ptr<Temporizador> temporizador_linux();
// The same, asking these concesores in order where the process's own right does not reach (the
// system service adds itself after RealtimeKit here).
std::shared_ptr<Temporizador> temporizador_linux(
    std::vector<std::shared_ptr<ConcesorPrioridad>> concesores);
// The desktop's real-time broker on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
std::shared_ptr<ConcesorPrioridad> concesor_realtimekit();
// The kernel's random source (getrandom).
std::shared_ptr<Aleatorio> aleatorio_linux();
// The loopback server's sockets.
std::shared_ptr<Conexiones> conexiones_posix();
// /etc/machine-id, the network interfaces, the effective user.
std::shared_ptr<Sistema> sistema_linux();
// libcurl, opened from the file `biblioteca` on the first request (a failed opening is an ErrorRed
// of every request).
std::shared_ptr<Red> red_curl(const std::string& biblioteca = "libcurl.so.4");
// The steady clock.
std::shared_ptr<Reloj> reloj_monotono();

}  // namespace quorrel::plataforma
