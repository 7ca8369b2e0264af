#pragma once
// Private temporary folders: made so that only this user may enter them, marked with the process
// that owns them, and found again when that process died without removing them.

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorrel::plataforma {

class CarpetasTemporales {
 public:
  // The file, inside each folder, that holds the owner's process id.
  static constexpr const char* MARCA = "dueno.pid";

  virtual ~CarpetasTemporales() = default;
  // A new folder in the system's temporary folder, named `prefijo` and six random characters,
  // that only this user may enter, holding the owner mark of this process. Throws
  // std::filesystem::filesystem_error when it cannot be made.
  virtual std::filesystem::path crear(std::string_view prefijo) = 0;
  // Removes `carpeta` and all it holds; links inside are removed, never followed. Empty when done
  // (or when there was nothing to remove).
  virtual std::error_code borrar(const std::filesystem::path& carpeta) = 0;
  // The folders of this user made by `crear` with this prefix whose owner no longer runs: what a
  // run that was killed left behind. A folder without a readable mark is not taken for one.
  virtual std::vector<std::filesystem::path> abandonadas(std::string_view prefijo) = 0;
};

}  // namespace quorrel::plataforma
