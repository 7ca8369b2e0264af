#pragma once
// A hiding backend that changes nothing outside the process: it knows the devices it is given
// (by default the simulated DualSense Edge of `--simulado` runs), keeps its hidden list, allow
// list and switch in memory, and can be told to refuse rights or to fail any operation. Copies
// share one state, as copies of a real backend share the system's.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ocultacion/ocultacion.hpp"

namespace quorrel {

class OcultacionSimulada : public Ocultacion {
 public:
  struct Estado {
    mutable std::mutex m;
    bool administrador = true;
    std::vector<Json> dispositivos;           // game device records
    std::vector<std::string> ocultos;
    std::vector<std::string> aplicaciones;
    bool activa = false;
    std::map<std::string, std::string> fallos;  // operation name -> error text it throws
    std::vector<std::string> llamadas;         // every change, "operation path"
  };

  // The instance path of the simulated Edge.
  static constexpr const char* RUTA_EDGE = R"(HID\VID_054C&PID_0DF2&MI_03\7&SIMULADO&0&0000)";
  // A device record as the backend lists it.
  static Json dispositivo(const std::string& ruta, bool presente = true,
                          const std::string& nombre = "DualSense Edge");

  // One present Edge at RUTA_EDGE, administrator rights, nothing hidden.
  OcultacionSimulada();
  explicit OcultacionSimulada(std::shared_ptr<Estado> estado);

  Estado& estado() const { return *_estado; }
  void fallar(const std::string& operacion, std::string texto) const;

  std::unique_ptr<Ocultacion> copia() const override;
  bool es_administrador() const override;
  std::vector<Json> dispositivos_de_juego() const override;
  bool ocultacion_activa() const override;
  std::vector<std::string> dispositivos_ocultos() const override;
  std::vector<std::string> aplicaciones_autorizadas() const override;
  void autorizar_app(const std::string& ruta_exe) const override;
  void desautorizar_app(const std::string& ruta_exe) const override;
  void ocultar_dispositivo(const std::string& ruta_instancia) const override;
  void mostrar_dispositivo(const std::string& ruta_instancia) const override;
  void activar_ocultacion(bool activar = true) const override;

 private:
  // Throws the failure set for `operacion`, then, for a change, HidHideSinPermisos without
  // rights; records the change. Called with the lock held.
  void comprobar(const std::string& operacion, const std::string& ruta, bool cambia) const;

  std::shared_ptr<Estado> _estado;
};

}  // namespace quorrel
