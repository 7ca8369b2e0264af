#pragma once
// Private temporary folders on Linux: mkdtemp in the temporary folder ($TMPDIR, else /tmp), the
// owner mark written inside, and a folder taken for abandoned only when it belongs to this user
// and the process its mark names is gone.

#include "plataforma/carpetas_temporales.hpp"

namespace quorrel::plataforma {

class CarpetasTemporalesLinux : public CarpetasTemporales {
 public:
  std::filesystem::path crear(std::string_view prefijo) override;
  std::error_code borrar(const std::filesystem::path& carpeta) override;
  std::vector<std::filesystem::path> abandonadas(std::string_view prefijo) override;
};

}  // namespace quorrel::plataforma
