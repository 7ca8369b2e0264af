#include "panel/acciones_app.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include "comun/diagnostico.hpp"
#include "motor/disparadores.hpp"
#include "panel/servicio_armas.hpp"
#include "panel/servicio_flujo.hpp"
#include "panel/servicio_perfiles.hpp"

namespace quorrel::panel {

namespace {

// The neighbour of `actual` in `lista`, `paso` (+1 or -1) away, wrapping at both ends. A name
// outside the list steps forward to the first entry and back to the last.
std::string vecino(const std::vector<std::string>& lista, const std::string& actual, int paso) {
  if (lista.empty()) return actual;
  const auto it = std::find(lista.begin(), lista.end(), actual);
  const long n = static_cast<long>(lista.size());
  const long pos = it != lista.end() ? static_cast<long>(it - lista.begin()) : (paso > 0 ? -1 : 0);
  return lista[static_cast<std::size_t>(((pos + paso) % n + n) % n)];
}

}  // namespace

void AccionesApp::atender() {
  Cerrojo g(_m);
  // Taken whole in one step: an action the loop appends meanwhile waits for the next call.
  const std::vector<std::string> acciones = _motor.tomar_acciones_app();
  for (const auto& a : acciones) {
    try {
      ejecutar(a);
      const auto* entrada = disparadores::accion_app(a);
      _textos.poner_aviso("Desde el mando: " + (entrada ? std::string(entrada->titulo) : a));
    } catch (const std::exception& e) {
      _textos.poner_error("accion " + a + ": " + e.what());
    }
    ++_atendidas;
  }
  const std::size_t descartadas = _motor.tomar_acciones_descartadas();
  if (descartadas > 0) {
    aviso((descartadas == 1 ? std::string("Se descartó 1 acción del mando")
                            : "Se descartaron " + std::to_string(descartadas) +
                                  " acciones del mando") +
          ": llegaron más de " + std::to_string(LIMITE_ACCIONES_APP) + " seguidas sin atender.");
  }
}

void AccionesApp::ejecutar(const std::string& accion) {
  const auto leer = [this](std::string EngineConfig::*campo) {
    return std::as_const(_motor).con_config([campo](const EngineConfig& c) { return c.*campo; });
  };
  if (accion == "@apagar") {
    _flujo.apagar();
  } else if (accion == "@arma_siguiente" || accion == "@arma_anterior") {
    std::vector<std::string> ciclo{""};
    std::as_const(_motor).con_armas([&](const TablaArmas& t) {
      for (const auto& e : t) ciclo.push_back(e.first);
    });
    std::sort(ciclo.begin() + 1, ciclo.end());
    _armas.set_arma(
        vecino(ciclo, leer(&EngineConfig::arma_activa), accion == "@arma_siguiente" ? 1 : -1));
  } else if (accion == "@calibrar") {
    _armas.calibrar_retroceso(leer(&EngineConfig::arma_activa));
  } else if (accion == "@visor") {
    // The viewer is not part of this build; its answer is dropped like any action's.
  } else if (accion == "@perfil_siguiente") {
    const std::vector<std::string> nombres = _perfiles.nombres();
    if (!nombres.empty()) {
      _perfiles.cargar_perfil(vecino(nombres, leer(&EngineConfig::perfil_activo), 1));
    }
  }
}

}  // namespace quorrel::panel
