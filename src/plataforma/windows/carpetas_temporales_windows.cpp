// Private temporary folders in the user's %TEMP% (which only that user may enter), marked with
// the owner's process id.

#include <windows.h>

#include <fstream>
#include <string>

#include "comun/rutas_utf8.hpp"
#include "plataforma/windows/plataforma_windows.hpp"
#include "plataforma/windows/texto_ancho.hpp"

namespace quorrel::plataforma {

namespace fs = std::filesystem;

namespace {

bool proceso_vivo(long pid) {
  if (pid <= 0) return false;
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool vivo = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return vivo;
}

fs::path base_temporal() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  return ec ? fs::path(L".") : base;
}

class CarpetasTemporalesWindows final : public CarpetasTemporales {
 public:
  fs::path crear(std::string_view prefijo) override {
    static constexpr char LETRAS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const fs::path base = base_temporal();
    auto azar = aleatorio_windows();
    for (int intento = 0; intento < 100; ++intento) {
      std::uint8_t b[6];
      azar->bytes(b);
      std::string nombre(prefijo);
      for (std::uint8_t x : b) nombre += LETRAS[x % 36];
      const fs::path carpeta = base / ruta_utf8(nombre);
      // %TEMP% is the user's own: a folder made there inherits its access list.
      if (!::CreateDirectoryW(carpeta.c_str(), nullptr)) {
        if (::GetLastError() == ERROR_ALREADY_EXISTS) continue;
        throw fs::filesystem_error("no se pudo crear una carpeta temporal", carpeta,
                                   windows::codigo_error(::GetLastError()));
      }
      std::ofstream marca(carpeta / MARCA, std::ios::binary | std::ios::trunc);
      marca << ::GetCurrentProcessId() << '\n';
      marca.close();
      if (!marca) {
        borrar(carpeta);
        throw fs::filesystem_error("no se pudo marcar la carpeta temporal", carpeta,
                                   std::make_error_code(std::errc::io_error));
      }
      return carpeta;
    }
    throw fs::filesystem_error("no se pudo crear una carpeta temporal", base,
                               std::make_error_code(std::errc::file_exists));
  }

  std::error_code borrar(const fs::path& carpeta) override {
    std::error_code ec;
    fs::remove_all(carpeta, ec);
    return ec;
  }

  std::vector<fs::path> abandonadas(std::string_view prefijo) override {
    std::vector<fs::path> r;
    const fs::path base = base_temporal();
    WIN32_FIND_DATAW d;
    HANDLE h = ::FindFirstFileW((base / (windows::ancho(prefijo) + L"*")).c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return r;
    do {
      const std::string nombre = windows::utf8(d.cFileName);
      if (nombre.size() != prefijo.size() + 6 || nombre.compare(0, prefijo.size(), prefijo) != 0) continue;
      // A link (a reparse point) is never taken for one of ours.
      if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        continue;
      }
      const fs::path carpeta = base / d.cFileName;
      std::ifstream marca(carpeta / MARCA);
      long pid = 0;
      if (!(marca >> pid) || pid <= 0) continue;
      if (!proceso_vivo(pid)) r.push_back(carpeta);
    } while (::FindNextFileW(h, &d));
    ::FindClose(h);
    return r;
  }
};

}  // namespace

std::shared_ptr<CarpetasTemporales> carpetas_temporales_windows() {
  return std::make_shared<CarpetasTemporalesWindows>();
}

}  // namespace quorrel::plataforma
