#pragma once
// A bench for the panel's bridge: a temporary data folder with the user files a test writes, a
// simulated DualSense Edge whose state the test sets, a simulated virtual bus, the simulated
// hiding backend, a clock the test moves, and the bridge built on all of them.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "almacen/rutas.hpp"
#include "cadena/lector.hpp"
#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/plataforma_pruebas.hpp"
#include "apoyo/registro_pruebas.hpp"
#include "ocultacion/ocultacion_simulada.hpp"
#include "panel/api.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"
#include "plataforma/simulado/hid_simulado.hpp"

namespace quorrel::prueba {

class BancoPanel {
 public:
  // `archivos`: file name under profiles/ -> content.
  explicit BancoPanel(const std::map<std::string, std::string>& archivos = {})
      : dir("panel") {
    std::filesystem::create_directories(dir.raiz / "profiles");
    for (const auto& [nombre, contenido] : archivos) escribir(nombre, contenido);
    fijar_raices(dir.raiz);
    edge = hid->agregar(SONY_VID, PID_EDGE, "sim:edge");
    // The state the test holds, sent 500 times a second.
    auto s = estado_mando;
    edge->reproducir(
        [s](std::uint64_t, double) {
          std::lock_guard g(s->m);
          return plataforma::reporte_de_estado(s->estado);
        },
        500.0);
  }
  ~BancoPanel() {
    api.reset();
    restablecer_raices();
  }
  BancoPanel(const BancoPanel&) = delete;
  BancoPanel& operator=(const BancoPanel&) = delete;

  panel::Api& abrir(bool comprobaciones = false) {
    panel::OpcionesApi o;
    o.plataforma = pruebas::plataforma_prueba();
    o.plataforma.hid = hid;
    o.plataforma.bus = bus;
    o.plataforma.pantalla = pantalla;
    o.ocultacion = otra_ocultacion ? otra_ocultacion : std::shared_ptr<Ocultacion>(ocultar);
    o.ruta_exe = "/opt/quorrel/quorrel";
    o.reloj = [this] { return ahora.load(); };
    o.buscar_novedades = [this] { return novedades; };
    o.abrir_url = [this](const std::string& u) {
      std::lock_guard g(m);
      urls.push_back(u);
    };
    o.comprobaciones_de_arranque = comprobaciones;
    o.periodo_vision_s = periodo_vision_s;
    o.mensajes = mensajes;
    api = std::make_unique<panel::Api>(std::move(o));
    if (comprobaciones) api->esperar_comprobaciones(20.0);
    return *api;
  }

  std::filesystem::path ruta(const std::string& nombre) const { return dir.raiz / "profiles" / nombre; }
  void escribir(const std::string& nombre, const std::string& contenido) const {
    std::ofstream(ruta(nombre), std::ios::binary) << contenido;
  }
  std::string leer(const std::string& nombre) const { return leer_todo(ruta(nombre)); }
  bool existe(const std::string& nombre) const { return std::filesystem::exists(ruta(nombre)); }

  void poner_estado(const PadState& s) {
    std::lock_guard g(estado_mando->m);
    estado_mando->estado = s;
  }

  // Holds `botones` until the game has been sent them, then lets go until it has been sent
  // nothing: one press the engine has seen whole. The buttons must reach the game (a combination
  // passes by default).
  bool pulsar(Botones botones, double limite_s = 10.0) {
    PadState s;
    s.buttons = botones;
    poner_estado(s);
    const bool visto = esperar_salida(botones.nombres(), limite_s);
    poner_estado(PadState{});
    return esperar_salida({}, limite_s) && visto;
  }

  // Waits until the controller's worker has carried out `n` app actions since the start.
  bool esperar_acciones(std::uint64_t n, double limite_s = 10.0) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::duration<double>(limite_s);
    while (api->acciones_atendidas() < n) {
      if (std::chrono::steady_clock::now() >= fin) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  bool esperar_salida(const std::vector<std::string>& nombres, double limite_s) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::duration<double>(limite_s);
    while (std::chrono::steady_clock::now() < fin) {
      const Json t = api->telemetria();
      if (t.value("motor", false) && t["salida_botones"] == Json(nombres)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  CarpetaTemporal dir;
  std::shared_ptr<plataforma::HidSimulado> hid = std::make_shared<plataforma::HidSimulado>();
  std::shared_ptr<plataforma::MandoSimulado> edge;
  std::shared_ptr<plataforma::BusDs4Simulado> bus = std::make_shared<plataforma::BusDs4Simulado>();
  std::shared_ptr<plataforma::PantallaSimulada> pantalla =
      std::make_shared<plataforma::PantallaSimulada>(1920, 1080);
  std::shared_ptr<OcultacionSimulada> ocultar = std::make_shared<OcultacionSimulada>();
  std::shared_ptr<Ocultacion> otra_ocultacion;  // another backend, when set
  std::atomic<double> ahora{1000.0};
  double periodo_vision_s = 0.45;
  std::shared_ptr<SumideroColector> mensajes;  // the channel's records, when the test collects them
  Novedades novedades;
  std::mutex m;
  std::vector<std::string> urls;
  std::unique_ptr<panel::Api> api;

 private:
  struct EstadoMando {
    std::mutex m;
    PadState estado;
  };
  std::shared_ptr<EstadoMando> estado_mando = std::make_shared<EstadoMando>();

  static std::string leer_todo(const std::filesystem::path& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace quorrel::prueba
