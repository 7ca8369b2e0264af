#include "plataforma/simulado/bus_ds4_simulado.hpp"

#include <stdexcept>

namespace quorrel::plataforma {

class ObjetivoSimulado final : public ObjetivoDs4 {
 public:
  explicit ObjetivoSimulado(std::shared_ptr<BusDs4Simulado> bus) : _bus(std::move(bus)) {}
  ~ObjetivoSimulado() override { soltar(); }

  void enviar() override {
    if (_soltado) throw std::runtime_error("el mando simulado ya se desenchufo");
    _bus->_registrar_envio(reporte());
  }

  void soltar() override {
    if (_soltado) return;
    _soltado = true;
    _bus->_registrar_soltado();
  }

 private:
  std::shared_ptr<BusDs4Simulado> _bus;
  bool _soltado = false;
};

std::unique_ptr<ObjetivoDs4> BusDs4Simulado::crear_objetivo(const OpcionesObjetivoDs4& opciones) {
  {
    std::lock_guard<std::mutex> lock(_m);
    if (_fallo_creacion) throw std::runtime_error(*_fallo_creacion);
    ++_vivos;
    ++_creados;
    _opciones_ultimo = opciones;
    _receptor = opciones.al_recibir_salida
                    ? std::make_shared<const ReceptorSalidaDs4>(opciones.al_recibir_salida)
                    : nullptr;
  }
  return std::make_unique<ObjetivoSimulado>(shared_from_this());
}

bool BusDs4Simulado::salida_del_juego(std::span<const std::uint8_t> reporte) {
  std::shared_ptr<const ReceptorSalidaDs4> receptor;
  {
    std::lock_guard<std::mutex> lock(_m);
    if (_vivos == 0) return false;
    receptor = _receptor;
  }
  if (!receptor) return false;
  (*receptor)(reporte);
  return true;
}

OpcionesObjetivoDs4 BusDs4Simulado::opciones_ultimo() const {
  std::lock_guard<std::mutex> lock(_m);
  return _opciones_ultimo;
}

void BusDs4Simulado::fallar_creacion(std::optional<std::string> texto) {
  std::lock_guard<std::mutex> lock(_m);
  _fallo_creacion = std::move(texto);
}

void BusDs4Simulado::fallar_envios(std::optional<std::string> texto) {
  std::lock_guard<std::mutex> lock(_m);
  _fallo_envio = std::move(texto);
}

void BusDs4Simulado::al_enviar(AlEnviar hook) {
  std::lock_guard<std::mutex> lock(_m);
  _hook = hook ? std::make_shared<const AlEnviar>(std::move(hook)) : nullptr;
}

void BusDs4Simulado::_registrar_envio(const ReporteDs4& r) {
  std::shared_ptr<const AlEnviar> hook;
  const auto ahora = Reloj::now();
  {
    std::lock_guard<std::mutex> lock(_m);
    if (_fallo_envio) throw std::runtime_error(*_fallo_envio);
    ++_enviados;
    _ultimo = r;
    _ultimo_envio = ahora;
    hook = _hook;
  }
  if (hook) (*hook)(r, ahora);
}

void BusDs4Simulado::_registrar_soltado() {
  std::lock_guard<std::mutex> lock(_m);
  --_vivos;
  ++_soltados;
  if (_vivos == 0) _receptor = nullptr;
}

std::uint64_t BusDs4Simulado::enviados() const {
  std::lock_guard<std::mutex> lock(_m);
  return _enviados;
}

std::optional<ReporteDs4> BusDs4Simulado::ultimo() const {
  std::lock_guard<std::mutex> lock(_m);
  return _ultimo;
}

std::optional<BusDs4Simulado::Reloj::time_point> BusDs4Simulado::ultimo_envio() const {
  std::lock_guard<std::mutex> lock(_m);
  return _ultimo_envio;
}

bool BusDs4Simulado::conectado() const {
  std::lock_guard<std::mutex> lock(_m);
  return _vivos > 0;
}

int BusDs4Simulado::creados() const {
  std::lock_guard<std::mutex> lock(_m);
  return _creados;
}

int BusDs4Simulado::soltados() const {
  std::lock_guard<std::mutex> lock(_m);
  return _soltados;
}

}  // namespace quorrel::plataforma
