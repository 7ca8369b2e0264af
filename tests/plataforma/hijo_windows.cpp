// The child the Windows process tests start: what it does is its first argument.
//   eco ARG...      each argument on its own line of standard output, as it arrived
//   salir N TEXTO   TEXTO on standard error, exit code N
//   dormir MS       sleeps MS milliseconds
//   nieto MS        starts "dormir MS" as its own child, then sleeps MS milliseconds too

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

void escribir_utf8(const wchar_t* texto, std::FILE* f) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, texto, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, texto, -1, s.data(), n, nullptr, nullptr);
  std::fwrite(s.data(), 1, s.size() - 1, f);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  // Bytes as written: no "\r" before each "\n".
  ::_setmode(::_fileno(stdout), O_BINARY);
  ::_setmode(::_fileno(stderr), O_BINARY);
  const std::wstring orden = argv[1];
  if (orden == L"eco") {
    for (int i = 2; i < argc; ++i) {
      escribir_utf8(argv[i], stdout);
      std::fputc('\n', stdout);
    }
    return 0;
  }
  if (orden == L"salir" && argc >= 4) {
    escribir_utf8(argv[3], stderr);
    return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  }
  if (orden == L"dormir" && argc >= 3) {
    ::Sleep(static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10)));
    return 0;
  }
  if (orden == L"nieto" && argc >= 3) {
    std::wstring linea = L"\"" + std::wstring(argv[0]) + L"\" dormir " + argv[2];
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
    std::printf("%lu\n", pi.dwProcessId);
    std::fflush(stdout);
    ::Sleep(static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10)));
    return 0;
  }
  return 2;
}
