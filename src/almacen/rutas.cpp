#include "almacen/rutas.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "comun/archivos.hpp"

namespace quorrel {

namespace fs = std::filesystem;

namespace {

struct Raices {
  fs::path datos;
  fs::path recursos;
  std::optional<fs::path> carpeta_recursos;
};

std::mutex& cerrojo() {
  static std::mutex m;
  return m;
}

std::optional<Raices>& estado() {
  static std::optional<Raices> r;
  return r;
}

bool& avisado() {
  static bool a = false;
  return a;
}

bool puede_escribir(const fs::path& carpeta) {
  std::error_code ec;
  // The profiles folder is where the files go; when it already exists, it is what must be writable.
  fs::path profiles = carpeta / "profiles";
  if (fs::is_directory(profiles, ec)) return ::access(profiles.c_str(), W_OK | X_OK) == 0;
  return ::access(carpeta.c_str(), W_OK | X_OK) == 0;
}

fs::path carpeta_usuario_por_defecto() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return fs::path(xdg) / "quorrel";
  }
  const char* home = std::getenv("HOME");
  std::string casa = home && *home ? home : "";
  if (casa.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) casa = pw->pw_dir;
  }
  if (casa.empty()) casa = fs::temp_directory_path().string();
  return fs::path(casa) / ".local" / "share" / "quorrel";
}

fs::path ejecutable_actual() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return fs::current_path(ec) / "quorrel";
  return exe;
}

// Caller holds the lock.
Raices detectar(const fs::path& ejecutable,
                const std::function<bool(const fs::path&)>& escribible,
                const std::optional<fs::path>& carpeta_usuario) {
  fs::path carpeta = ejecutable.parent_path();
  if (carpeta.empty()) carpeta = ".";
  Raices r;
  std::error_code ec;
  fs::path instalada = carpeta.parent_path() / "share" / "quorrel";
  if (fs::is_directory(instalada, ec)) r.carpeta_recursos = instalada;
  r.recursos = r.carpeta_recursos ? *r.carpeta_recursos : carpeta;
  bool ok = escribible ? escribible(carpeta) : puede_escribir(carpeta);
  if (ok) {
    r.datos = carpeta;
  } else {
    r.datos = carpeta_usuario ? *carpeta_usuario : carpeta_usuario_por_defecto();
    if (!avisado()) {
      avisado() = true;
      aviso("no se puede escribir en " + carpeta.string() + "; los datos del usuario se guardan en " +
            r.datos.string());
    }
  }
  return r;
}

Raices raices() {
  std::lock_guard lock(cerrojo());
  if (!estado()) estado() = detectar(ejecutable_actual(), {}, std::nullopt);
  return *estado();
}

}  // namespace

namespace rutas_detalle {

fs::path unir(const fs::path& raiz, std::initializer_list<fs::path> partes) {
  fs::path out = raiz;
  for (const auto& p : partes) out /= p;
  return out;
}

fs::path data_path(std::initializer_list<fs::path> partes) {
  fs::path out = unir(raiz_datos(), partes);
  fs::path carpeta = out.parent_path();
  if (!carpeta.empty()) fs::create_directories(carpeta);  // throws filesystem_error
  return out;
}

fs::path buscar_archivo(std::initializer_list<fs::path> partes) {
  Raices r = raices();
  fs::path usuario = unir(r.datos, partes);
  std::error_code ec;
  if (fs::is_regular_file(usuario, ec)) return usuario;
  return unir(r.recursos, partes);
}

fs::path resolver_recurso(std::initializer_list<fs::path> partes) {
  Raices r = raices();
  fs::path usuario = unir(r.datos, partes);
  std::error_code ec;
  auto s = fs::status(usuario, ec);
  if (!ec && (fs::is_regular_file(s) || fs::is_directory(s))) return usuario;
  return unir(r.recursos, partes);
}

std::optional<fs::path> copia_de_fabrica(std::initializer_list<fs::path> partes) {
  Raices r = raices();
  if (!r.carpeta_recursos) return std::nullopt;
  return unir(*r.carpeta_recursos, partes);
}

}  // namespace rutas_detalle

fs::path raiz_datos() { return raices().datos; }

fs::path raiz_recursos() { return raices().recursos; }

std::optional<fs::path> carpeta_recursos() { return raices().carpeta_recursos; }

void detectar_raices(const fs::path& ejecutable, std::function<bool(const fs::path&)> escribible,
                     std::optional<fs::path> carpeta_usuario) {
  std::lock_guard lock(cerrojo());
  estado() = detectar(ejecutable, escribible, carpeta_usuario);
}

void fijar_raices(const fs::path& datos, const std::optional<fs::path>& recursos) {
  std::lock_guard lock(cerrojo());
  estado() = Raices{datos, recursos ? *recursos : datos, recursos};
}

void restablecer_raices() {
  std::lock_guard lock(cerrojo());
  estado().reset();
}

}  // namespace quorrel
