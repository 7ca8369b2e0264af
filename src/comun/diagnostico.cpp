#include "comun/diagnostico.hpp"

#include <utility>

namespace quorrel {

namespace {

struct Canal {
  std::mutex cerrojo;
  std::shared_ptr<Sumidero> sumidero;
  std::deque<Mensaje> pendientes;
};

Canal& canal() {
  // Never destroyed: a static destructor may still post on the way out.
  static Canal* c = new Canal;
  return *c;
}

}  // namespace

void publicar(Nivel nivel, std::string texto) {
  Canal& c = canal();
  std::lock_guard lock(c.cerrojo);
  Mensaje m{nivel, std::move(texto)};
  if (c.sumidero) {
    c.sumidero->recibir(m);
    return;
  }
  if (c.pendientes.size() == LIMITE_PENDIENTES) c.pendientes.pop_front();
  c.pendientes.push_back(std::move(m));
}

void aviso(std::string_view texto) { publicar(Nivel::aviso, std::string(texto)); }

void nota(std::string_view texto) { publicar(Nivel::nota, std::string(texto)); }

std::shared_ptr<Sumidero> poner_sumidero(std::shared_ptr<Sumidero> sumidero) {
  Canal& c = canal();
  std::lock_guard lock(c.cerrojo);
  std::swap(c.sumidero, sumidero);
  if (c.sumidero) {
    for (const auto& m : c.pendientes) c.sumidero->recibir(m);
    c.pendientes.clear();
  }
  return sumidero;
}

void SumideroColector::recibir(const Mensaje& mensaje) {
  std::lock_guard lock(_cerrojo);
  if (_capacidad == 0) {
    ++_descartados;
    return;
  }
  if (_mensajes.size() == _capacidad) {
    _mensajes.pop_front();
    ++_descartados;
  }
  _mensajes.push_back(mensaje);
}

std::vector<Mensaje> SumideroColector::tomar() {
  std::lock_guard lock(_cerrojo);
  std::vector<Mensaje> out(std::make_move_iterator(_mensajes.begin()),
                           std::make_move_iterator(_mensajes.end()));
  _mensajes.clear();
  return out;
}

std::size_t SumideroColector::descartados() const {
  std::lock_guard lock(_cerrojo);
  return _descartados;
}

void AvisoSinRepetir::fallo(const std::string& texto) {
  {
    std::lock_guard lock(_cerrojo);
    if (_ultimo == texto) return;
    _ultimo = texto;
  }
  aviso(texto);
}

void AvisoSinRepetir::exito() {
  std::lock_guard lock(_cerrojo);
  _ultimo.reset();
}

}  // namespace quorrel
