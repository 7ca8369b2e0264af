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

TipoEntrada tipo(const fs::path& ruta) { return plataforma::archivos_activos()->tipo(ruta); }

fs::path ejecutable_actual() {
  auto archivos = plataforma::archivos_activos();
  return archivos->ejecutable().value_or(archivos->absoluta("quorrel"));
}

// Caller holds the lock.
Raices detectar(const fs::path& ejecutable,
                const std::function<bool(const fs::path&)>& escribible,
                const std::optional<fs::path>& carpeta_usuario) {
  fs::path carpeta = ejecutable.parent_path();
  if (carpeta.empty()) carpeta = ".";
  Raices r;
  fs::path instalada = carpeta.parent_path() / "share" / "quorrel";
  if (tipo(instalada) == TipoEntrada::carpeta) r.carpeta_recursos = instalada;
  r.recursos = r.carpeta_recursos ? *r.carpeta_recursos : carpeta;
  bool ok = escribible ? escribible(carpeta) : plataforma::archivos_activos()->escribible(carpeta);
  if (ok) {
    r.datos = carpeta;
  } else {
    r.datos = carpeta_usuario ? *carpeta_usuario : plataforma::archivos_activos()->carpeta_datos_usuario();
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
  if (!carpeta.empty()) plataforma::archivos_activos()->crear_carpetas(carpeta);  // throws filesystem_error
  return out;
}

fs::path buscar_archivo(std::initializer_list<fs::path> partes) {
  Raices r = raices();
  fs::path usuario = unir(r.datos, partes);
  if (tipo(usuario) == TipoEntrada::archivo) return usuario;
  return unir(r.recursos, partes);
}

fs::path resolver_recurso(std::initializer_list<fs::path> partes) {
  Raices r = raices();
  fs::path usuario = unir(r.datos, partes);
  const TipoEntrada t = tipo(usuario);
  if (t == TipoEntrada::archivo || t == TipoEntrada::carpeta) return usuario;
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
