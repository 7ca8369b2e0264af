#pragma once
// A temporary folder of its own for one test, created empty and removed at the end.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace quorrel::prueba {

class CarpetaTemporal {
 public:
  // Under `padre` when given (a tmpfs such as /dev/shm, say), else the system's temporary folder.
  explicit CarpetaTemporal(const std::string& nombre, const std::filesystem::path& padre = {}) {
    static std::atomic<int> n{0};
    raiz = (padre.empty() ? std::filesystem::temp_directory_path() : padre) /
           ("quorrel_" + nombre + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    std::filesystem::remove_all(raiz);
    std::filesystem::create_directories(raiz);
  }
  ~CarpetaTemporal() {
    std::error_code ec;
    std::filesystem::remove_all(raiz, ec);
  }
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;

  std::filesystem::path raiz;
};

}  // namespace quorrel::prueba
