#pragma once
// A named background thread that its owner stops with a bounded wait: the thread signals when
// its body has returned; the owner waits up to a limit, joins it if it ended and otherwise lets
// it go (detaches it). A body that may outlive the wait must own, by shared_ptr, all it touches.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorrel::plataforma {

// Names the calling thread (at most 15 characters are kept, as the system allows).
void nombrar_hilo_actual(const std::string& nombre);

// A stop event for one run of a loop thread. Each run gets its own, so that a thread left running
// after a bounded stop never sees the event of a later run cleared. Derived records may keep
// more of the run's state under the same lock.
class EventoParada {
 public:
  // Sets the event and wakes every wait.
  void pedir() {
    std::lock_guard<std::mutex> lock(m);
    parar = true;
    cv.notify_all();
  }
  bool pedida() const {
    std::lock_guard<std::mutex> lock(m);
    return parar;
  }
  // Waits up to `d` on the event; true if it was set.
  template <class D>
  bool esperar(D d) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, d, [&] { return parar; });
  }

 protected:
  mutable std::mutex m;
  std::condition_variable cv;
  bool parar = false;
};

class HiloAcotado {
 public:
  HiloAcotado() = default;
  HiloAcotado(const HiloAcotado&) = delete;
  HiloAcotado& operator=(const HiloAcotado&) = delete;
  // Waits up to 2.0 s for a thread still held.
  ~HiloAcotado();

  // Starts `cuerpo` on a new thread named `nombre`. The previous thread, if any, must have been
  // waited for.
  void lanzar(std::string nombre, std::function<void()> cuerpo);

  // Whether a thread is held and its body has not returned yet.
  bool vivo() const;
  // Whether a thread is held (started and not yet waited for).
  bool lanzado() const { return _hilo.joinable(); }

  // Waits up to `limite` for the body to return; joins the thread if it did, detaches it
  // otherwise. Either way the thread is forgotten. True if it ended in time (or none was held).
  bool esperar(std::chrono::duration<double> limite = std::chrono::duration<double>(2.0));

  // True when called from the held thread itself (whose wait would never end).
  bool es_el_actual() const { return _hilo.get_id() == std::this_thread::get_id(); }

 private:
  struct Fin {
    std::mutex m;
    std::condition_variable cv;
    bool terminado = false;
  };
  std::thread _hilo;
  std::shared_ptr<Fin> _fin;
};

}  // namespace quorrel::plataforma
