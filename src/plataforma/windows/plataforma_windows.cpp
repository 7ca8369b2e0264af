#include "plataforma/windows/plataforma_windows.hpp"

#include <windows.h>

#include <chrono>
#include <stdexcept>

#include "plataforma/nativa.hpp"
#include "plataforma/windows/navegadores_windows.hpp"

namespace quorrel::plataforma {

namespace {

// What the Windows build cannot do yet, in the words the user reads.
constexpr const char* SIN_MANDOS =
    "la versión para Windows todavía no lee mandos reales: usa --simulado para probar el programa";
constexpr const char* SIN_BUS =
    "la versión para Windows todavía no presenta el mando virtual a los juegos: usa --simulado";
constexpr const char* SIN_PANTALLA = "la versión para Windows todavía no copia la pantalla";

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

// No controller is listed; opening one says why.
class HidPendiente final : public Hid {
 public:
  std::vector<InfoHid> enumerar() override { return {}; }
  std::unique_ptr<DispositivoHid> abrir(const std::string&) override { throw ErrorAperturaHid(SIN_MANDOS); }
};

class BusPendiente final : public BusDs4 {
 public:
  std::unique_ptr<ObjetivoDs4> crear_objetivo(const OpcionesObjetivoDs4&) override {
    throw std::runtime_error(SIN_BUS);
  }
};

class PantallaPendiente final : public Pantalla {
 public:
  TamanoPantalla tamano() override { throw SinPantalla(SIN_PANTALLA); }
  void copiar(const Rectangulo&, ImagenPantalla&) override { throw SinPantalla(SIN_PANTALLA); }
};

}  // namespace

std::shared_ptr<Reloj> reloj_monotono() {
  static const std::shared_ptr<Reloj> unico = std::make_shared<RelojMonotono>();
  return unico;
}

Plataforma plataforma_windows() {
  (void)consola_utf8;
  Plataforma p;
  p.hid = std::make_shared<HidPendiente>();
  p.bus = std::make_shared<BusPendiente>();
  p.archivos = archivos_windows();
  p.pantalla = std::make_shared<PantallaPendiente>();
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
