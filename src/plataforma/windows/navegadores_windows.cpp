// Application windows of an installed Chromium-family browser. The browser is the player's
// default one when it is of that family (its "open" command, from the http association), else
// the first of the family that the system's App Paths know. Each window is a browser started
// for it alone, with a profile of its own, inside a job object: the window is open while the job
// holds a process (a launcher that hands over to the real browser counts), and closing the job
// ends the window, when asked or when this program ends in any way.

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <stdexcept>
#include <utility>

#include "plataforma/windows/navegadores_windows.hpp"
#include "plataforma/windows/texto_ancho.hpp"

namespace quorrel::plataforma {

namespace fs = std::filesystem;

namespace {

// The family's executables, in the order they are looked for when the default browser is not one.
constexpr const wchar_t* FAMILIA[] = {L"chrome.exe", L"msedge.exe", L"brave.exe", L"vivaldi.exe",
                                      L"chromium.exe"};

constexpr const wchar_t* ELECCION_HTTP =
    L"HKCU\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";
constexpr const wchar_t* RUTAS_APLICACIONES = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

std::wstring minusculas(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return s;
}

bool de_la_familia(const fs::path& programa) {
  const std::wstring nombre = minusculas(programa.filename().wstring());
  return std::any_of(std::begin(FAMILIA), std::end(FAMILIA), [&](const wchar_t* f) { return nombre == f; });
}

}  // namespace

std::optional<std::wstring> leer_registro(const std::wstring& clave, const std::wstring& valor) {
  HKEY raiz = nullptr;
  std::wstring sub;
  for (const auto& [nombre, h] : {std::pair{L"HKCU\\", HKEY_CURRENT_USER}, std::pair{L"HKLM\\", HKEY_LOCAL_MACHINE},
                                  std::pair{L"HKCR\\", HKEY_CLASSES_ROOT}}) {
    if (clave.rfind(nombre, 0) == 0) {
      raiz = h;
      sub = clave.substr(std::wcslen(nombre));
    }
  }
  if (raiz == nullptr) return std::nullopt;
  const wchar_t* nombre_valor = valor.empty() ? nullptr : valor.c_str();
  // Read as stored, then expanded here: the size the first call gives is then the text's own.
  const DWORD tipos = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  DWORD tipo = 0;
  DWORD bytes = 0;
  if (::RegGetValueW(raiz, sub.c_str(), nombre_valor, tipos, &tipo, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring texto(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(texto.size() * sizeof(wchar_t));
  if (::RegGetValueW(raiz, sub.c_str(), nombre_valor, tipos, &tipo, texto.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  texto.resize(wcsnlen(texto.c_str(), texto.size()));
  if (tipo != REG_EXPAND_SZ) return texto;
  // %ProgramFiles% and the like.
  const DWORD n = ::ExpandEnvironmentStringsW(texto.c_str(), nullptr, 0);
  if (n == 0) return texto;
  std::wstring expandido(n, L'\0');
  if (::ExpandEnvironmentStringsW(texto.c_str(), expandido.data(), n) == 0) return texto;
  expandido.resize(wcsnlen(expandido.c_str(), expandido.size()));
  return expandido;
}

namespace {

bool archivo_existe(const fs::path& ruta) {
  const DWORD a = ::GetFileAttributesW(ruta.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// One argument of a command line in quotes. The arguments here are a file URL without quotes or
// blanks (percent-encoded), a folder path (Windows paths hold no quote) and numbers: a quote, or a
// backslash before the closing quote, would change how the browser splits them, and is refused.
void citar(std::wstring& linea, const std::wstring& a) {
  if (a.find(L'"') != std::wstring::npos || (!a.empty() && a.back() == L'\\')) {
    throw std::invalid_argument("un argumento del navegador no se puede citar: " + windows::utf8(a));
  }
  linea += L" \"" + a + L"\"";
}

class Asa {
 public:
  explicit Asa(HANDLE h = nullptr) : _h(h) {}
  ~Asa() {
    if (_h) ::CloseHandle(_h);
  }
  Asa(const Asa&) = delete;
  Asa& operator=(const Asa&) = delete;
  HANDLE get() const { return _h; }
  HANDLE soltar() { return std::exchange(_h, nullptr); }

 private:
  HANDLE _h;
};

class VentanaWindows final : public VentanaNavegador {
 public:
  VentanaWindows(HANDLE trabajo, HANDLE proceso) : _trabajo(trabajo), _proceso(proceso) {}

  bool abierta() override {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION cuentas{};
    if (::QueryInformationJobObject(_trabajo.get(), JobObjectBasicAccountingInformation, &cuentas, sizeof cuentas,
                                    nullptr)) {
      return cuentas.ActiveProcesses > 0;
    }
    return ::WaitForSingleObject(_proceso.get(), 0) == WAIT_TIMEOUT;
  }

  void cerrar() override {
    ::TerminateJobObject(_trabajo.get(), 0);
    ::WaitForSingleObject(_proceso.get(), 5000);
  }

 private:
  Asa _trabajo;
  Asa _proceso;
};

class NavegadoresWindows final : public Navegadores {
 public:
  std::optional<fs::path> de_aplicacion() override {
    return buscar_navegador_de_aplicacion(leer_registro, archivo_existe);
  }

  std::unique_ptr<VentanaNavegador> abrir(const fs::path& navegador, const std::string& url, const fs::path& perfil,
                                          int ancho, int alto) override {
    return abrir_ventana_de_aplicacion(navegador, argumentos_de_aplicacion(url, perfil, ancho, alto));
  }
};

}  // namespace

fs::path programa_de_orden(const std::wstring& orden) {
  std::size_t i = orden.find_first_not_of(L" \t");
  if (i == std::wstring::npos) return {};
  if (orden[i] == L'"') {
    const std::size_t fin = orden.find(L'"', i + 1);
    return fs::path(orden.substr(i + 1, fin == std::wstring::npos ? std::wstring::npos : fin - i - 1));
  }
  // Unquoted, a path may still hold blanks ("C:\Program Files\...\chrome.exe" --x): it ends with
  // its ".exe".
  const std::size_t exe = minusculas(orden).find(L".exe", i);
  if (exe != std::wstring::npos) return fs::path(orden.substr(i, exe + 4 - i));
  const std::size_t blanco = orden.find_first_of(L" \t", i);
  return fs::path(orden.substr(i, blanco == std::wstring::npos ? std::wstring::npos : blanco - i));
}

std::optional<fs::path> buscar_navegador_de_aplicacion(const LeerRegistro& leer,
                                                       const std::function<bool(const fs::path&)>& existe) {
  if (const auto id = leer(ELECCION_HTTP, L"ProgId"); id && !id->empty()) {
    if (const auto orden = leer(L"HKCR\\" + *id + L"\\shell\\open\\command", L"")) {
      const fs::path programa = programa_de_orden(*orden);
      if (!programa.empty() && de_la_familia(programa) && existe(programa)) return programa;
    }
  }
  for (const wchar_t* nombre : FAMILIA) {
    for (const wchar_t* raiz : {L"HKCU\\", L"HKLM\\"}) {
      const auto ruta = leer(std::wstring(raiz) + RUTAS_APLICACIONES + nombre, L"");
      if (!ruta || ruta->empty()) continue;
      const fs::path programa = programa_de_orden(*ruta);  // App Paths values are at times quoted
      if (existe(programa)) return programa;
    }
  }
  return std::nullopt;
}

std::vector<std::wstring> argumentos_de_aplicacion(const std::string& url, const fs::path& perfil, int ancho,
                                                   int alto) {
  if (url.empty()) throw std::invalid_argument("no hay dirección que abrir");
  return {L"--app=" + windows::ancho(url),
          L"--user-data-dir=" + perfil.wstring(),
          L"--window-size=" + std::to_wstring(ancho) + L"," + std::to_wstring(alto),
          L"--no-first-run",
          L"--no-default-browser-check"};
}

std::unique_ptr<VentanaNavegador> abrir_ventana_de_aplicacion(const fs::path& navegador,
                                                              const std::vector<std::wstring>& argumentos) {
  std::wstring linea;
  citar(linea, navegador.wstring());
  for (const auto& a : argumentos) citar(linea, a);
  linea.erase(0, 1);
  HANDLE trabajo = ::CreateJobObjectW(nullptr, nullptr);
  if (trabajo == nullptr) windows::fallo(::GetLastError(), "no se pudo preparar el navegador");
  Asa guarda_trabajo(trabajo);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
  limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(trabajo, JobObjectExtendedLimitInformation, &limites, sizeof limites);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so that nothing it starts escapes it; it inherits nothing.
  if (!::CreateProcessW(navegador.c_str(), linea.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi)) {
    windows::fallo(::GetLastError(), "no se pudo abrir " + windows::utf8(navegador.wstring()));
  }
  ::AssignProcessToJobObject(trabajo, pi.hProcess);
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  return std::make_unique<VentanaWindows>(guarda_trabajo.soltar(), pi.hProcess);
}

std::shared_ptr<Navegadores> navegadores_windows() {
  static const std::shared_ptr<Navegadores> unico = std::make_shared<NavegadoresWindows>();
  return unico;
}

}  // namespace quorrel::plataforma
