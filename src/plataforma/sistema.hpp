#pragma once
// What the core needs to know about the machine and the running process.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorrel::plataforma {

class Sistema {
 public:
  virtual ~Sistema() = default;

  // The machine identifier the system keeps, trimmed; absent when there is none or it is empty.
  virtual std::optional<std::string> id_maquina() = 0;

  // The 48-bit hardware address of the first network interface that has a non-zero one,
  // loopback excluded; absent when there is none.
  virtual std::optional<std::uint64_t> direccion_hardware() = 0;

  // Whether the process runs with administrator rights.
  virtual bool es_administrador() = 0;

  // The process environment's variable `nombre` (UTF-8); absent when it is not set.
  virtual std::optional<std::string> variable(const std::string& nombre) = 0;

  // A shared module of ours loaded for the rest of the process (never unloaded: a module may
  // register types and exit handlers that must outlive its use), and its entry `simbolo`.
  struct Modulo {
    bool cargado = false;      // false: `error` says why it could not be loaded
    void* entrada = nullptr;   // null in a loaded module: it has no such entry
    std::string error;
  };
  virtual Modulo cargar_modulo(const std::filesystem::path& ruta, const char* simbolo) {
    (void)ruta;
    (void)simbolo;
    return Modulo{false, nullptr, "este sistema no carga módulos"};
  }

  // One chain per user: the first start takes the user's instance (held while this object lives,
  // dropped by the system however the process ends); a later start learns who holds it.
  struct Instancia {
    bool tomada = false;
    std::optional<long> dueno;               // the holder's process id, when it could be read
    std::optional<std::string> direccion;    // the panel address the holder published
    std::string error;                       // the check could not be made at all
  };
  // Where the machine has no such check, every start takes it.
  virtual Instancia tomar_instancia() { return Instancia{true, {}, {}, {}}; }
  // Leaves the panel's address (with its token) where only this user can read it, for a later
  // start to show. Nothing where the check does not exist.
  virtual void publicar_direccion(const std::string& direccion) { (void)direccion; }
};

}  // namespace quorrel::plataforma
