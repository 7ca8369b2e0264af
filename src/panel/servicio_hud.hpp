#pragma once
// The HUD worker: the weapon recogniser, the thread that looks at the screen while the engine
// runs, what it last saw, and the commands on the recogniser (resolution, template capture).
//
// Locks: the view lock guards what was seen; it is a leaf (the worker drops it before it takes
// the engine lock). The worker's thread shares ownership of the view and the engine, so that a
// worker that outlives its bounded stop touches nothing freed. `arrancar` and `parar` are called
// by one caller at a time (the engine flow, under its lock, and the closing bridge).

#include <memory>
#include <string>

#include "comun/cerrojos.hpp"
#include "comun/json.hpp"
#include "panel/compartido.hpp"
#include "plataforma/hilo_acotado.hpp"
#include "vision/detector.hpp"

namespace quorrel::panel {

class Filas;

class ServicioHud {
 public:
  ServicioHud(std::shared_ptr<Datos> datos, Textos& textos, Guardado& guardado,
              double periodo_s);
  ~ServicioHud();
  ServicioHud(const ServicioHud&) = delete;
  ServicioHud& operator=(const ServicioHud&) = delete;

  static void filas(Filas& f);

  // ---- commands ----
  void set_resolucion(const std::string& resolucion);
  void capturar_plantilla(const std::string& nombre);
  Json set_visor_yolo(const Json& on) const;

  // ---- for the other services ----
  // The recogniser holds its resolution outside the settings record: it follows the setting.
  void seguir_resolucion(const std::string& resolucion);
  void arrancar();
  void parar();
  // The "deteccion" record of the panel's state.
  Json estado() const;
  // The vision assist is not built: its status record keeps its keys and says so.
  static Json estado_asistente();

 private:
  struct Vista {
    Vista(const plataforma::Plataforma& p, std::string resolucion)
        : detector(p.pantalla, p.archivos, std::move(resolucion)) {}
    vision::Detector detector;
    mutable Mutex m;
    std::string visto QUORREL_GUARDED_BY(m);
    double puntuacion QUORREL_GUARDED_BY(m) = 0.0;
    std::string fallo QUORREL_GUARDED_BY(m);
  };
  static void bucle(const std::shared_ptr<Vista>& vista, const std::shared_ptr<Datos>& datos,
                    double periodo_s, const std::shared_ptr<plataforma::EventoParada>& parar);

  std::shared_ptr<Datos> _datos;
  Engine& _motor;
  Textos& _textos;
  Guardado& _guardado;
  double _periodo_s;
  std::shared_ptr<Vista> _vista;
  std::shared_ptr<plataforma::EventoParada> _parar;
  plataforma::HiloAcotado _hilo;
};

}  // namespace quorrel::panel
