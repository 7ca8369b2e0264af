// One program per data folder: LockFileEx on the lock file, dropped by the system with the last
// handle, so also when the holder is killed.

#include <windows.h>

#include <chrono>
#include <thread>

#include "comun/rutas_utf8.hpp"
#include "plataforma/windows/plataforma_windows.hpp"
#include "plataforma/windows/texto_ancho.hpp"

namespace quorrel::plataforma {

namespace {

// The bytes locked lie past the end of any id written, so the holder's id stays readable.
constexpr DWORD DESDE_BYTE = 1u << 20;

std::optional<long> leer_dueno(HANDLE h) {
  char buf[32] = {};
  OVERLAPPED o{};
  DWORD n = 0;
  if (!::ReadFile(h, buf, sizeof buf - 1, &n, &o) || n == 0) return std::nullopt;
  char* fin = nullptr;
  const long pid = std::strtol(buf, &fin, 10);
  if (fin == buf || pid <= 0) return std::nullopt;
  return pid;
}

std::string mensaje(DWORD e) { return windows::codigo_error(e).message(); }

class CerrojoDatosWindows final : public CerrojoDatos {
 public:
  ~CerrojoDatosWindows() override { soltar(); }

  void soltar() override {
    if (_h == INVALID_HANDLE_VALUE) return;
    ::CloseHandle(_h);  // the lock goes with the handle
    _h = INVALID_HANDLE_VALUE;
  }

  Intento tomar(const std::filesystem::path& carpeta) override {
    soltar();
    Intento r;
    std::error_code ec;
    std::filesystem::create_directories(carpeta, ec);
    if (ec) {
      r.error = "no se puede crear " + texto_ruta(carpeta) + " (" + ec.message() + ")";
      return r;
    }
    const std::filesystem::path ruta = carpeta / ARCHIVO;
    HANDLE h = ::CreateFileW(ruta.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      r.error = "no se puede abrir " + texto_ruta(ruta) + " (" + mensaje(::GetLastError()) + ")";
      return r;
    }
    OVERLAPPED o{};
    o.Offset = DESDE_BYTE;
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) {
      const DWORD e = ::GetLastError();
      if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
        // The holder writes its id right after taking the lock: give it a moment.
        for (int i = 0; i < 20 && !(r.dueno = leer_dueno(h)); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      } else {
        r.error = "no se puede bloquear " + texto_ruta(ruta) + " (" + mensaje(e) + ")";
      }
      ::CloseHandle(h);
      return r;
    }
    const std::string pid = std::to_string(::GetCurrentProcessId()) + "\n";
    OVERLAPPED inicio{};
    DWORD escritos = 0;
    // Should this fail, the lock holds all the same; only a refused instance misses the id.
    if (::WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &escritos, &inicio)) {
      LARGE_INTEGER fin{};
      fin.QuadPart = static_cast<LONGLONG>(pid.size());
      if (::SetFilePointerEx(h, fin, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
    }
    _h = h;
    r.tomado = true;
    return r;
  }

 private:
  HANDLE _h = INVALID_HANDLE_VALUE;
};

}  // namespace

std::shared_ptr<CerrojoDatos> cerrojo_datos_windows() { return std::make_shared<CerrojoDatosWindows>(); }

}  // namespace quorrel::plataforma
