#pragma once
// The data folder's lock on Linux: flock on the folder's lock file, opened close-on-exec so that
// no program this one starts keeps the folder shut after it ends. The holder writes its process
// id into the file, for the one that is refused.

#include "plataforma/cerrojo_datos.hpp"

namespace quorrel::plataforma {

class CerrojoDatosLinux : public CerrojoDatos {
 public:
  CerrojoDatosLinux() = default;
  ~CerrojoDatosLinux() override;
  CerrojoDatosLinux(const CerrojoDatosLinux&) = delete;
  CerrojoDatosLinux& operator=(const CerrojoDatosLinux&) = delete;

  Intento tomar(const std::filesystem::path& carpeta) override;
  void soltar() override;

 private:
  int _fd = -1;
};

}  // namespace quorrel::plataforma
