#include "plataforma/windows/plataforma_windows.hpp"

#include <windows.h>

#include <chrono>
#include <stdexcept>

#include "plataforma/nativa.hpp"
#include "plataforma/windows/navegadores_windows.hpp"

namespace quorrel::plataforma {

namespace {

// The console shows UTF-8 as it is written (accented names included), from the first line on.
const bool consola_utf8 = [] {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
  return true;
}();

class RelojMonotono final : public Reloj {
 public:
  double segundos() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

std::shared_ptr<Reloj> reloj_monotono() {
  static const std::shared_ptr<Reloj> unico = std::make_shared<RelojMonotono>();
  return unico;
}

Plataforma plataforma_windows() {
  (void)consola_utf8;
  Plataforma p;
  p.hid = hid_win32();
  p.bus = bus_vigem_win32();
  p.archivos = archivos_windows();
  p.pantalla = pantalla_gdi();
  p.procesos = procesos_windows();
  p.red = red_winhttp();
  p.temporizador = temporizador_windows();
  p.reloj = reloj_monotono();
  p.aleatorio = aleatorio_windows();
  p.conexiones = conexiones_winsock();
  p.sistema = sistema_windows();
  p.navegadores = navegadores_windows();
  p.nodos = nullptr;  // controllers are hidden another way on Windows
  p.temporales = carpetas_temporales_windows();
  p.cerrojo_datos = cerrojo_datos_windows();
  p.atender_senales = [] { return senales_consola(); };
  return p;
}

Plataforma plataforma_nativa() { return plataforma_windows(); }

// Windows has no system service of this program's: hiding and the virtual bus are the drivers'
// own, reached directly.
void usar_servicio_si_responde(Plataforma&) {}

}  // namespace quorrel::plataforma
