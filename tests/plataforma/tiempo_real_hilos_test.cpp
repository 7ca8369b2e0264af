// Real-time scheduling through the desktop's broker, against a stand-in of it on a private bus
// (tests/plataforma/realtimekit_falso.py): the limits it sets are kept (RLIMIT_RTTIME, the highest
// priority, the lowest nice value), a missing broker is a quick refusal, and an ordinary user's
// thread really gets SCHED_RR through the timer seam. The stand-in changes scheduling: root only.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::plataforma {
namespace {

namespace fs = std::filesystem;

pid_t lanzar(const std::vector<std::string>& args, int* salida = nullptr) {
  int tubo[2] = {-1, -1};
  if (salida && ::pipe(tubo) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (salida) {
      ::dup2(tubo[1], 1);
      ::close(tubo[0]);
    }
    std::vector<char*> v;
    for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    ::execvp(v[0], v.data());
    ::_exit(127);
  }
  if (salida) {
    ::close(tubo[1]);
    *salida = tubo[0];
  }
  return pid;
}

void acabar(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// A private bus, and the stand-in on it when asked.
class BusPrivado {
 public:
  // `con_demonio` false: the address leads nowhere, as on a machine without a system bus.
  explicit BusPrivado(bool con_broker, bool sin_tiempo_real = false, bool con_demonio = true) {
    // One address for the whole process: the bus library reads it once.
    carpeta = fs::temp_directory_path() / ("quorrel_bus_" + std::to_string(::getpid()));
    fs::create_directories(carpeta);
    fs::remove(carpeta / "bus");
    fs::permissions(carpeta, fs::perms(0755));  // an ordinary user's process connects too
    direccion = "unix:path=" + (carpeta / "bus").string();
    std::ofstream(carpeta / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n<listen>"
        << direccion
        << "</listen>\n<auth>EXTERNAL</auth>\n<policy context=\"default\"><allow user=\"*\"/>"
           "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
           "</policy>\n</busconfig>\n";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", direccion.c_str(), 1);
    if (!con_demonio) return;
    demonio = lanzar({"dbus-daemon", "--nofork", "--config-file=" + (carpeta / "bus.conf").string()});
    for (int i = 0; i < 500 && !fs::exists(carpeta / "bus"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", direccion.c_str(), 1);
    if (!con_broker) return;
    // Debian's own interpreter, which has python3-dbus (not whatever python3 comes first).
    std::vector<std::string> args = {"/usr/bin/python3", std::string(QUORREL_SOURCE_DIR) +
                                                    "/tests/plataforma/realtimekit_falso.py",
                                     direccion};
    if (sin_tiempo_real) args.push_back("--sin-tiempo-real");
    int salida = -1;
    broker = lanzar(args, &salida);
    char linea[16] = {};
    listo = ::read(salida, linea, sizeof linea - 1) > 0 && std::string(linea).rfind("listo", 0) == 0;
    ::close(salida);
  }
  ~BusPrivado() {
    acabar(broker);
    acabar(demonio);
    std::error_code ec;
    fs::remove_all(carpeta, ec);
  }
  fs::path carpeta;
  std::string direccion;
  pid_t demonio = -1;
  pid_t broker = -1;
  bool listo = false;
};

// A thread that waits until the end of the test, and its id.
class HiloQuieto {
 public:
  HiloQuieto() {
    _hilo = std::thread([this] {
      std::unique_lock<std::mutex> lock(_m);
      _id = ::gettid();
      _cv.notify_all();
      _cv.wait(lock, [this] { return _fin; });
    });
    std::unique_lock<std::mutex> lock(_m);
    _cv.wait(lock, [this] { return _id != 0; });
  }
  ~HiloQuieto() {
    {
      std::lock_guard<std::mutex> lock(_m);
      _fin = true;
    }
    _cv.notify_all();
    _hilo.join();
  }
  pid_t id() const { return _id; }

 private:
  std::mutex _m;
  std::condition_variable _cv;
  bool _fin = false;
  pid_t _id = 0;
  std::thread _hilo;
};

class TiempoReal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the broker's stand-in changes scheduling: run as root";
    ::getrlimit(RLIMIT_RTTIME, &_rttime);
  }
  void TearDown() override { ::setrlimit(RLIMIT_RTTIME, &_rttime); }
  struct rlimit _rttime {};
};

TEST_F(TiempoReal, ElBrokerDaTiempoRealDentroDeSusLimites) {
  struct Caso { rlim_t rttime_antes; rlim_t rttime_despues; };
  // No limit yet: set to the broker's; a lower one already set: kept.
  for (const Caso c : {Caso{RLIM_INFINITY, 200000}, Caso{50000, 50000}}) {
    SCOPED_TRACE(c.rttime_antes);
    BusPrivado bus(true);
    ASSERT_TRUE(bus.listo);
    struct rlimit l {c.rttime_antes, c.rttime_antes};
    ASSERT_EQ(::setrlimit(RLIMIT_RTTIME, &l), 0);
    HiloQuieto hilo;
    auto rtkit = concesor_realtimekit();
    EXPECT_EQ(rtkit->nombre(), "RealtimeKit");
    ASSERT_TRUE(rtkit->tiempo_real(hilo.id(), 50));  // above its highest: asked at its highest
    EXPECT_EQ(::sched_getscheduler(hilo.id()) & ~SCHED_RESET_ON_FORK, SCHED_RR);
    sched_param p{};
    ASSERT_EQ(::sched_getparam(hilo.id(), &p), 0);
    EXPECT_EQ(p.sched_priority, 20);
    ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &l), 0);
    EXPECT_EQ(l.rlim_cur, c.rttime_despues);
    EXPECT_EQ(l.rlim_max, c.rttime_despues);
  }
}

TEST_F(TiempoReal, SinTiempoRealQuedaLaPrioridadAltaYSinBrokerNada) {
  {
    BusPrivado bus(true, true);
    ASSERT_TRUE(bus.listo);
    HiloQuieto hilo;
    auto rtkit = concesor_realtimekit();
    EXPECT_FALSE(rtkit->tiempo_real(hilo.id(), 10));
    EXPECT_EQ(::sched_getscheduler(hilo.id()), SCHED_OTHER);
    ASSERT_TRUE(rtkit->prioridad_alta(hilo.id(), -10));  // below its lowest: asked at its lowest
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(hilo.id())), -5);
  }
  // A bus without the broker, and no bus at all: refused at once, no hang.
  for (const bool con_bus : {true, false}) {
    SCOPED_TRACE(con_bus);
    BusPrivado bus(false, false, con_bus);
    HiloQuieto hilo;
    auto rtkit = concesor_realtimekit();
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_FALSE(rtkit->tiempo_real(hilo.id(), 10));
    EXPECT_FALSE(rtkit->prioridad_alta(hilo.id(), -10));
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
  }
}

