// Real-time scheduling for an ordinary user through the desktop's real-time broker on the system
// bus (org.freedesktop.RealtimeKit1). The broker grants a thread of the calling process
// SCHED_RR at a priority up to its MaxRealtimePriority, and only to a process whose RLIMIT_RTTIME
// is at most its RTTimeUSecMax: a real-time thread that never sleeps is then stopped by the kernel
// instead of freezing a core. Its fallback, MakeThreadHighPriority, gives a nice value no lower
// than MinNiceLevel.

#include <dbus/dbus.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::plataforma {

namespace {

constexpr const char* SERVICIO = "org.freedesktop.RealtimeKit1";
constexpr const char* OBJETO = "/org/freedesktop/RealtimeKit1";
constexpr const char* INTERFAZ = "org.freedesktop.RealtimeKit1";
constexpr int ESPERA_MS = 1000;

// One message and its reply, both released on the way out.
struct Mensaje {
  DBusMessage* m = nullptr;
  explicit Mensaje(DBusMessage* mensaje) : m(mensaje) {}
  Mensaje(const Mensaje&) = delete;
  Mensaje& operator=(const Mensaje&) = delete;
  ~Mensaje() {
    if (m) dbus_message_unref(m);
  }
};

class ConcesorRealtimeKit final : public ConcesorPrioridad {
 public:
  ~ConcesorRealtimeKit() override {
    std::lock_guard<std::mutex> lock(_m);
    cerrar();
  }

  std::string nombre() const override { return "RealtimeKit"; }

  bool tiempo_real(std::int64_t hilo, int prioridad) override {
    std::lock_guard<std::mutex> lock(_m);
    const auto maxima = propiedad("MaxRealtimePriority");
    const auto rttime = propiedad("RTTimeUSecMax");
    if (!maxima || !rttime || *rttime <= 0) return false;
    const int p = static_cast<int>(std::min<std::int64_t>(prioridad, *maxima));
    if (p < 1 || !limitar_rttime(static_cast<rlim_t>(*rttime))) return false;
    const dbus_uint64_t t = static_cast<dbus_uint64_t>(hilo);
    const dbus_uint32_t u = static_cast<dbus_uint32_t>(p);
    return llamar("MakeThreadRealtime", DBUS_TYPE_UINT64, &t, DBUS_TYPE_UINT32, &u);
  }

  bool prioridad_alta(std::int64_t hilo, int nice) override {
    std::lock_guard<std::mutex> lock(_m);
    const auto minimo = propiedad("MinNiceLevel");
    if (!minimo) return false;
    const dbus_uint64_t t = static_cast<dbus_uint64_t>(hilo);
    const dbus_int32_t n = static_cast<dbus_int32_t>(std::max<std::int64_t>(nice, *minimo));
    if (n >= 0) return false;
    return llamar("MakeThreadHighPriority", DBUS_TYPE_UINT64, &t, DBUS_TYPE_INT32, &n);
  }

 private:
  void cerrar() {
    if (_con) {
      dbus_connection_close(_con);
      dbus_connection_unref(_con);
      _con = nullptr;
    }
  }

  // The system bus (DBUS_SYSTEM_BUS_ADDRESS, when set, names another), a private connection of
  // this object's own, made again after it was lost.
  DBusConnection* conexion() {
    if (_con && !dbus_connection_get_is_connected(_con)) cerrar();
    if (!_con) {
      DBusError e;
      dbus_error_init(&e);
      _con = dbus_bus_get_private(DBUS_BUS_SYSTEM, &e);
      dbus_error_free(&e);
      if (_con) dbus_connection_set_exit_on_disconnect(_con, FALSE);
    }
    return _con;
  }

  Mensaje enviar(DBusMessage* m) {
    Mensaje pedido(m);
    DBusConnection* c = conexion();
    if (!c || !m) return Mensaje(nullptr);
    DBusError e;
    dbus_error_init(&e);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(c, m, ESPERA_MS, &e);
    dbus_error_free(&e);
    return Mensaje(r);
  }

  // An integer property of the broker (it gives them as int32 or int64).
  std::optional<std::int64_t> propiedad(const char* nombre_propiedad) {
    DBusMessage* m = dbus_message_new_method_call(SERVICIO, OBJETO, "org.freedesktop.DBus.Properties", "Get");
    if (!m) return std::nullopt;
    const char* interfaz = INTERFAZ;
    if (!dbus_message_append_args(m, DBUS_TYPE_STRING, &interfaz, DBUS_TYPE_STRING, &nombre_propiedad,
                                  DBUS_TYPE_INVALID)) {
      dbus_message_unref(m);
      return std::nullopt;
    }
    Mensaje r = enviar(m);
    if (!r.m || dbus_message_get_type(r.m) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;
    DBusMessageIter it, variante;
    if (!dbus_message_iter_init(r.m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT) {
      return std::nullopt;
    }
    dbus_message_iter_recurse(&it, &variante);
    switch (dbus_message_iter_get_arg_type(&variante)) {
      case DBUS_TYPE_INT32: {
        dbus_int32_t v = 0;
        dbus_message_iter_get_basic(&variante, &v);
        return v;
      }
      case DBUS_TYPE_INT64: {
        dbus_int64_t v = 0;
        dbus_message_iter_get_basic(&variante, &v);
        return static_cast<std::int64_t>(v);
      }
      default: return std::nullopt;
    }
  }

  bool llamar(const char* metodo, int tipo1, const void* v1, int tipo2, const void* v2) {
    DBusMessage* m = dbus_message_new_method_call(SERVICIO, OBJETO, INTERFAZ, metodo);
    if (!m) return false;
    if (!dbus_message_append_args(m, tipo1, v1, tipo2, v2, DBUS_TYPE_INVALID)) {
      dbus_message_unref(m);
      return false;
    }
    Mensaje r = enviar(m);
    return r.m && dbus_message_get_type(r.m) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
  }

  // The broker's condition, kept: the process's real-time CPU budget without sleeping at most
  // `maximo` µs (a lower limit already set stays).
  static bool limitar_rttime(rlim_t maximo) {
    struct rlimit l {};
    if (::getrlimit(RLIMIT_RTTIME, &l) != 0) return false;
    const rlim_t tope = l.rlim_max == RLIM_INFINITY ? maximo : std::min(l.rlim_max, maximo);
    if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur <= tope && l.rlim_max <= maximo) return true;
    l.rlim_cur = std::min(l.rlim_cur == RLIM_INFINITY ? tope : l.rlim_cur, tope);
    l.rlim_max = tope;
    return ::setrlimit(RLIMIT_RTTIME, &l) == 0;
  }

  std::mutex _m;
  DBusConnection* _con = nullptr;
};

}  // namespace

std::shared_ptr<ConcesorPrioridad> concesor_realtimekit() {
  return std::make_shared<ConcesorRealtimeKit>();
}

}  // namespace quorrel::plataforma
