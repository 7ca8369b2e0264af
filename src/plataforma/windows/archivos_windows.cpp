// The file seam on the Win32 wide calls: paths reach the system as UTF-16, never through the
// local code page.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "comun/rutas_utf8.hpp"
#include "plataforma/windows/plataforma_windows.hpp"
#include "plataforma/windows/texto_ancho.hpp"

namespace quorrel::plataforma {

namespace {

namespace fs = std::filesystem;
using windows::fallo;

// "." + name + ".tmp" + pid + "_" + counter, as on every platform: a later start clears those of
// processes that died mid-save.
constexpr std::string_view MARCA_TEMPORAL = ".tmp";

fs::path nombre_temporal(const fs::path& destino) {
  static std::atomic<unsigned> contador{0};
  return ruta_utf8("." + texto_ruta(destino.filename()) + std::string(MARCA_TEMPORAL) +
                   std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(contador.fetch_add(1)));
}

std::optional<DWORD> pid_de_temporal(const std::string& nombre, const fs::path& destino) {
  const std::string prefijo = "." + texto_ruta(destino.filename()) + std::string(MARCA_TEMPORAL);
  if (nombre.rfind(prefijo, 0) != 0) return std::nullopt;
  std::string_view resto = std::string_view(nombre).substr(prefijo.size());
  const auto guion = resto.find('_');
  if (guion == 0 || guion == std::string_view::npos || guion + 1 == resto.size()) return std::nullopt;
  auto solo_digitos = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!solo_digitos(resto.substr(0, guion)) || !solo_digitos(resto.substr(guion + 1))) return std::nullopt;
  DWORD pid = 0;
  auto r = std::from_chars(resto.data(), resto.data() + guion, pid);
  if (r.ec != std::errc() || pid == 0) return std::nullopt;
  return pid;
}

bool proceso_vivo(DWORD pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;  // it runs, as someone else
  const bool vivo = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return vivo;
}

// Writes the whole content to a new file at `ruta` (never over one: CREATE_NEW), flushed to disk
// before it is closed. On failure the file is removed and the error thrown with `que`.
void escribir_nuevo(const fs::path& ruta, std::string_view contenido, DWORD atributos, const std::string& que) {
  HANDLE h = ::CreateFileW(ruta.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, atributos, nullptr);
  if (h == INVALID_HANDLE_VALUE) fallo(::GetLastError(), que);
  DWORD error = 0;
  const char* p = contenido.data();
  std::size_t quedan = contenido.size();
  while (quedan > 0 && error == 0) {
    const DWORD trozo = static_cast<DWORD>(std::min<std::size_t>(quedan, 1u << 30));
    DWORD escritos = 0;
    if (!::WriteFile(h, p, trozo, &escritos, nullptr)) {
      error = ::GetLastError();
    } else {
      p += escritos;
      quedan -= escritos;
    }
  }
  if (error == 0 && !::FlushFileBuffers(h)) error = ::GetLastError();
  if (!::CloseHandle(h) && error == 0) error = ::GetLastError();
  if (error != 0) {
    ::DeleteFileW(ruta.c_str());
    fallo(error, que);
  }
}

std::size_t limpiar_temporales_junto_a(const fs::path& ruta) {
  const fs::path carpeta = ruta.parent_path().empty() ? fs::path(".") : ruta.parent_path();
  std::size_t quitados = 0;
  WIN32_FIND_DATAW d;
  HANDLE h = ::FindFirstFileW((carpeta / L"*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    const auto pid = pid_de_temporal(windows::utf8(d.cFileName), ruta);
    if (!pid || *pid == ::GetCurrentProcessId() || proceso_vivo(*pid)) continue;
    if (::DeleteFileW((carpeta / d.cFileName).c_str())) ++quitados;
  } while (::FindNextFileW(h, &d));
  ::FindClose(h);
  return quitados;
}

// A file may be written in `carpeta` (made and removed at once).
bool se_puede_crear_en(const fs::path& carpeta) {
  const fs::path prueba = carpeta / nombre_temporal(L"escribible");
  HANDLE h = ::CreateFileW(prueba.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

bool es_enlace(const fs::path& ruta) {
  const DWORD a = ::GetFileAttributesW(ruta.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Where a link leads, links along the way followed (the system's own resolution); `ruta` itself
// when it is no link, or a link that leads nowhere (then the link itself is what is replaced).
// std::filesystem does not see links on this platform.
fs::path destino_final(const fs::path& ruta) {
  if (!es_enlace(ruta)) return ruta;
  HANDLE h = ::CreateFileW(ruta.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ruta;
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= buf.size()) return ruta;
  buf.resize(n);
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buf = L"\\\\" + buf.substr(8);
  } else if (buf.rfind(L"\\\\?\\", 0) == 0) {
    buf = buf.substr(4);
  }
  return fs::path(buf);
}

class ArchivosWindows final : public Archivos {
 public:
  TipoEntrada tipo(const fs::path& ruta) override {
    const DWORD a = ::GetFileAttributesW(ruta.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      const DWORD e = ::GetLastError();
      return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME
                 ? TipoEntrada::ninguna
                 : TipoEntrada::desconocida;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) return TipoEntrada::carpeta;
    if (a & FILE_ATTRIBUTE_DEVICE) return TipoEntrada::otra;
    return TipoEntrada::archivo;
  }

  std::string leer(const fs::path& ruta) override {
    const std::string que = "no se pudo leer " + texto_ruta(ruta);
    if (tipo(ruta) == TipoEntrada::carpeta) {
      throw std::system_error(std::make_error_code(std::errc::is_a_directory), que);
    }
    HANDLE h = ::CreateFileW(ruta.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fallo(::GetLastError(), que);
    std::string contenido;
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
        const DWORD e = ::GetLastError();
        ::CloseHandle(h);
        fallo(e, que);
      }
      if (n == 0) break;
      contenido.append(buf, n);
    }
    ::CloseHandle(h);
    return contenido;
  }

  void reemplazar(const fs::path& destino, std::string_view contenido) override {
    const std::string que = "no se pudo escribir " + texto_ruta(destino);
    // A link stays a link: the file it leads to is the one replaced.
    const fs::path final = destino_final(destino);
    std::error_code ec;
    const fs::path carpeta = final.parent_path();
    if (!carpeta.empty()) {
      fs::create_directories(carpeta, ec);
      if (ec) throw std::system_error(ec, "no se pudo crear la carpeta " + texto_ruta(carpeta));
    }
    // A read-only file is not replaced, as Windows refuses a rename over one (wine lets it
    // through: the check is ours, so the file keeps its attribute's meaning everywhere).
    if (const DWORD a = ::GetFileAttributesW(final.c_str());
        a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) {
      fallo(ERROR_ACCESS_DENIED, que);
    }
    const fs::path temporal = (carpeta.empty() ? fs::path(".") : carpeta) / nombre_temporal(final);
    // A name of this process's id can only be a leftover of a dead process that had it before.
    ::DeleteFileW(temporal.c_str());
    escribir_nuevo(temporal, contenido, FILE_ATTRIBUTE_NORMAL, que);
    // MoveFileEx with write-through returns only once the new name is on disk; it replaces a
    // file that another program holds open with sharing for deletion, as the atomic rename does.
    if (!::MoveFileExW(temporal.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD e = ::GetLastError();
      ::DeleteFileW(temporal.c_str());
      fallo(e, "no se pudo reemplazar " + texto_ruta(destino));
    }
  }

  fs::path apartar(const fs::path& ruta, std::string_view sufijo) override {
    const std::string contenido = leer(ruta);
    const std::string que = "no se pudo apartar una copia de " + texto_ruta(ruta);
    for (int n = 1;; ++n) {
      fs::path copia = ruta;
      copia += ruta_utf8(std::string(sufijo) + (n == 1 ? std::string() : "." + std::to_string(n)));
      if (tipo(copia) != TipoEntrada::ninguna) continue;
      try {
        escribir_nuevo(copia, contenido, FILE_ATTRIBUTE_NORMAL, que);
      } catch (const std::system_error& e) {
        if (e.code() == std::errc::file_exists) continue;  // taken meanwhile: never overwritten
        throw;
      }
      return copia;
    }
  }

  void renombrar(const fs::path& desde, const fs::path& hasta) override {
    if (!::MoveFileExW(desde.c_str(), hasta.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      fallo(::GetLastError(), "no se pudo renombrar " + texto_ruta(desde));
    }
  }

  std::vector<fs::path> listar(const fs::path& carpeta) override {
    std::vector<fs::path> entradas;
    WIN32_FIND_DATAW d;
    HANDLE h = ::FindFirstFileW((carpeta / L"*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return entradas;
    do {
      const std::wstring_view nombre = d.cFileName;
      if (nombre == L"." || nombre == L"..") continue;
      entradas.push_back(carpeta / d.cFileName);
    } while (::FindNextFileW(h, &d));
    ::FindClose(h);
    // By the names' UTF-8 bytes, the order every platform gives.
    std::sort(entradas.begin(), entradas.end(),
              [](const fs::path& a, const fs::path& b) { return a.u8string() < b.u8string(); });
    return entradas;
  }

  void crear_carpetas(const fs::path& carpeta) override { fs::create_directories(carpeta); }

  bool escribible(const fs::path& carpeta) override {
    const fs::path profiles = carpeta / L"profiles";
    return se_puede_crear_en(tipo(profiles) == TipoEntrada::carpeta ? profiles : carpeta);
  }

  std::size_t limpiar_temporales(const fs::path& ruta) override {
    std::size_t quitados = limpiar_temporales_junto_a(ruta);
    // Saves through a link leave theirs beside the file it leads to.
    if (const fs::path final = destino_final(ruta); final != ruta) quitados += limpiar_temporales_junto_a(final);
    return quitados;
  }

  fs::path absoluta(const fs::path& ruta) override {
    std::error_code ec;
    fs::path abs = fs::absolute(ruta, ec);
    return ec ? ruta : abs;
  }

  std::optional<fs::path> ejecutable() override {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return std::nullopt;
      if (n < buf.size()) {
        buf.resize(n);
        return fs::path(buf);
      }
      if (buf.size() >= 32768) return std::nullopt;
      buf.resize(buf.size() * 2);
    }
  }

  fs::path carpeta_datos_usuario() override {
    // %LOCALAPPDATA%\Quorrel: this machine's, not roaming with the user's profile.
    if (const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA"); local && *local) {
      return fs::path(local) / L"Quorrel";
    }
    if (const wchar_t* perfil = ::_wgetenv(L"USERPROFILE"); perfil && *perfil) {
      return fs::path(perfil) / L"AppData" / L"Local" / L"Quorrel";
    }
    std::error_code ec;
    return fs::temp_directory_path(ec) / L"Quorrel";
  }
};

}  // namespace

std::shared_ptr<Archivos> archivos_windows() {
  static const std::shared_ptr<Archivos> unico = std::make_shared<ArchivosWindows>();
  return unico;
}

}  // namespace quorrel::plataforma
