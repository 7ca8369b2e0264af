#include "servicio/servidor.hpp"

#include <utility>

namespace quorrel::servicio {

namespace {

// The service's messages over the loop's packets.
class Atencion final : public plataforma::AtencionLocal {
 public:
  explicit Atencion(Servicio& s) : _s(s) {}

  void conectar(int cliente, plataforma::PeerLocal quien, Envio enviar) override {
    _s.conectar(cliente, Credenciales{quien.pid, quien.uid, quien.gid, std::move(quien.grupos)},
                [enviar = std::move(enviar)](const Mensaje& m) { return enviar(codificar(m)); });
  }

  std::optional<plataforma::PaqueteLocal> recibir(int cliente, std::span<const std::uint8_t> paquete,
                                                  std::size_t largo, bool con_descriptor, bool& cortar) override {
    auto r = _s.recibir(cliente, paquete, largo, con_descriptor, cortar);
    if (!r) return std::nullopt;
    return plataforma::PaqueteLocal{codificar(r->mensaje), std::move(r->descriptor)};
  }

  void desconectar(int cliente) override { _s.desconectar(cliente); }

 private:
  Servicio& _s;
};

}  // namespace

int servir(Servicio& servicio, plataforma::SistemaServicio& sistema) {
  Atencion a(servicio);
  const auto lleno = codificar(mensaje(TipoMensaje::rechazo, "el servicio ya atiende a demasiados clientes"));
  const int estado = sistema.servir(a, MAX_MENSAJE, MAX_CLIENTES, lleno);
  servicio.devolver_todo();
  return estado;
}

}  // namespace quorrel::servicio
