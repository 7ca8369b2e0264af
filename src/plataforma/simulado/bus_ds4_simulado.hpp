#pragma once
// A virtual bus that only records: how many reports were submitted, the last one and when, and
// whether a controller is plugged in. It can be told to refuse creation or submission, and it
// can call a hook on every submit (on the submitting thread). Safe to read from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "plataforma/bus_ds4.hpp"

namespace quorrel::plataforma {

class BusDs4Simulado : public BusDs4, public std::enable_shared_from_this<BusDs4Simulado> {
 public:
  using Reloj = std::chrono::steady_clock;
  using AlEnviar = std::function<void(const ReporteDs4&, Reloj::time_point)>;

  using BusDs4::crear_objetivo;
  std::unique_ptr<ObjetivoDs4> crear_objetivo(const OpcionesObjetivoDs4& opciones) override;

  // Stands for the game: hands `reporte` to the plugged-in controller's output receiver, on the
  // calling thread. False when no controller is plugged in or it takes no output.
  bool salida_del_juego(std::span<const std::uint8_t> reporte);
  // The options the last controller was plugged in with.
  OpcionesObjetivoDs4 opciones_ultimo() const;

  // While set, creation fails with this text as the bus's error.
  void fallar_creacion(std::optional<std::string> texto);
  // While set, every submit fails with this text.
  void fallar_envios(std::optional<std::string> texto);
  // Called after each recorded submit, outside the bus's lock; empty to remove.
  void al_enviar(AlEnviar hook);

  // Submits recorded, over every target this bus created.
  std::uint64_t enviados() const;
  std::optional<ReporteDs4> ultimo() const;
  std::optional<Reloj::time_point> ultimo_envio() const;
  // Whether a controller is plugged in now.
  bool conectado() const;
  // Controllers plugged in and unplugged since the bus was built.
  int creados() const;
  int soltados() const;

 private:
  friend class ObjetivoSimulado;
  void _registrar_envio(const ReporteDs4& r);
  void _registrar_soltado();

  mutable std::mutex _m;
  std::optional<std::string> _fallo_creacion;
  std::optional<std::string> _fallo_envio;
  std::shared_ptr<const AlEnviar> _hook;
  std::uint64_t _enviados = 0;
  std::optional<ReporteDs4> _ultimo;
  std::optional<Reloj::time_point> _ultimo_envio;
  std::shared_ptr<const ReceptorSalidaDs4> _receptor;  // the plugged-in controller's
  OpcionesObjetivoDs4 _opciones_ultimo;
  int _vivos = 0;
  int _creados = 0;
  int _soltados = 0;
};

}  // namespace quorrel::plataforma
