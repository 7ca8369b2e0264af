#pragma once
// The processor time this process has used so far, every thread's, in seconds. (On Windows the C
// library's clock() is the time since the process started, not processor time.)

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

namespace quorrel::prueba {

inline double cpu_proceso_s() {
#ifdef _WIN32
  FILETIME creado, terminado, nucleo, usuario;
  if (!::GetProcessTimes(::GetCurrentProcess(), &creado, &terminado, &nucleo, &usuario)) return 0.0;
  auto cien_ns = [](const FILETIME& f) {
    return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  return (cien_ns(nucleo) + cien_ns(usuario)) * 1e-7;
#else
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

}  // namespace quorrel::prueba
