#pragma once
// One program per data folder: an advisory lock on a file in the folder, held while the lock
// object lives and dropped by the system when the holder ends in any way (a kill included), so a
// stale lock never keeps the folder shut.

#include <filesystem>
#include <optional>
#include <string>

namespace quorrel::plataforma {

class CerrojoDatos {
 public:
  // The file, inside the data folder, that carries the lock and the holder's process id.
  static constexpr const char* ARCHIVO = ".quorrel-en-uso";

  struct Intento {
    bool tomado = false;
    // When another process holds the folder: its process id, absent when it could not be read.
    std::optional<long> dueno;
    // When the lock could not be tried at all (the folder cannot be made or written).
    std::string error;
  };

  virtual ~CerrojoDatos() = default;
  // Takes the lock of `carpeta` (made when missing) for this process, without waiting. A lock
  // already taken by this object is dropped first.
  virtual Intento tomar(const std::filesystem::path& carpeta) = 0;
  // Drops the lock, if held (destruction does too).
  virtual void soltar() = 0;
};

}  // namespace quorrel::plataforma
