#include <windows.h>
#include <avrt.h>
#include <timeapi.h>

#include <mutex>

#include "plataforma/windows/plataforma_windows.hpp"

namespace quorrel::plataforma {

namespace {

class TemporizadorWindows final : public Temporizador {
 public:
  bool timer_disponible() override {
    TIMECAPS caps{};
    return ::timeGetDevCaps(&caps, sizeof caps) == MMSYSERR_NOERROR && caps.wPeriodMin <= 1;
  }

  bool empezar_timer_fino() override {
    std::lock_guard l(_m);
    if (_pedido) return true;
    _pedido = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    return _pedido;
  }

  void terminar_timer_fino() override {
    std::lock_guard l(_m);
    if (!_pedido) return;
    ::timeEndPeriod(1);
    _pedido = false;
  }

  bool prioridad_disponible() override { return true; }

  bool poner_clase(ClaseProceso clase) override {
    std::lock_guard l(_m);
    const bool alta = clase == ClaseProceso::alta;
    // Never REALTIME_PRIORITY_CLASS: it can starve the system's own input threads.
    if (!::SetPriorityClass(::GetCurrentProcess(), alta ? HIGH_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS)) {
      return false;
    }
    ::SetThreadPriority(::GetCurrentThread(), alta ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_NORMAL);
    // MMCSS "Games": the scheduler's own class for a game's input and rendering threads.
    if (alta && _mmcss == nullptr) {
      DWORD tarea = 0;
      _mmcss = ::AvSetMmThreadCharacteristicsW(L"Games", &tarea);
    } else if (!alta && _mmcss != nullptr) {
      ::AvRevertMmThreadCharacteristics(_mmcss);
      _mmcss = nullptr;
    }
    return true;
  }

 private:
  std::mutex _m;
  bool _pedido = false;
  HANDLE _mmcss = nullptr;
};

}  // namespace

std::shared_ptr<Temporizador> temporizador_windows() {
  static const std::shared_ptr<Temporizador> unico = std::make_shared<TemporizadorWindows>();
  return unico;
}

}  // namespace quorrel::plataforma
