#include "plataforma/hilo_acotado.hpp"

// Standard threads throughout; only the name given to a thread is the system's business, and
// where there is no way to give one the thread simply goes unnamed.
#if defined(__linux__) || defined(_WIN32)  // (winpthreads on Windows)
#include <pthread.h>
#endif

namespace quorrel::plataforma {

void nombrar_hilo_actual([[maybe_unused]] const std::string& nombre) {
#if defined(__linux__) || defined(_WIN32)  // (winpthreads on Windows)
  ::pthread_setname_np(::pthread_self(), nombre.substr(0, 15).c_str());
#endif
}

HiloAcotado::~HiloAcotado() { esperar(); }

void HiloAcotado::lanzar(std::string nombre, std::function<void()> cuerpo) {
  if (_hilo.joinable()) esperar();
  auto fin = std::make_shared<Fin>();
  _fin = fin;
  _hilo = std::thread([fin, nombre = std::move(nombre), cuerpo = std::move(cuerpo)]() mutable {
    nombrar_hilo_actual(nombre);
    // The end is signalled even when the body throws, so the owner never waits in vain; the
    // exception itself still terminates, as any escaped exception on a thread does.
    struct Aviso {
      Fin& f;
      ~Aviso() {
        std::lock_guard<std::mutex> lock(f.m);
        f.terminado = true;
        f.cv.notify_all();
      }
    } aviso{*fin};
    cuerpo();
    cuerpo = nullptr;  // release what the body owned before signalling the end
  });
}

bool HiloAcotado::vivo() const {
  if (!_hilo.joinable() || !_fin) return false;
  std::lock_guard<std::mutex> lock(_fin->m);
  return !_fin->terminado;
}

bool HiloAcotado::esperar(std::chrono::duration<double> limite) {
  if (!_hilo.joinable()) return true;
  if (es_el_actual()) {
    _hilo.detach();
    _fin.reset();
    return false;
  }
  bool termino;
  {
    std::unique_lock<std::mutex> lock(_fin->m);
    termino = _fin->cv.wait_for(lock, limite, [&] { return _fin->terminado; });
  }
  if (termino) {
    _hilo.join();
  } else {
    _hilo.detach();
  }
  _fin.reset();
  return termino;
}

}  // namespace quorrel::plataforma
