#include "comun/archivos.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace quorrel {

namespace {

[[noreturn]] void fallo_sistema(const std::string& que) {
  throw std::system_error(errno, std::generic_category(), que);
}

std::string nombre_temporal(const std::filesystem::path& destino) {
  static std::atomic<unsigned> contador{0};
  return "." + destino.filename().string() + ".tmp" + std::to_string(::getpid()) + "_" +
         std::to_string(contador.fetch_add(1));
}

}  // namespace

void escribir_atomico(const std::filesystem::path& destino, std::string_view contenido) {
  auto carpeta = destino.parent_path();
  if (!carpeta.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(carpeta, ec);
    if (ec) throw std::system_error(ec, "no se pudo crear la carpeta " + carpeta.string());
  }
  auto temporal = (carpeta.empty() ? std::filesystem::path(".") : carpeta) / nombre_temporal(destino);
  int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fallo_sistema("no se pudo escribir " + temporal.string());
  const char* p = contenido.data();
  std::size_t quedan = contenido.size();
  while (quedan > 0) {
    ssize_t n = ::write(fd, p, quedan);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(temporal.c_str());
      errno = e;
      fallo_sistema("no se pudo escribir " + destino.string());
    }
    p += n;
    quedan -= static_cast<std::size_t>(n);
  }
  // The descriptor is closed whatever fsync says, so a failed save never leaks it.
  int e_fsync = ::fsync(fd) != 0 ? errno : 0;
  int e_close = ::close(fd) != 0 ? errno : 0;
  if (e_fsync != 0 || e_close != 0) {
    int e = e_fsync != 0 ? e_fsync : e_close;
    ::unlink(temporal.c_str());
    errno = e;
    fallo_sistema("no se pudo escribir " + destino.string());
  }
  if (::rename(temporal.c_str(), destino.c_str()) != 0) {
    int e = errno;
    ::unlink(temporal.c_str());
    errno = e;
    fallo_sistema("no se pudo reemplazar " + destino.string());
  }
}

std::string texto_json(const Json& valor) {
  return valor.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> leer_archivo(const std::filesystem::path& ruta) {
  std::ifstream in(ruta, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

void aviso(std::string_view texto) {
  static std::mutex m;
  std::lock_guard lock(m);
  std::cout << "AVISO: " << texto << std::endl;
}

}  // namespace quorrel
