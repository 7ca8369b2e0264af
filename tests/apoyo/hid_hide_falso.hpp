#pragma once
// A stand-in for the hiding tool's command-line client: a shell script that answers in the
// client's formats from state files in its own folder, applies changes to them and records every
// call, one line per call with each argument in brackets ("[--app-reg][/a b/c]").
//
// State files: "ocultos" and "apps" (one entry a line), "cloak" ("on" or "off"), "gaming.json"
// (the device listing). Per operation OP (the first argument): "salidaOP" replaces its normal
// output, "erroresOP" is written to standard error, "codigoOP" holds its exit code, and
// "cuelgaOP" makes it hang for 30 s.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "carpeta_temporal.hpp"

namespace quorrel::prueba {

inline constexpr const char* GUION_CLIENTE = R"SH(#!/bin/sh
d=$(dirname "$0")
linea=""
for a in "$@"; do linea="$linea[$a]"; done
printf '%s\n' "$linea" >> "$d/llamadas.log"
op="$1"
if [ -e "$d/cuelga$op" ]; then sleep 30; fi
if [ -e "$d/errores$op" ]; then cat "$d/errores$op" >&2; fi
lista() { [ -e "$d/$1" ] && while IFS= read -r l; do printf '%s "%s"\n' "$2" "$l"; done < "$d/$1"; }
poner() { touch "$d/$1"; grep -qxF -- "$2" "$d/$1" || printf '%s\n' "$2" >> "$d/$1"; }
quitar() { touch "$d/$1"; grep -vxF -- "$2" "$d/$1" > "$d/$1.tmp"; mv "$d/$1.tmp" "$d/$1"; }
if [ -e "$d/salida$op" ]; then
  cat "$d/salida$op"
else
  case "$op" in
    --dev-gaming) [ -e "$d/gaming.json" ] && cat "$d/gaming.json" ;;
    --cloak-state)
      if [ "$(cat "$d/cloak" 2>/dev/null)" = on ]; then echo "--cloak-on"; else echo "--cloak-off"; fi ;;
    --dev-list) lista ocultos --dev-hide ;;
    --app-list) lista apps --app-reg ;;
    --dev-hide) poner ocultos "$2" ;;
    --dev-unhide) quitar ocultos "$2" ;;
    --app-reg) poner apps "$2" ;;
    --app-unreg) quitar apps "$2" ;;
    --cloak-on) echo on > "$d/cloak" ;;
    --cloak-off) echo off > "$d/cloak" ;;
    *) echo "opcion desconocida: $op" >&2; exit 9 ;;
  esac
fi
if [ -e "$d/codigo$op" ]; then exit "$(cat "$d/codigo$op")"; fi
exit 0
)SH";

inline std::string leer_todo(const std::filesystem::path& ruta) {
  std::ifstream in(ruta, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> lineas(const std::string& texto) {
  std::vector<std::string> r;
  std::istringstream in(texto);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

class ClienteFalso {
 public:
  // Installs the fake client at `ruta` (folders created; blanks welcome).
  explicit ClienteFalso(std::filesystem::path ruta_cli) : ruta(std::move(ruta_cli)) {
    std::filesystem::create_directories(ruta.parent_path());
    std::ofstream(ruta, std::ios::binary) << GUION_CLIENTE;
    std::filesystem::permissions(ruta, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  }

  std::filesystem::path carpeta() const { return ruta.parent_path(); }
  void escribir(const std::string& archivo, const std::string& contenido) const {
    std::ofstream(carpeta() / archivo, std::ios::binary) << contenido;
  }
  std::string leer(const std::string& archivo) const { return leer_todo(carpeta() / archivo); }
  std::vector<std::string> llamadas() const { return lineas(leer("llamadas.log")); }
  std::vector<std::string> ocultos() const { return lineas(leer("ocultos")); }
  void olvidar_llamadas() const { std::filesystem::remove(carpeta() / "llamadas.log"); }

  std::filesystem::path ruta;
};

}  // namespace quorrel::prueba
