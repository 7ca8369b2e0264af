#include "almacen/rutas.hpp"

#include <mutex>
#include <string>

#include "comun/diagnostico.hpp"
#include "plataforma/archivos.hpp"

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

using plataforma::TipoEntrada;

fs::path ejecutable_actual(plataforma::Archivos& archivos) {
  return archivos.ejecutable().value_or(archivos.absoluta("quorrel"));
}

// Caller holds the lock.
Raices detectar(plataforma::Archivos& archivos, const fs::path& ejecutable,
                const std::function<bool(const fs::path&)>& escribible,
                const std::optional<fs::path>& carpeta_usuario) {
  fs::path carpeta = ejecutable.parent_path();
  if (carpeta.empty()) carpeta = ".";
  Raices r;
  fs::path instalada = carpeta.parent_path() / "share" / "quorrel";
  if (archivos.tipo(instalada) == TipoEntrada::carpeta) r.carpeta_recursos = instalada;
  r.recursos = r.carpeta_recursos ? *r.carpeta_recursos : carpeta;
  bool ok = escribible ? escribible(carpeta) : archivos.escribible(carpeta);
  if (ok) {
    r.datos = carpeta;
  } else {
    r.datos = carpeta_usuario ? *carpeta_usuario : archivos.carpeta_datos_usuario();
    // An installed program (its resources in share/quorrel beside a system folder) keeps user data
    // in the user's folder by design; only a loose copy in a folder it cannot write is told why.
    if (!r.carpeta_recursos && !avisado()) {
      avisado() = true;
      aviso("no se puede escribir en " + carpeta.string() + "; los datos del usuario se guardan en " +
            r.datos.string());
    }
  }
  return r;
}

Raices raices(plataforma::Archivos& archivos) {
  std::lock_guard lock(cerrojo());
  if (!estado()) estado() = detectar(archivos, ejecutable_actual(archivos), {}, std::nullopt);
  return *estado();
}

}  // namespace

namespace rutas_detalle {

fs::path unir(const fs::path& raiz, std::initializer_list<fs::path> partes) {
  fs::path out = raiz;
  for (const auto& p : partes) out /= p;
  return out;
}

fs::path data_path(plataforma::Archivos& archivos, std::initializer_list<fs::path> partes) {
  fs::path out = unir(raiz_datos(archivos), partes);
  fs::path carpeta = out.parent_path();
  if (!carpeta.empty()) archivos.crear_carpetas(carpeta);  // throws filesystem_error
  return out;
}

fs::path buscar_archivo(plataforma::Archivos& archivos, std::initializer_list<fs::path> partes) {
  Raices r = raices(archivos);
  fs::path usuario = unir(r.datos, partes);
  if (archivos.tipo(usuario) == TipoEntrada::archivo) return usuario;
  return unir(r.recursos, partes);
}

fs::path resolver_recurso(plataforma::Archivos& archivos, std::initializer_list<fs::path> partes) {
  Raices r = raices(archivos);
  fs::path usuario = unir(r.datos, partes);
  const TipoEntrada t = archivos.tipo(usuario);
  if (t == TipoEntrada::archivo || t == TipoEntrada::carpeta) return usuario;
  return unir(r.recursos, partes);
}

std::optional<fs::path> copia_de_fabrica(plataforma::Archivos& archivos,
                                         std::initializer_list<fs::path> partes) {
  Raices r = raices(archivos);
  if (!r.carpeta_recursos) return std::nullopt;
  return unir(*r.carpeta_recursos, partes);
}

}  // namespace rutas_detalle

fs::path raiz_datos(plataforma::Archivos& archivos) { return raices(archivos).datos; }

fs::path raiz_recursos(plataforma::Archivos& archivos) { return raices(archivos).recursos; }

std::optional<fs::path> carpeta_recursos(plataforma::Archivos& archivos) {
  return raices(archivos).carpeta_recursos;
}

void detectar_raices(plataforma::Archivos& archivos, const fs::path& ejecutable,
                     std::function<bool(const fs::path&)> escribible,
                     std::optional<fs::path> carpeta_usuario) {
  std::lock_guard lock(cerrojo());
  estado() = detectar(archivos, ejecutable, escribible, carpeta_usuario);
}

void fijar_raices(const fs::path& datos, const std::optional<fs::path>& recursos) {
  std::lock_guard lock(cerrojo());
  estado() = Raices{datos, recursos ? *recursos : datos, recursos};
}

void fijar_raiz_datos(plataforma::Archivos& archivos, const fs::path& datos) {
  std::lock_guard lock(cerrojo());
  if (!estado()) {
    // The executable's folder may be unwritable: that is no reason to warn, since its data
    // root is not used.
    estado() = detectar(archivos, ejecutable_actual(archivos), [](const fs::path&) { return true; }, std::nullopt);
  }
  estado()->datos = datos;
}

void restablecer_raices() {
  std::lock_guard lock(cerrojo());
  estado().reset();
}

}  // namespace quorrel
