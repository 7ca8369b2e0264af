// The child the process tests start, the same on every system: what it does is its first
// argument.
//   corchetes ARG...  each argument in brackets on standard output, as it arrived ("[a b][]")
//   salir N TEXTO     TEXTO on standard error, exit code N
//   mucho N           N 'e' on standard error, then N 's' on standard output, "fin\n" on
//                     standard error, exit code 7 (a reader of one pipe at a time gets stuck)
//   dormir MS         sleeps MS milliseconds
//   nieto MS          starts "dormir MS" as its own child, prints its id, then sleeps MS too
//   suelta MS         starts "dormir MS" as its own child, prints its id and "hecho", and ends
//   sin_salida MS     closes its standard output and error, then sleeps MS milliseconds
//   copiar ARCHIVO    appends every line of its standard input to ARCHIVO, until it closes
//   guardar ARCHIVO ARG...  writes the arguments in brackets to ARCHIVO (whole, by a rename)
//   nieto_en ARCHIVO MS  starts "dormir MS" as its own child, writes its own id and the child's
//                     to ARCHIVO, then sleeps MS too
//   abuelo ARCHIVO MS (Windows) runs "nieto_en ARCHIVO MS" through the process seam, whose job
//                     object is to end both when this program ends
// Run under any other name (copied as an opener), it does "guardar" to the file that the
// variable QUORREL_HIJO_DESTINO names.

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "plataforma/windows/plataforma_windows.hpp"
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
std::string utf8(const wchar_t* texto) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, texto, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, texto, -1, s.data(), n, nullptr, nullptr);
  s.pop_back();
  return s;
}

fs::path ruta(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
#else
fs::path ruta(const std::string& texto) { return fs::path(texto); }
#endif

void dormir(const std::string& ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(ms))); }

// This same program, "dormir MS", as a child of its own; its process id.
long empezar_nieto(const std::string& yo, const std::string& ms) {
#ifdef _WIN32
  std::wstring linea = L"\"" + ruta(yo).wstring() + L"\" dormir " + ruta(ms).wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
#else
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(yo.c_str(), yo.c_str(), "dormir", ms.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return static_cast<long>(pid);
#endif
}

std::string en_corchetes(const std::vector<std::string>& args, std::size_t desde) {
  std::string s;
  for (std::size_t i = desde; i < args.size(); ++i) s += "[" + args[i] + "]";
  return s;
}

// The whole text or nothing, for a test that waits for the file to appear.
int guardar_texto(const std::string& destino, const std::string& texto) {
  const fs::path final = ruta(destino);
  fs::path temporal = final;
  temporal += ".tmp";
  std::ofstream(temporal, std::ios::binary) << texto;
  std::error_code ec;
  fs::rename(temporal, final, ec);
  return ec ? 3 : 0;
}

int guardar(const std::string& destino, const std::vector<std::string>& args, std::size_t desde) {
  return guardar_texto(destino, en_corchetes(args, desde));
}

int principal(const std::vector<std::string>& args) {
  const std::string nombre = ruta(args[0]).stem().string();
  if (nombre != "hijo_pruebas") {
    const char* destino = std::getenv("QUORREL_HIJO_DESTINO");
    return destino ? guardar(destino, args, 1) : 2;
  }
  if (args.size() < 2) return 2;
  const std::string& orden = args[1];
  if (orden == "corchetes") {
    std::cout << en_corchetes(args, 2) << std::flush;
    return 0;
  }
  if (orden == "salir" && args.size() >= 4) {
    std::cerr << args[3] << std::flush;
    return std::stoi(args[2]);
  }
  if (orden == "mucho" && args.size() >= 3) {
    const std::size_t n = std::stoul(args[2]);
    std::cerr << std::string(n, 'e') << std::flush;
    std::cout << std::string(n, 's') << std::flush;
    std::cerr << "fin\n" << std::flush;
    return 7;
  }
  if (orden == "dormir" && args.size() >= 3) {
    dormir(args[2]);
    return 0;
  }
  if ((orden == "nieto" || orden == "suelta") && args.size() >= 3) {
    const long nieto = empezar_nieto(args[0], args[2]);
    if (nieto < 0) return 3;
    std::cout << nieto << "\n" << std::flush;
    if (orden == "suelta") {
      std::cout << "hecho\n" << std::flush;
      return 0;
    }
    dormir(args[2]);
    return 0;
  }
  if (orden == "sin_salida" && args.size() >= 3) {
    std::fclose(stdout);
    std::fclose(stderr);
    dormir(args[2]);
    return 0;
  }
  if (orden == "copiar" && args.size() >= 3) {
    for (std::string linea; std::getline(std::cin, linea);) {
      std::ofstream(ruta(args[2]), std::ios::binary | std::ios::app) << linea << "\n";
    }
    return 0;
  }
  if (orden == "guardar" && args.size() >= 3) return guardar(args[2], args, 3);
  if (orden == "nieto_en" && args.size() >= 4) {
    const long nieto = empezar_nieto(args[0], args[3]);
    if (nieto < 0) return 3;
#ifdef _WIN32
    const long yo = static_cast<long>(::GetCurrentProcessId());
#else
    const long yo = static_cast<long>(::getpid());
#endif
    if (guardar_texto(args[2], std::to_string(yo) + "\n" + std::to_string(nieto) + "\n") != 0) return 3;
    dormir(args[3]);
    return 0;
  }
#ifdef _WIN32
  if (orden == "abuelo" && args.size() >= 4) {
    quorrel::plataforma::procesos_windows()->ejecutar({args[0], "nieto_en", args[2], args[3]},
                                                      std::chrono::milliseconds(std::stol(args[3])));
    return 0;
  }
#endif
  return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Bytes as written: no "\r" before each "\n".
  ::_setmode(::_fileno(stdout), O_BINARY);
  ::_setmode(::_fileno(stderr), O_BINARY);
  ::_setmode(::_fileno(stdin), O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
  return principal(args);
}
#else
int main(int argc, char** argv) {
  // A child forked for "suelta" is never waited for: no zombie left behind.
  ::signal(SIGCHLD, SIG_IGN);
  return principal(std::vector<std::string>(argv, argv + argc));
}
#endif
