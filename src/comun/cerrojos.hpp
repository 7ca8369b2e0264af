#pragma once
// Lock rules the compiler checks. Under clang with -Wthread-safety a field marked
// QUORREL_GUARDED_BY(m) may be touched only while `m` is held, and a function marked
// QUORREL_REQUIRES(m) may be called only with `m` held; other compilers see plain code.
//
// `Mutex` is std::mutex declared as a capability; `Cerrojo` holds one for a scope (as
// std::lock_guard); `CerrojoUnico` does the same and also lends its std::unique_lock to a
// std::condition_variable. A condition's predicate runs with the mutex held but is a lambda the
// analysis cannot follow, so it is written as a function marked QUORREL_REQUIRES.

#include <mutex>

#if defined(__clang__)
#define QUORREL_ANOTACION(x) __attribute__((x))
#else
#define QUORREL_ANOTACION(x)
#endif

#define QUORREL_CAPABILITY(nombre) QUORREL_ANOTACION(capability(nombre))
#define QUORREL_SCOPED_CAPABILITY QUORREL_ANOTACION(scoped_lockable)
#define QUORREL_GUARDED_BY(m) QUORREL_ANOTACION(guarded_by(m))
#define QUORREL_PT_GUARDED_BY(m) QUORREL_ANOTACION(pt_guarded_by(m))
#define QUORREL_REQUIRES(...) QUORREL_ANOTACION(requires_capability(__VA_ARGS__))
#define QUORREL_EXCLUDES(...) QUORREL_ANOTACION(locks_excluded(__VA_ARGS__))
#define QUORREL_ACQUIRE(...) QUORREL_ANOTACION(acquire_capability(__VA_ARGS__))
#define QUORREL_RELEASE(...) QUORREL_ANOTACION(release_capability(__VA_ARGS__))
#define QUORREL_RETURN_CAPABILITY(m) QUORREL_ANOTACION(lock_returned(m))
#define QUORREL_NO_THREAD_SAFETY_ANALYSIS QUORREL_ANOTACION(no_thread_safety_analysis)

namespace quorrel {

class QUORREL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() QUORREL_ACQUIRE() { _m.lock(); }
  void unlock() QUORREL_RELEASE() { _m.unlock(); }
  bool try_lock() QUORREL_ANOTACION(try_acquire_capability(true)) { return _m.try_lock(); }

  // The std::mutex underneath, for std::unique_lock (see CerrojoUnico).
  std::mutex& nativo() { return _m; }

 private:
  std::mutex _m;
};

class QUORREL_SCOPED_CAPABILITY Cerrojo {
 public:
  explicit Cerrojo(Mutex& m) QUORREL_ACQUIRE(m) : _m(m) { _m.lock(); }
  ~Cerrojo() QUORREL_RELEASE() { _m.unlock(); }
  Cerrojo(const Cerrojo&) = delete;
  Cerrojo& operator=(const Cerrojo&) = delete;

 private:
  Mutex& _m;
};

class QUORREL_SCOPED_CAPABILITY CerrojoUnico {
 public:
  explicit CerrojoUnico(Mutex& m) QUORREL_ACQUIRE(m) : _l(m.nativo()) {}
  ~CerrojoUnico() QUORREL_RELEASE() {}
  CerrojoUnico(const CerrojoUnico&) = delete;
  CerrojoUnico& operator=(const CerrojoUnico&) = delete;

  // For std::condition_variable::wait*: the mutex is held again whenever the wait returns.
  std::unique_lock<std::mutex>& nativo() { return _l; }

 private:
  std::unique_lock<std::mutex> _l;
};

}  // namespace quorrel
