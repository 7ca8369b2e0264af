// The stop requests of a console program on Windows: the console's control events. They arrive
// on a thread of the system's own, which only counts them and wakes the waiters.

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "plataforma/windows/plataforma_windows.hpp"

namespace quorrel::plataforma {

namespace {

class SenalesConsola;
std::atomic<SenalesConsola*> activa{nullptr};

class SenalesConsola final : public Senales {
 public:
  SenalesConsola() {
    SenalesConsola* nadie = nullptr;
    if (!activa.compare_exchange_strong(nadie, this)) {
      throw std::logic_error("ya hay quien atienda las señales de este proceso");
    }
    if (!::SetConsoleCtrlHandler(&SenalesConsola::manejador, TRUE)) {
      activa = nullptr;
      throw std::runtime_error("no se pudo atender la consola");
    }
  }

  ~SenalesConsola() override {
    // The handler stays, absorbing: a request that comes later changes nothing.
    std::lock_guard l(_m);
    activa = nullptr;
  }

  int pedidas() const override {
    std::lock_guard l(_m);
    return _pedidas;
  }

  std::string ultima() const override {
    std::lock_guard l(_m);
    return _ultima;
  }

  bool esperar(int vistas, std::chrono::milliseconds espera) override {
    std::unique_lock l(_m);
    auto llegada = [&] { return _pedidas > vistas; };
    if (espera.count() < 0) {
      _cv.wait(l, llegada);
      return true;
    }
    return _cv.wait_for(l, espera, llegada);
  }

 private:
  static BOOL WINAPI manejador(DWORD evento) {
    const char* nombre = nullptr;
    switch (evento) {
      case CTRL_C_EVENT:
        nombre = "SIGINT";
        break;
      case CTRL_BREAK_EVENT:
        nombre = "SIGBREAK";
        break;
      case CTRL_CLOSE_EVENT:
        nombre = "SIGHUP";  // the console window is gone, as a terminal hanging up
        break;
      case CTRL_LOGOFF_EVENT:
      case CTRL_SHUTDOWN_EVENT:
        nombre = "SIGTERM";
        break;
      default:
        return FALSE;
    }
    if (SenalesConsola* s = activa.load()) {
      {
        std::lock_guard l(s->_m);
        if (activa.load() == s) {
          ++s->_pedidas;
          s->_ultima = nombre;
        }
      }
      s->_cv.notify_all();
    }
    // Returning from a close, log-off or shut-down event ends the process at once: give the
    // program the few seconds the system allows to close on its own.
    if (evento == CTRL_CLOSE_EVENT || evento == CTRL_LOGOFF_EVENT || evento == CTRL_SHUTDOWN_EVENT) {
      ::Sleep(4500);
    }
    return TRUE;
  }

  mutable std::mutex _m;
  std::condition_variable _cv;
  int _pedidas = 0;
  std::string _ultima;
};

}  // namespace

std::unique_ptr<Senales> senales_consola() { return std::make_unique<SenalesConsola>(); }

}  // namespace quorrel::plataforma
