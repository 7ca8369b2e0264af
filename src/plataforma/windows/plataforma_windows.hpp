#pragma once
// The Windows backend: each seam's implementation, and the record of them all for a real run.

#include <filesystem>
#include <memory>
#include <string>

#include "plataforma/plataforma.hpp"

namespace quorrel::plataforma {

// The machine's seams on Windows; every call builds a new record over the same shared backends.
Plataforma plataforma_windows();

// SetupAPI and hid.dll: every HID interface, with its device instance id for the hiding tool.
std::shared_ptr<Hid> hid_win32();
// Our client of the ViGEmBus driver.
std::shared_ptr<BusDs4> bus_vigem_win32();
// The Win32 wide file calls. One per process is enough.
std::shared_ptr<Archivos> archivos_windows();
// timeBeginPeriod(1) for the fine timer, held until it is given back; the high class is
// HIGH_PRIORITY_CLASS with the calling thread at its highest priority in MMCSS "Games". Sleeps
// wait on a high-resolution waitable timer where the system has one (Windows 10 1803 on), else
// on an ordinary waitable timer, whose wake follows the fine timer's period.
std::shared_ptr<Temporizador> temporizador_windows();
// The same with the high-resolution timer left out, as on a system without one.
std::shared_ptr<Temporizador> temporizador_windows_sin_alta_resolucion();
// Whether this system makes high-resolution waitable timers.
bool timer_alta_resolucion_disponible();
// BCryptGenRandom, the system's preferred generator.
std::shared_ptr<Aleatorio> aleatorio_windows();
// Winsock.
std::shared_ptr<Conexiones> conexiones_winsock();
// MachineGuid, the network adapters, membership of the Administrators group.
std::shared_ptr<Sistema> sistema_windows();
// One more, with an instance check of its own: what a second process would hold (tests).
std::shared_ptr<Sistema> sistema_windows_propio();
// WinHTTP; a request's `ca_pruebas` adds that PEM file's certificates as the only trusted roots.
std::shared_ptr<Red> red_winhttp();
// CreateProcessW with pipes, every child in a job object that ends with this program.
std::shared_ptr<Procesos> procesos_windows();
// The primary display through GDI, in physical pixels. One per process is enough.
std::shared_ptr<Pantalla> pantalla_gdi();
// The steady clock.
std::shared_ptr<Reloj> reloj_monotono();
// Ctrl+C, Ctrl+Break, the console closed, the session ending: counted as stop requests.
std::unique_ptr<Senales> senales_consola();
// LockFileEx on the lock file of the data folder.
std::shared_ptr<CerrojoDatos> cerrojo_datos_windows();
// Private folders in %TEMP%.
std::shared_ptr<CarpetasTemporales> carpetas_temporales_windows();

// One program per user session: a named mutex "Local\<nombre>". False when another process of
// this session holds it; the mutex is held while the returned owner lives.
class InstanciaUnica {
 public:
  explicit InstanciaUnica(const std::string& nombre);
  ~InstanciaUnica();
  InstanciaUnica(const InstanciaUnica&) = delete;
  InstanciaUnica& operator=(const InstanciaUnica&) = delete;
  bool primera() const { return _primera; }

 private:
  void* _mutex = nullptr;
  bool _primera = false;
};

}  // namespace quorrel::plataforma
