#include "plataforma/linux/plataforma_linux.hpp"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace quorrel::plataforma {

namespace {

constexpr unsigned long HOLGURA_FINA_NS = 1000;
constexpr int NICE_ALTA = -10;
constexpr int NICE_NORMAL = 0;

class TemporizadorLinux final : public Temporizador {
 public:
  bool timer_disponible() override { return true; }

  bool empezar_timer_fino() override {
    const int anterior = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (anterior < 0) return false;
    if (::prctl(PR_SET_TIMERSLACK, HOLGURA_FINA_NS, 0, 0, 0) != 0) return false;
    std::lock_guard<std::mutex> lock(_m);
    _anterior = static_cast<unsigned long>(anterior);
    return true;
  }

  void terminar_timer_fino() override {
    std::lock_guard<std::mutex> lock(_m);
    // 0 would mean "the default slack" to the system, which is what the thread had anyway.
    ::prctl(PR_SET_TIMERSLACK, _anterior, 0, 0, 0);
  }

  bool prioridad_disponible() override { return true; }

  bool poner_clase(ClaseProceso clase) override {
    const int nice = clase == ClaseProceso::alta ? NICE_ALTA : NICE_NORMAL;
    // The nice value belongs to each thread on Linux: set it on every thread of the process
    // (threads started later inherit it from the one that starts them).
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return ::setpriority(PRIO_PROCESS, 0, nice) == 0;
    bool todo = true;
    bool alguno = false;
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const auto tid = static_cast<id_t>(std::strtoul(e->d_name, nullptr, 10));
      if (tid == 0) continue;
      alguno = true;
      // A thread that ended meanwhile (ESRCH) does not count as a refusal.
      if (::setpriority(PRIO_PROCESS, tid, nice) != 0 && errno != ESRCH) todo = false;
    }
    ::closedir(dir);
    return alguno && todo;
  }

 private:
  std::mutex _m;
  unsigned long _anterior = 0;
};

}  // namespace

std::shared_ptr<Temporizador> temporizador_linux() {
  static const std::shared_ptr<Temporizador> t = std::make_shared<TemporizadorLinux>();
  return t;
}

}  // namespace quorrel::plataforma
