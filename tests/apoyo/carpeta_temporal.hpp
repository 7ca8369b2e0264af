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
  explicit CarpetaTemporal(const std::string& nombre) {
    static std::atomic<int> n{0};
    raiz = std::filesystem::temp_directory_path() /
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
