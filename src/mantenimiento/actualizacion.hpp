#pragma once
// The start-up check for a newer published version. It only announces: nothing is downloaded or
// installed, and no failure ever reaches the caller.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "comun/json.hpp"
#include "mantenimiento/version.hpp"
#include "plataforma/red.hpp"

namespace quorrel {

inline constexpr std::string_view RUTA_DOCUMENTO_VERSION = "/quorrel/version.json";
inline constexpr std::size_t LIMITE_DOCUMENTO_VERSION = 65536;  // bytes of the body read at most
inline constexpr std::chrono::milliseconds TIMEOUT_VERSION{6000};
inline constexpr std::size_t MAX_CARACTERES_NOTA = 500;  // of `notas` and `aviso`, in code points

// The version document address: the base followed by the document's path, or empty.
std::string url_version();
// "Quorrel/" followed by the version.
std::string user_agent_version();

// Result of one check. The empty result has `hay_version` false and every text empty.
struct Novedades {
  bool hay_version = false;
  std::string version;
  std::string url;
  std::string notas;
  std::string aviso;
  std::string fallo;

  // The record as the panel keeps it: hay_version, version, url, notas, aviso, fallo.
  Json a_json() const;
  bool operator==(const Novedades&) const = default;
};

// Fetches the version document through `red` and compares it with this build. Never fails: any
// failure is the empty result with `fallo` telling why. An empty `url` touches no network. `ca_pruebas` exists
// for tests only (a CA to trust instead of the platform's store); certificates are always verified.
Novedades comprobar(plataforma::Red& red, std::string_view url = url_version(),
                    std::chrono::milliseconds timeout = TIMEOUT_VERSION,
                    const std::filesystem::path& ca_pruebas = {});

// The result for a fetched document's body: what `comprobar` returns once the text is in hand.
Novedades leer_novedades(std::string_view documento);

// Lenient rule of the notice: dot-separated pieces read as whole numbers (blanks and a sign
// allowed, anything else counts as 0), any number of pieces, the shorter padded with zeros.
// An empty `remota` is never newer.
bool es_mas_nueva(std::string_view remota, std::string_view local = APP_VERSION);

}  // namespace quorrel
