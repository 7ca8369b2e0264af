#include "plataforma/linux/plataforma_linux.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include "plataforma/linux/bus_ds4_uhid.hpp"
#include "plataforma/linux/carpetas_temporales_linux.hpp"
#include "plataforma/linux/cliente_servicio_linux.hpp"
#include "plataforma/linux/cerrojo_datos_linux.hpp"
#include "plataforma/linux/nodos_ocultos_linux.hpp"
#include "plataforma/linux/procesos_posix.hpp"
#include "plataforma/linux/senales_linux.hpp"
#include "plataforma/nativa.hpp"

namespace quorrel::plataforma {

namespace {

class RelojMonotono final : public Reloj {
 public:
  double segundos() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

class ProcesosPosix final : public Procesos {
 public:
  ResultadoProceso ejecutar(const std::vector<std::string>& argv,
                            std::chrono::milliseconds limite) override {
    return plataforma::ejecutar(argv, limite);
  }
  void lanzar_suelto(const std::vector<std::string>& argv) override { plataforma::lanzar_suelto(argv); }
  void abrir_url(const std::string& url) override { plataforma::abrir_url(url); }
};

}  // namespace

std::shared_ptr<Reloj> reloj_monotono() {
  static const std::shared_ptr<Reloj> unico = std::make_shared<RelojMonotono>();
  return unico;
}

std::shared_ptr<Procesos> procesos_posix() {
  static const std::shared_ptr<Procesos> unico = std::make_shared<ProcesosPosix>();
  return unico;
}

Plataforma plataforma_linux() {
  Plataforma p;
  p.hid = hid_hidapi();
  p.bus = std::make_shared<BusDs4Uhid>();
  p.archivos = archivos_posix();
  p.pantalla = pantalla_x11();
  p.procesos = procesos_posix();
  p.red = red_curl();
  p.temporizador = temporizador_linux();
  p.reloj = reloj_monotono();
  p.aleatorio = aleatorio_linux();
  p.conexiones = conexiones_posix();
  p.sistema = sistema_linux();
  p.nodos = std::make_shared<NodosOcultos>();
  p.temporales = std::make_shared<CarpetasTemporalesLinux>();
  p.cerrojo_datos = std::make_shared<CerrojoDatosLinux>();
  p.atender_senales = [] { return std::unique_ptr<Senales>(std::make_unique<SenalesLinux>()); };
  return p;
}

Plataforma plataforma_nativa() { return plataforma_linux(); }

void usar_servicio_si_responde(Plataforma& p) {
  const char* elegido = std::getenv("QUORREL_SERVICIO");
  const std::string socket = elegido && *elegido ? elegido : SOCKET_SERVICIO;
  if (socket == "no" || !servicio_disponible(socket)) return;
  p.bus = std::make_shared<BusDs4Servicio>(socket);
  auto nodos = std::make_shared<NodosServicio>(socket);
  p.nodos = nodos;
  p.hid = hid_por_servicio(p.hid, nodos);
  p.temporizador = temporizador_linux({concesor_realtimekit(), concesor_servicio(socket)});
  p.acceso = "servicio";
}

}  // namespace quorrel::plataforma
