#include "plataforma/linux/plataforma_linux.hpp"

#include <dirent.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace quorrel::plataforma {

namespace {

constexpr unsigned long HOLGURA_FINA_NS = 1000;
constexpr int NICE_ALTA = -10;
constexpr int NICE_NORMAL = 0;
// Below the audio servers' usual real-time priorities, above every ordinary thread.
constexpr int PRIORIDAD_TIEMPO_REAL = 10;
// A real-time thread that runs this long without sleeping is stopped by the kernel (the same
// bound the desktop's broker asks for), so a loop gone wrong never freezes a core.
constexpr rlim_t RTTIME_US = 200000;

// How far a thread got, in order.
enum class Nivel { normal, alta, tiempo_real };

class TemporizadorLinux final : public Temporizador {
 public:
  explicit TemporizadorLinux(std::vector<std::shared_ptr<ConcesorPrioridad>> concesores)
      : _concesores(std::move(concesores)) {}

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

  std::int64_t hilo_actual() override { return static_cast<std::int64_t>(::gettid()); }

  PrioridadHilos subir_hilos(const std::vector<std::int64_t>& hilos) override {
    std::lock_guard<std::mutex> lock(_m_prioridad);
    Nivel peor = Nivel::tiempo_real;
    std::string fuente;
    bool alguno = false;
    for (const std::int64_t hilo : hilos) {
      if (hilo <= 0) continue;
      auto [nivel, quien] = subir(static_cast<pid_t>(hilo));
      if (!alguno || nivel < peor) {
        peor = nivel;
        fuente = quien;
      }
      alguno = true;
    }
    PrioridadHilos r;
    if (!alguno || peor == Nivel::normal) return r;
    r.alta = true;
    r.tiempo_real = peor == Nivel::tiempo_real;
    r.fuente = (r.tiempo_real ? "tiempo real (" : "alta (") + fuente + ")";
    return r;
  }

  void bajar_hilos(const std::vector<std::int64_t>& hilos) override {
    std::lock_guard<std::mutex> lock(_m_prioridad);
    for (const std::int64_t hilo : hilos) {
      if (hilo <= 0) continue;
      const sched_param p{};
      // The broker sets reset-on-fork, which an ordinary user may not clear: it stays.
      ::sched_setscheduler(static_cast<pid_t>(hilo), SCHED_OTHER | SCHED_RESET_ON_FORK, &p);
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(hilo), NICE_NORMAL);
      _concedidos.erase(static_cast<pid_t>(hilo));
    }
  }

 private:
  // The process's own right first (root, CAP_SYS_NICE or an RLIMIT_RTPRIO), then each concesor.
  std::pair<Nivel, std::string> subir(pid_t hilo) {
    // A thread raised before keeps its source: asked again, the system lets an already
    // real-time thread set its own priority, which would read as the process's own right.
    if (auto it = _concedidos.find(hilo); it != _concedidos.end()) {
      const int politica = ::sched_getscheduler(hilo) & ~SCHED_RESET_ON_FORK;
      if (it->second.first != Nivel::tiempo_real || politica == SCHED_RR || politica == SCHED_FIFO) {
        return it->second;
      }
    }
    auto r = subir_sin_recuerdo(hilo);
    if (r.first != Nivel::normal) _concedidos[hilo] = r;
    return r;
  }

  std::pair<Nivel, std::string> subir_sin_recuerdo(pid_t hilo) {
    const std::string propio = ::geteuid() == 0 ? "administrador" : "límites del usuario";
    limitar_rttime();
    const sched_param p{PRIORIDAD_TIEMPO_REAL};
    if (::sched_setscheduler(hilo, SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0) {
      return {Nivel::tiempo_real, propio};
    }
    for (const auto& c : _concesores) {
      try {
        if (c && c->tiempo_real(hilo, PRIORIDAD_TIEMPO_REAL)) return {Nivel::tiempo_real, c->nombre()};
      } catch (...) {
      }
    }
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(hilo), NICE_ALTA) == 0) {
      return {Nivel::alta, propio};
    }
    for (const auto& c : _concesores) {
      try {
        if (c && c->prioridad_alta(hilo, NICE_ALTA)) return {Nivel::alta, c->nombre()};
      } catch (...) {
      }
    }
    return {Nivel::normal, ""};
  }

  // Never raises a limit already lower.
  static void limitar_rttime() {
    struct rlimit l {};
    if (::getrlimit(RLIMIT_RTTIME, &l) != 0) return;
    if (l.rlim_max != RLIM_INFINITY && l.rlim_max <= RTTIME_US) return;
    l.rlim_max = RTTIME_US;
    l.rlim_cur = l.rlim_cur == RLIM_INFINITY ? RTTIME_US : std::min(l.rlim_cur, RTTIME_US);
    ::setrlimit(RLIMIT_RTTIME, &l);
  }

  std::mutex _m;
  unsigned long _anterior = 0;
  std::mutex _m_prioridad;
  std::map<pid_t, std::pair<Nivel, std::string>> _concedidos;  // under _m_prioridad
  const std::vector<std::shared_ptr<ConcesorPrioridad>> _concesores;
};

}  // namespace

std::shared_ptr<Temporizador> temporizador_linux(
    std::vector<std::shared_ptr<ConcesorPrioridad>> concesores) {
  return std::make_shared<TemporizadorLinux>(std::move(concesores));
}

std::shared_ptr<Temporizador> temporizador_linux() {
  static const std::shared_ptr<Temporizador> t =
      temporizador_linux({concesor_realtimekit()});
  return t;
}

}  // namespace quorrel::plataforma