// The whole seam as an ordinary user who may not raise itself: the threads get SCHED_RR from
// the broker, and the source says so.
TEST_F(TiempoReal, UnUsuarioCorrienteConsigueTiempoRealPorElBroker) {
  BusPrivado bus(true);
  ASSERT_TRUE(bus.listo);
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  const pid_t hijo = ::fork();
  if (hijo == 0) {
    ::close(tubo[0]);
    const struct rlimit cero {0, 0};
    ::setrlimit(RLIMIT_RTPRIO, &cero);
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    auto t = temporizador_linux({concesor_realtimekit()});
    t->subir_hilos({t->hilo_actual()});
    // Asked again, a thread the broker raised still says the broker raised it (the system lets
    // a real-time thread set its own priority, which must not read as the user's own right).
    const auto r = t->subir_hilos({t->hilo_actual()});
    std::string texto = r.fuente + "|" +
                        std::to_string(::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
    if (::write(tubo[1], texto.data(), texto.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(tubo[1]);
  char buf[128] = {};
  const ssize_t n = ::read(tubo[0], buf, sizeof buf - 1);
  ::close(tubo[0]);
  int estado = 0;
  ::waitpid(hijo, &estado, 0);
  ASSERT_GT(n, 0) << "child status " << estado;
  EXPECT_EQ(std::string(buf), "tiempo real (RealtimeKit)|" + std::to_string(SCHED_RR));
}

}  // namespace
}  // namespace quorrel::plataforma
