#pragma once
// The Linux backend of the hiding seam: a controller is hidden by moving its device nodes (its
// hidraw node and the event and joystick nodes of the same HID device) into a folder that only
// root may enter, with a record on disk of what was moved (plataforma/nodos_ocultos.hpp).
//
// How the operations of the seam read here:
// - game devices are the HID devices sysfs shows as joysticks or game pads, never a device made
//   through uhid (the virtual pad is one, and may carry the same ids as a real DualShock 4);
//   `deviceInstancePath` is "HID/VID_vvvv&PID_pppp/" followed by the device's unique id or, when
//   it has none, its physical place (HID_UNIQ, else HID_PHYS), so it survives a re-plug;
// - the hidden list is the record; hiding is on while the record holds a device;
// - there is no allow list and no global switch: the moved nodes are out of every other
//   program's reach at once, and this process opens them where they are kept (hid seam). Those
//   changes check the rights and do nothing more; the allow list reads empty;
// - rights are root, or the capabilities that moving nodes needs.

#include <functional>
#include <memory>

#include "ocultacion/ocultacion.hpp"
#include "plataforma/nodos_ocultos.hpp"

namespace quorrel {

// Why a change was refused, on this backend.
inline constexpr const char* SIN_PERMISOS_NODOS =
    "esconder o devolver el mando requiere ejecutar como administrador (root)";

struct OpcionesNodos {
  // The nodes moved (required).
  std::shared_ptr<plataforma::Nodos> nodos;
  // Whether this process may move nodes; empty: what `nodos` says. Throwing counts as no rights.
  std::function<bool()> es_administrador;
};

class OcultacionNodos final : public Ocultacion {
 public:
  // Throws std::invalid_argument without `nodos`.
  explicit OcultacionNodos(OpcionesNodos opciones);

  std::unique_ptr<Ocultacion> copia() const override;

  bool es_administrador() const override;
  // Each record as `buscar_mando` needs it, plus `nodos` (its device nodes under /dev, as full
  // paths), `sysfs` (its folder) and `oculto` (whether it is on the record).
  std::vector<Json> dispositivos_de_juego() const override;
  bool ocultacion_activa() const override;
  std::vector<std::string> dispositivos_ocultos() const override;
  std::vector<std::string> aplicaciones_autorizadas() const override;

  void autorizar_app(const std::string& ruta_exe) const override;
  void desautorizar_app(const std::string& ruta_exe) const override;
  // Fails with std::runtime_error when no such device is connected.
  void ocultar_dispositivo(const std::string& ruta_instancia) const override;
  void mostrar_dispositivo(const std::string& ruta_instancia) const override;
  void activar_ocultacion(bool activar = true) const override;
  void renovar(const std::string& ruta_instancia) const override;

 private:
  void exigir_derechos() const;

  OpcionesNodos _opciones;
  std::shared_ptr<plataforma::Nodos> _nodos;  // `_opciones.nodos`, never null
};

}  // namespace quorrel
