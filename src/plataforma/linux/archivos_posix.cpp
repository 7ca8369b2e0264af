// The file seam on POSIX calls.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::plataforma {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fallo_sistema(int e, const std::string& que) {
  throw std::system_error(e, std::generic_category(), que);
}

// "." + name + ".tmp" + pid + "_" + counter: hidden, unique per process and save, and telling
// whose it is, so that a later start can clear those of processes that died mid-save.
constexpr std::string_view MARCA_TEMPORAL = ".tmp";

std::string nombre_temporal(const fs::path& destino) {
  static std::atomic<unsigned> contador{0};
  return "." + destino.filename().string() + std::string(MARCA_TEMPORAL) +
         std::to_string(::getpid()) + "_" + std::to_string(contador.fetch_add(1));
}

// The process id in a temporary name of `destino`'s, absent for any other name.
std::optional<pid_t> pid_de_temporal(const std::string& nombre, const fs::path& destino) {
  const std::string prefijo = "." + destino.filename().string() + std::string(MARCA_TEMPORAL);
  if (nombre.rfind(prefijo, 0) != 0) return std::nullopt;
  std::string_view resto = std::string_view(nombre).substr(prefijo.size());
  const auto guion = resto.find('_');
  if (guion == 0 || guion == std::string_view::npos || guion + 1 == resto.size()) return std::nullopt;
  auto solo_digitos = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!solo_digitos(resto.substr(0, guion)) || !solo_digitos(resto.substr(guion + 1))) {
    return std::nullopt;
  }
  pid_t pid = 0;
  auto r = std::from_chars(resto.data(), resto.data() + guion, pid);
  if (r.ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

bool proceso_vivo(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

void escribir_todo(int fd, std::string_view contenido) {
  const char* p = contenido.data();
  std::size_t quedan = contenido.size();
  while (quedan > 0) {
    const ssize_t n = ::write(fd, p, quedan);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    p += n;
    quedan -= static_cast<std::size_t>(n);
  }
}

// Writes, flushes and closes `fd`; on any failure closes it, removes `ruta` and throws with `que`.
void terminar_archivo(int fd, const fs::path& ruta, std::string_view contenido, const std::string& que) {
  int e = 0;
  try {
    escribir_todo(fd, contenido);
  } catch (const std::system_error& error) {
    e = error.code().value();
  }
  // The descriptor is closed whatever fsync says, so a failed save never leaks it.
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) {
    ::unlink(ruta.c_str());
    fallo_sistema(e, que);
  }
}

// The file that writing to `ruta` reaches: `ruta` itself, or where its chain of links ends
// (relative links read from the folder of the link). The end may not exist yet.
fs::path destino_final(const fs::path& ruta) {
  fs::path actual = ruta;
  for (int saltos = 0; saltos < 40; ++saltos) {
    struct stat st {};
    if (::lstat(actual.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return actual;
    std::error_code ec;
    const fs::path enlace = fs::read_symlink(actual, ec);
    if (ec) throw std::system_error(ec, "no se pudo escribir " + ruta.string());
    actual = enlace.is_absolute() ? enlace : actual.parent_path() / enlace;
  }
  fallo_sistema(ELOOP, "no se pudo escribir " + ruta.string());
}

// Removes the temporary files of `ruta`'s name beside it left by processes no longer running.
std::size_t limpiar_temporales_junto_a(const fs::path& ruta) {
  const fs::path carpeta = ruta.parent_path().empty() ? fs::path(".") : ruta.parent_path();
  std::size_t quitados = 0;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    const auto pid = pid_de_temporal(it->path().filename().string(), ruta);
    if (!pid || *pid == ::getpid() || proceso_vivo(*pid)) continue;
    if (::unlink(it->path().c_str()) == 0) ++quitados;
  }
  return quitados;
}

class ArchivosPosix : public Archivos {
 public:
  TipoEntrada tipo(const fs::path& ruta) override {
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? TipoEntrada::ninguna : TipoEntrada::desconocida;
    }
    if (S_ISREG(st.st_mode)) return TipoEntrada::archivo;
    if (S_ISDIR(st.st_mode)) return TipoEntrada::carpeta;
    return TipoEntrada::otra;
  }

  std::string leer(const fs::path& ruta) override {
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fallo_sistema(errno, "no se pudo leer " + ruta.string());
    std::string contenido;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd);
        fallo_sistema(e, "no se pudo leer " + ruta.string());
      }
      contenido.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return contenido;
  }

  void reemplazar(const fs::path& destino, std::string_view contenido) override {
    // A user file that is a link (to a dotfiles folder, say) stays a link: the new content
    // replaces the file it leads to, atomically there.
    const fs::path final = destino_final(destino);
    const fs::path carpeta = final.parent_path();
    if (!carpeta.empty()) {
      std::error_code ec;
      fs::create_directories(carpeta, ec);
      if (ec) throw std::system_error(ec, "no se pudo crear la carpeta " + carpeta.string());
    }
    struct stat viejo {};
    const bool habia = ::stat(final.c_str(), &viejo) == 0 && S_ISREG(viejo.st_mode);
    const fs::path temporal = (carpeta.empty() ? fs::path(".") : carpeta) / nombre_temporal(final);
    // A name of this process's id can only be a leftover of a dead process that had it before.
    ::unlink(temporal.c_str());
    // A file that exists keeps its mode: the temporary one starts private and takes it before
    // anything is written. A new one gets what the user's umask allows, as any file they make.
    const int fd =
        ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, habia ? 0600 : 0666);
    if (fd < 0) fallo_sistema(errno, "no se pudo escribir " + temporal.string());
    if (habia) {
      // Owner first: a change of owner may clear mode bits. Only root may give a file away, so
      // for anyone else a file of theirs is already theirs and the call changes nothing.
      if (viejo.st_uid != ::geteuid() || viejo.st_gid != ::getegid()) {
        [[maybe_unused]] const int r = ::fchown(fd, viejo.st_uid, viejo.st_gid);
      }
      if (::fchmod(fd, viejo.st_mode & 07777) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(temporal.c_str());
        fallo_sistema(e, "no se pudo escribir " + destino.string());
      }
    }
    terminar_archivo(fd, temporal, contenido, "no se pudo escribir " + destino.string());
    if (::rename(temporal.c_str(), final.c_str()) != 0) {
      const int e = errno;
      ::unlink(temporal.c_str());
      fallo_sistema(e, "no se pudo reemplazar " + destino.string());
    }
  }

  fs::path apartar(const fs::path& ruta, std::string_view sufijo) override {
    const std::string contenido = leer(ruta);
    // The copy is never readable by more people than the file it copies.
    struct stat st {};
    const mode_t modo = ::stat(ruta.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    for (int n = 1;; ++n) {
      fs::path copia = ruta;
      copia += std::string(sufijo) + (n == 1 ? std::string() : "." + std::to_string(n));
      // O_EXCL: a name taken meanwhile is never overwritten.
      const int fd = ::open(copia.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modo);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        fallo_sistema(errno, "no se pudo apartar una copia de " + ruta.string());
      }
      terminar_archivo(fd, copia, contenido, "no se pudo apartar una copia de " + ruta.string());
      return copia;
    }
  }

  void renombrar(const fs::path& desde, const fs::path& hasta) override {
    if (::rename(desde.c_str(), hasta.c_str()) != 0) {
      fallo_sistema(errno, "no se pudo renombrar " + desde.string());
    }
  }

  std::vector<fs::path> listar(const fs::path& carpeta) override {
    std::vector<fs::path> entradas;
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
      entradas.push_back(it->path());
    }
    std::sort(entradas.begin(), entradas.end());
    return entradas;
  }

  void crear_carpetas(const fs::path& carpeta) override { fs::create_directories(carpeta); }

  bool escribible(const fs::path& carpeta) override {
    const fs::path profiles = carpeta / "profiles";
    if (tipo(profiles) == TipoEntrada::carpeta) return ::access(profiles.c_str(), W_OK | X_OK) == 0;
    return ::access(carpeta.c_str(), W_OK | X_OK) == 0;
  }

  std::size_t limpiar_temporales(const fs::path& ruta) override {
    std::size_t quitados = limpiar_temporales_junto_a(ruta);
    // Saves through a link leave theirs beside the file it leads to.
    std::error_code ec;
    if (fs::is_symlink(ruta, ec)) {
      try {
        quitados += limpiar_temporales_junto_a(destino_final(ruta));
      } catch (const std::system_error&) {
        // a loop of links: there is no file to save into, and so no temporary one either
      }
    }
    return quitados;
  }

  fs::path absoluta(const fs::path& ruta) override {
    std::error_code ec;
    fs::path abs = fs::absolute(ruta, ec);
    return ec ? ruta : abs;
  }

  std::optional<fs::path> ejecutable() override {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
  }

  fs::path carpeta_datos_usuario() override {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
      return fs::path(xdg) / "quorrel";
    }
    const char* home = std::getenv("HOME");
    std::string casa = home && *home ? home : "";
    if (casa.empty()) {
      if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) casa = pw->pw_dir;
    }
    if (casa.empty()) {
      std::error_code ec;
      casa = fs::temp_directory_path(ec).string();
    }
    return fs::path(casa) / ".local" / "share" / "quorrel";
  }
};

}  // namespace

std::shared_ptr<Archivos> archivos_posix() {
  static const std::shared_ptr<Archivos> unico = std::make_shared<ArchivosPosix>();
  return unico;
}

}  // namespace quorrel::plataforma
