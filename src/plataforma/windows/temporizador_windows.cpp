#include <windows.h>
#include <avrt.h>
#include <timeapi.h>

#include <initializer_list>
#include <mutex>

#include "plataforma/windows/plataforma_windows.hpp"

// Windows 10 1803 and later; the headers of older tool chains do not have it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace quorrel::plataforma {

namespace {

// Each thread sleeps on waitable timers of its own, made at its first sleep and closed with it:
// a timer shared between threads would wake the one that set it last.
class TimersDelHilo {
 public:
  ~TimersDelHilo() {
    for (HANDLE h : {_alta, _comun}) {
      if (h) ::CloseHandle(h);
    }
  }
  // The high-resolution one when asked for and the system makes it, else the ordinary one;
  // null when the system makes neither.
  HANDLE timer(bool alta) {
    if (alta && !_alta_probada) {
      _alta_probada = true;
      _alta = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    }
    if (alta && _alta) return _alta;
    if (!_comun) _comun = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    return _comun;
  }

 private:
  HANDLE _alta = nullptr;
  bool _alta_probada = false;
  HANDLE _comun = nullptr;
};

class TemporizadorWindows final : public Temporizador {
 public:
  explicit TemporizadorWindows(bool alta_resolucion) : _alta_resolucion(alta_resolucion) {}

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

  void dormir(std::chrono::nanoseconds espera) override {
    if (espera.count() <= 0) return;
    thread_local TimersDelHilo timers;
    // In the timers' 100 ns units, rounded up (never short); negative: relative to now.
    LARGE_INTEGER vence;
    vence.QuadPart = -static_cast<LONGLONG>((espera.count() + 99) / 100);
    const HANDLE t = timers.timer(_alta_resolucion);
    if (t && ::SetWaitableTimer(t, &vence, 0, nullptr, nullptr, FALSE) &&
        ::WaitForSingleObject(t, INFINITE) == WAIT_OBJECT_0) {
      return;
    }
    // No timer to wait on: whole milliseconds, rounded up.
    ::Sleep(static_cast<DWORD>((espera.count() + 999999) / 1000000));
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
  const bool _alta_resolucion;
  std::mutex _m;
  bool _pedido = false;
  HANDLE _mmcss = nullptr;
};

}  // namespace

std::shared_ptr<Temporizador> temporizador_windows() {
  static const std::shared_ptr<Temporizador> unico = std::make_shared<TemporizadorWindows>(true);
  return unico;
}

std::shared_ptr<Temporizador> temporizador_windows_sin_alta_resolucion() {
  return std::make_shared<TemporizadorWindows>(false);
}

bool timer_alta_resolucion_disponible() {
  const HANDLE h = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (!h) return false;
  ::CloseHandle(h);
  return true;
}

}  // namespace quorrel::plataforma
