#pragma once
// Housekeeping: the version notice (checked once on a background thread at start-up) and opening
// its download address. The latest notice is swapped whole under a short lock, a leaf; the
// checking thread shares ownership of it, so that a check that outlives its bounded wait writes
// into nothing freed.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "comun/cerrojos.hpp"
#include "comun/json.hpp"
#include "mantenimiento/actualizacion.hpp"
#include "panel/compartido.hpp"
#include "plataforma/hilo_acotado.hpp"

namespace quorrel::panel {

class Filas;

class ServicioMantenimiento {
 public:
  // `buscar` empty: `comprobar()` against the build's address; `abrir_url` empty: the desktop's
  // opener.
  ServicioMantenimiento(Textos& textos, std::function<Novedades()> buscar,
                        std::function<void(const std::string&)> abrir_url);

  static void filas(Filas& f);

  bool abrir_descarga();

  // Starts the version check on its thread.
  void comprobar_novedades();
  // True if the check has ended within `limite` (or none was started).
  bool esperar(std::chrono::duration<double> limite);
  // The "novedades" record of the panel's state.
  Json novedades() const;

 private:
  struct Aviso {
    mutable Mutex m;
    std::shared_ptr<const Novedades> novedades QUORREL_GUARDED_BY(m) =
        std::make_shared<const Novedades>();
    std::shared_ptr<const Novedades> leer() const QUORREL_EXCLUDES(m) {
      Cerrojo g(m);
      return novedades;
    }
  };

  Textos& _textos;
  std::function<Novedades()> _buscar;
  std::function<void(const std::string&)> _abrir_url;
  std::shared_ptr<Aviso> _aviso = std::make_shared<Aviso>();
  plataforma::HiloAcotado _hilo;
};

}  // namespace quorrel::panel
