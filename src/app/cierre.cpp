#include "app/cierre.hpp"

#include <chrono>
#include <exception>
#include <optional>

namespace quorrel::app {

Cierre::Cierre(plataforma::Senales& senales, std::ostream& salida)
    : _senales(senales), _salida(salida) {}

Cierre::~Cierre() {
  ejecutar();
  if (_vigia.joinable()) _vigia.join();
}

void Cierre::anadir(std::string que, std::function<void()> paso) {
  Paso p{std::move(que), std::move(paso)};
  {
    std::lock_guard g(_m);
    if (!_terminado) {
      _pasos.push_back(std::move(p));
      return;
    }
  }
  std::lock_guard<std::recursive_mutex> c(_correr);
  correr(p);
}

bool Cierre::empezado() const {
  std::lock_guard g(_m);
  return _empezado;
}

void Cierre::correr(Paso& paso) {
  {
    std::lock_guard g(_m);
    _ahora = paso.que;
  }
  std::optional<std::string> fallo;
  try {
    if (paso.hacer) paso.hacer();
  } catch (const std::exception& e) {
    fallo = std::string(": ") + e.what();
  } catch (...) {
    fallo = std::string();
  }
  if (fallo) {
    // The watcher writes too.
    std::lock_guard g(_m);
    _salida << "no se pudo " << paso.que << *fallo << std::endl;
  }
}

void Cierre::ejecutar() {
  std::lock_guard<std::recursive_mutex> c(_correr);
  {
    std::lock_guard g(_m);
    if (_terminado) return;
    if (!_empezado) {
      _empezado = true;
      // The request that started the close is already counted: only later ones are answered.
      _vigia = std::thread([this, vistas = _senales.pedidas()] { vigilar(vistas); });
    }
  }
  for (;;) {
    Paso p;
    {
      std::lock_guard g(_m);
      if (_pasos.empty()) {
        _terminado = true;
        _ahora.clear();
        break;
      }
      p = std::move(_pasos.back());
      _pasos.pop_back();
    }
    correr(p);
  }
}

void Cierre::vigilar(int vistas) {
  for (;;) {
    const bool otra = _senales.esperar(vistas, std::chrono::milliseconds(20));
    std::lock_guard g(_m);
    if (_terminado) return;
    if (!otra) continue;
    vistas = _senales.pedidas();
    _salida << "cerrando: falta " << (_ahora.empty() ? std::string("terminar") : _ahora)
            << "; se sale en cuanto acabe" << std::endl;
  }
}

}  // namespace quorrel::app
