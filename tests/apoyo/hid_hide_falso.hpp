#pragma once
// A stand-in for the hiding tool's command-line client: a small program (apoyo/hid_hide_falso.cpp,
// built for every system the tests run on), copied to where a test wants the client, that
// answers in the client's formats from state files in its own folder, applies changes to them
// and records every call, one line per call with each argument in brackets ("[--app-reg][/a b/c]").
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
    std::filesystem::copy_file(QUORREL_HID_HIDE_FALSO, ruta,
                               std::filesystem::copy_options::overwrite_existing);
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
