#include "panel/guardado_aprendizaje.hpp"

#include <exception>
#include <utility>

#include "almacen/ajustes.hpp"
#include "almacen/armas.hpp"

namespace quorrel::panel {

namespace {

bool mismo_aprendizaje_general(const EngineConfig& a, const EngineConfig& b) {
  return a.recoil_ai_vertical == b.recoil_ai_vertical &&
         a.recoil_ai_horizontal == b.recoil_ai_horizontal &&
         a.recoil_ai_rafagas == b.recoil_ai_rafagas && a.recoil_ai_curva_v == b.recoil_ai_curva_v &&
         a.recoil_ai_curva_h == b.recoil_ai_curva_h;
}

}  // namespace

GuardadoAprendizaje::GuardadoAprendizaje(Engine& motor, double cada_s,
                                         std::shared_ptr<plataforma::Archivos> archivos,
                                         std::function<double()> reloj)
    : _motor(motor),
      _cada_s(cada_s),
      _archivos(std::move(archivos)),
      _reloj(std::move(reloj)),
      _config(std::as_const(motor).con_config([](const EngineConfig& c) { return c; })),
      _armas(std::as_const(motor).con_armas([](const TablaArmas& t) { return t; })) {}

GuardadoAprendizaje::Resultado GuardadoAprendizaje::operator()(bool forzar) {
  if (!_motor.ai_sucio()) return {};
  const double ahora = _reloj();
  if (!forzar && _ultimo && ahora - *_ultimo < _cada_s) return {};
  auto copia = _motor.aprendizaje_sin_guardar();
  if (!copia) return {};
  _ultimo = ahora;
  try {
    if (!mismo_aprendizaje_general(copia->config, _config)) {
      ajustes::guardar(*_archivos, copia->config);
      _config = copia->config;
    }
    if (!(copia->armas == _armas)) {
      armas::guardar(*_archivos, copia->armas);
      _armas = copia->armas;
    }
    _motor.ai_guardado(copia->marca);
  } catch (const std::exception& e) {
    return {false, std::string(e.what())};
  }
  return {true, std::nullopt};
}

}  // namespace quorrel::panel
