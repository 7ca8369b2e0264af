// A browser for the tests of the application windows: writes its arguments, one a line in UTF-8,
// to the file that QUORREL_NAVEGADOR_REGISTRO names, then stays open for QUORREL_NAVEGADOR_ESPERA
// milliseconds (a minute when unset). With QUORREL_NAVEGADOR_RELEVO set it is a launcher instead:
// it starts itself again without that variable, and ends at once, as some browsers' launchers do.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring variable(const wchar_t* nombre) {
  wchar_t buf[32768];
  const DWORD n = ::GetEnvironmentVariableW(nombre, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (!variable(L"QUORREL_NAVEGADOR_RELEVO").empty()) {
    ::SetEnvironmentVariableW(L"QUORREL_NAVEGADOR_RELEVO", nullptr);
    std::wstring linea = ::GetCommandLineW();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(argv[0], linea.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return 0;
  }
  const std::wstring registro = variable(L"QUORREL_NAVEGADOR_REGISTRO");
  if (!registro.empty()) {
    std::FILE* f = ::_wfopen(registro.c_str(), L"wb");
    if (f == nullptr) return 4;
    for (int i = 1; i < argc; ++i) {
      const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
      std::string s(static_cast<std::size_t>(n), '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
      std::fwrite(s.data(), 1, s.size() - 1, f);
      std::fputc('\n', f);
    }
    std::fclose(f);
  }
  const std::wstring espera = variable(L"QUORREL_NAVEGADOR_ESPERA");
  ::Sleep(espera.empty() ? 60000 : static_cast<DWORD>(std::wcstol(espera.c_str(), nullptr, 10)));
  return 0;
}
