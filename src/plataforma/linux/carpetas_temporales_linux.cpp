#include "plataforma/linux/carpetas_temporales_linux.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace quorrel::plataforma {

namespace fs = std::filesystem;

namespace {

bool proceso_vivo(long pid) {
  if (pid <= 0) return false;
  // EPERM: it runs, as another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

fs::path CarpetasTemporalesLinux::crear(std::string_view prefijo) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string plantilla = (base / (std::string(prefijo) + "XXXXXX")).string();
  // mkdtemp makes the folder 0700.
  if (::mkdtemp(plantilla.data()) == nullptr) {
    throw fs::filesystem_error("no se pudo crear una carpeta temporal", fs::path(plantilla),
                               std::error_code(errno, std::generic_category()));
  }
  const fs::path carpeta = plantilla;
  std::ofstream marca(carpeta / MARCA, std::ios::binary | std::ios::trunc);
  marca << ::getpid() << '\n';
  marca.close();
  if (!marca) {
    const std::error_code e(errno ? errno : EIO, std::generic_category());
    borrar(carpeta);
    throw fs::filesystem_error("no se pudo marcar la carpeta temporal", carpeta, e);
  }
  return carpeta;
}

std::error_code CarpetasTemporalesLinux::borrar(const fs::path& carpeta) {
  std::error_code ec;
  // remove_all removes symbolic links themselves and never descends through them.
  fs::remove_all(carpeta, ec);
  return ec;
}

std::vector<fs::path> CarpetasTemporalesLinux::abandonadas(std::string_view prefijo) {
  std::vector<fs::path> r;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return r;
  fs::directory_iterator it(base, ec), fin;
  for (; !ec && it != fin; it.increment(ec)) {
    const fs::path carpeta = it->path();
    const std::string nombre = carpeta.filename().string();
    if (nombre.size() != prefijo.size() + 6 || nombre.compare(0, prefijo.size(), prefijo) != 0) {
      continue;
    }
    struct stat st {};
    if (::lstat(carpeta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
      continue;
    }
    std::ifstream marca(carpeta / MARCA);
    long pid = 0;
    if (!(marca >> pid) || pid <= 0) continue;
    if (!proceso_vivo(pid)) r.push_back(carpeta);
  }
  return r;
}

}  // namespace quorrel::plataforma
