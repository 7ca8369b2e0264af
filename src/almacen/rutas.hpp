#pragma once
// Where user data and packed resources live.
//
// The data root is the folder of the running executable, so the user's files persist beside the
// program and can be edited by hand. When that folder cannot be written (a system-wide install),
// the user's own data folder takes its place ($XDG_DATA_HOME/quorrel, else
// ~/.local/share/quorrel). That is the normal place of an installed program (one with its resource
// folder beside it) and goes unannounced; a loose copy in a folder it cannot write says so once
// per process with an "AVISO: " line.
//
// The resource root is the installed resource folder `share/quorrel` beside the executable's
// folder (build/bin/quorrel uses build/share/quorrel) when it exists, else the executable's own
// folder, where the resources then lie loose. Factory copies of user files are looked for only in
// the installed resource folder.
//
// Every function that looks at the file system does so through the `archivos` it is given.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>

#include "plataforma/archivos.hpp"

namespace quorrel {

namespace rutas_detalle {
std::filesystem::path unir(const std::filesystem::path& raiz,
                           std::initializer_list<std::filesystem::path> partes);
std::filesystem::path data_path(plataforma::Archivos& archivos, std::initializer_list<std::filesystem::path> partes);
std::filesystem::path buscar_archivo(plataforma::Archivos& archivos,
                                     std::initializer_list<std::filesystem::path> partes);
std::filesystem::path resolver_recurso(plataforma::Archivos& archivos,
                                       std::initializer_list<std::filesystem::path> partes);
std::optional<std::filesystem::path> copia_de_fabrica(
    plataforma::Archivos& archivos, std::initializer_list<std::filesystem::path> partes);
}  // namespace rutas_detalle

std::filesystem::path raiz_datos(plataforma::Archivos& archivos);
std::filesystem::path raiz_recursos(plataforma::Archivos& archivos);
// The installed resource folder, absent when the program runs without one.
std::optional<std::filesystem::path> carpeta_recursos(plataforma::Archivos& archivos);

// The data root joined with the parts; creates the folder that will hold the result (with any
// missing ancestors). Throws std::filesystem::filesystem_error when it cannot.
template <class... Partes>
std::filesystem::path data_path(plataforma::Archivos& archivos, const Partes&... partes) {
  return rutas_detalle::data_path(archivos, {std::filesystem::path(partes)...});
}

// The resource root joined with the parts. Creates nothing.
template <class... Partes>
std::filesystem::path resource_path(plataforma::Archivos& archivos, const Partes&... partes) {
  return rutas_detalle::unir(raiz_recursos(archivos), {std::filesystem::path(partes)...});
}

// A user file under the data root when it exists as a regular file, else the packed path
// (unchecked, so that an error names the packed location).
template <class... Partes>
std::filesystem::path buscar_archivo(plataforma::Archivos& archivos, const Partes&... partes) {
  return rutas_detalle::buscar_archivo(archivos, {std::filesystem::path(partes)...});
}

// As buscar_archivo, but an existing directory under the data root is taken too.
template <class... Partes>
std::filesystem::path resolver_recurso(plataforma::Archivos& archivos, const Partes&... partes) {
  return rutas_detalle::resolver_recurso(archivos, {std::filesystem::path(partes)...});
}

// The factory copy of a user file: the parts joined onto the installed resource folder, absent
// when there is none. Existence is not checked.
template <class... Partes>
std::optional<std::filesystem::path> copia_de_fabrica(plataforma::Archivos& archivos,
                                                      const Partes&... partes) {
  return rutas_detalle::copia_de_fabrica(archivos, {std::filesystem::path(partes)...});
}

// ---- Choosing the roots (start-up and tests) ------------------------------------------------

// Runs the detection as if the executable were `ejecutable`. `escribible` decides whether a
// folder can hold user data (by default: the process may write there). `carpeta_usuario` is the
// fallback data root (by default from XDG_DATA_HOME or HOME). The fallback warning is printed at
// most once per process, however often this runs.
void detectar_raices(plataforma::Archivos& archivos, const std::filesystem::path& ejecutable,
                     std::function<bool(const std::filesystem::path&)> escribible = {},
                     std::optional<std::filesystem::path> carpeta_usuario = std::nullopt);

// Fixes the roots outright (tests, so that nothing is written beside the test binary). Without an
// installed resource folder the resource root is the data root and there are no factory copies.
void fijar_raices(const std::filesystem::path& datos,
                  const std::optional<std::filesystem::path>& recursos = std::nullopt);

// Keeps the resource roots (detected from the running executable if not yet known) and puts the
// user data under `datos` instead: the program's --datos option, and the demo's private copy.
void fijar_raiz_datos(plataforma::Archivos& archivos, const std::filesystem::path& datos);

// Forgets any fixed or detected roots: the next call detects from the running executable.
void restablecer_raices();

}  // namespace quorrel
