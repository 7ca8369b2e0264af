#include "ocultacion/ocultacion.hpp"

#include <cstdio>
#include <utility>

#include "comun/texto.hpp"

namespace quorrel {

namespace {

// Truth value of a member as printed: false, 0, null, "" and empty containers are false.
bool verdadero(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

}  // namespace

HidHideSinPermisos::HidHideSinPermisos()
    : HidHideSinPermisos(
          "cambiar la configuracion de HidHide requiere ejecutar como administrador") {}

HidHideSinPermisos::HidHideSinPermisos(std::string mensaje)
    : std::system_error(std::make_error_code(std::errc::operation_not_permitted)),
      _mensaje(std::move(mensaje)) {}

const char* HidHideSinPermisos::what() const noexcept { return _mensaje.c_str(); }

std::optional<Json> Ocultacion::buscar_mando(std::uint16_t vid, std::uint16_t pid) const {
  char marca[24];
  std::snprintf(marca, sizeof marca, "VID_%04X&PID_%04X", vid, pid);
  for (auto& d : dispositivos_de_juego()) {
    auto presente = d.find("present");
    if (presente == d.end() || !verdadero(*presente)) continue;
    auto ruta = d.find("deviceInstancePath");
    if (ruta == d.end() || !ruta->is_string()) continue;
    if (mayusculas(ruta->get<std::string>()).find(marca) != std::string::npos) return std::move(d);
  }
  return std::nullopt;
}

void Ocultacion::renovar(const std::string&) const {}

MandoOculto Ocultacion::mando_oculto(const std::string& ruta_instancia,
                                     const std::string& ruta_exe) const {
  return MandoOculto(*this, ruta_instancia, ruta_exe);
}

MandoOculto::MandoOculto(const Ocultacion& backend, std::string ruta_instancia,
                         std::string ruta_exe)
    : _backend(backend.copia()), _ruta_instancia(std::move(ruta_instancia)) {
  for (const auto& oculto : _backend->dispositivos_ocultos()) {
    if (oculto == _ruta_instancia) _ya_oculto = true;
  }
  _ya_activa = _backend->ocultacion_activa();
  if (!ruta_exe.empty()) _backend->autorizar_app(ruta_exe);
  if (!_ya_oculto) _backend->ocultar_dispositivo(_ruta_instancia);
  if (!_ya_activa) _backend->activar_ocultacion(true);
}

MandoOculto::MandoOculto(MandoOculto&& otro) noexcept
    : _backend(std::move(otro._backend)),
      _ruta_instancia(std::move(otro._ruta_instancia)),
      _ya_oculto(otro._ya_oculto),
      _ya_activa(otro._ya_activa),
      _activo(std::exchange(otro._activo, false)) {}

MandoOculto::~MandoOculto() {
  try {
    salir();
  } catch (...) {
    // Nowhere to report it from a destructor; callers that must know call salir().
  }
}

void MandoOculto::salir() {
  if (!_activo) return;
  _activo = false;
  if (!_ya_oculto) _backend->mostrar_dispositivo(_ruta_instancia);
  if (!_ya_activa) _backend->activar_ocultacion(false);
}

void MandoOculto::renovar() const {
  if (_activo) _backend->renovar(_ruta_instancia);
}

}  // namespace quorrel
