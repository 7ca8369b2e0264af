#pragma once
// Runs a built program as a user would: its standard output is read line by line while it runs,
// the test's script is called at every pass, and the test asks it to stop as a user does (SIGINT;
// Ctrl+C on its console on Windows) or kills it outright. The same on Linux and on Windows (under
// wine in CI).
//
// On Windows the child gets a console of its own (hidden), since a console's control event is
// the only stop request a console program there receives: to send it, this process attaches to
// that console for a moment, ignoring the event itself.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorrel::prueba {

#ifdef _WIN32
using Pid = unsigned long;
#else
using Pid = pid_t;
#endif

// A program of this build: bin/<nombre>, with the system's ending for programs.
inline std::string programa_construido(const std::string& nombre) {
#ifdef _WIN32
  return std::string(QUORREL_BIN_DIR) + "/" + nombre + ".exe";
#else
  return std::string(QUORREL_BIN_DIR) + "/" + nombre;
#endif
}

#ifdef _WIN32
namespace interno {

inline std::wstring ancho(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

// One argument as the C run time splits the command line again.
inline void citar(std::wstring& linea, const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    linea += a;
    return;
  }
  linea += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t barras = 0;
    for (; i < a.size() && a[i] == L'\\'; ++i) ++barras;
    if (i == a.size()) {
      linea.append(barras * 2, L'\\');
      break;
    }
    linea.append(a[i] == L'"' ? barras * 2 + 1 : barras, L'\\');
    linea += a[i];
  }
  linea += L'"';
}

// This process's environment with `cambios` over it, as CreateProcessW takes it.
inline std::wstring bloque_entorno(const std::vector<std::pair<std::string, std::string>>& cambios) {
  auto menor = [](const std::wstring& a, const std::wstring& b) { return ::_wcsicmp(a.c_str(), b.c_str()) < 0; };
  std::map<std::wstring, std::wstring, decltype(menor)> variables(menor);
  if (wchar_t* todo = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = todo; *p; p += std::wcslen(p) + 1) {
      const std::wstring v = p;
      const auto igual = v.find(L'=', 1);  // "=C:=C:\..." names begin with '='
      if (igual != std::wstring::npos) variables[v.substr(0, igual)] = v.substr(igual + 1);
    }
    ::FreeEnvironmentStringsW(todo);
  }
  for (const auto& [nombre, valor] : cambios) variables[ancho(nombre)] = ancho(valor);
  std::wstring bloque;
  for (const auto& [nombre, valor] : variables) bloque += nombre + L'=' + valor + L'\0';
  bloque += L'\0';
  return bloque;
}

inline std::mutex& consola_ajena() {
  static std::mutex m;
  return m;
}

// Takes this process's share of the Ctrl+C it sends. A handler and not the "ignore" flag, which
// the programs started afterwards would inherit, and ignore Ctrl+C too.
inline BOOL WINAPI absorber(DWORD evento) { return evento == CTRL_C_EVENT || evento == CTRL_BREAK_EVENT; }

}  // namespace interno
#endif

// Asks the program to stop as a user does: SIGINT; on Windows Ctrl+C on its console.
inline void parar(Pid pid) {
#ifdef _WIN32
  // One console at a time per process: the attach, the event and the detach go together.
  std::lock_guard l(interno::consola_ajena());
  ::FreeConsole();
  if (!::AttachConsole(pid)) {
    ADD_FAILURE() << "no se pudo llegar a la consola del programa (error " << ::GetLastError() << ")";
    return;
  }
  // The event reaches every process on that console, this one included.
  static const bool absorbe = ::SetConsoleCtrlHandler(&interno::absorber, TRUE);
  (void)absorbe;
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    ADD_FAILURE() << "no se pudo enviar Ctrl+C (error " << ::GetLastError() << ")";
  }
  ::FreeConsole();
#else
  ::kill(pid, SIGINT);
#endif
}

// The child as the test's script sees it: its id (a pid_t on POSIX, which it converts to, so a
// script may take one and send its own signals there), and the two ways of ending it.
class Hijo {
 public:
  Hijo(Pid pid, std::shared_ptr<std::atomic<bool>> matado) : _pid(pid), _matado(std::move(matado)) {}
  operator Pid() const { return _pid; }  // NOLINT: scripts written for a pid_t take it as one
  Pid pid() const { return _pid; }
  void parar() const { prueba::parar(_pid); }
  // Ends it at once (SIGKILL; TerminateProcess), as a crash or the task manager would.
  void matar() const {
    *_matado = true;
#ifdef _WIN32
    if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, _pid)) {
      ::TerminateProcess(h, 1);
      ::CloseHandle(h);
    }
#else
    ::kill(_pid, SIGKILL);
#endif
  }

 private:
  Pid _pid;
  std::shared_ptr<std::atomic<bool>> _matado;
};

// On Windows the C run time writes text with "\r\n": here it reads "\n", as on other systems.
struct Salida {
  std::vector<std::string> lineas;  // standard output by lines (without their "\n")
  std::string salida;               // standard output
  std::string errores;              // standard error, when read apart
  int codigo = -1;                  // exit code; -1 when it did not end by itself
  bool matado = false;              // killed (by the test, at the limit) or ended by a signal
#ifndef _WIN32
  int estado = -1;  // as waitpid gave it
#endif
};

// How a program is run: what its environment adds, where its standard input and error come from
// and go, and what the test does while it runs.
struct Ejecucion {
  std::vector<std::pair<std::string, std::string>> entorno;  // set in the child
  bool con_errores = false;     // standard error joins the lines read
  bool errores_aparte = false;  // standard error read into Salida::errores (else this process's)
  std::optional<std::filesystem::path> entrada;  // the file its standard input reads; else empty
  std::optional<std::filesystem::path> carpeta;  // where it runs; else here
  // Called on every pass (a line read, or 50 ms without one) with the lines so far and the
  // child, until it returns true: the test has done what it wanted (asked it to stop...).
  std::function<bool(const std::vector<std::string>&, Hijo)> guion;
  std::chrono::seconds limite{30};  // then the child is killed and the test fails
};

namespace interno {

// What the child wrote so far, from the reading side.
struct Lectura {
  Salida s;
  std::string pendiente;
  void anadir(const char* datos, std::size_t n) {
    s.salida.append(datos, n);
    pendiente.append(datos, n);
    for (std::size_t fin; (fin = pendiente.find('\n')) != std::string::npos;) {
      std::string linea = pendiente.substr(0, fin);
#ifdef _WIN32
      if (!linea.empty() && linea.back() == '\r') linea.pop_back();
#endif
      s.lineas.push_back(std::move(linea));
      pendiente.erase(0, fin + 1);
    }
  }
  void cerrar() {
    if (!pendiente.empty()) s.lineas.push_back(pendiente);
    pendiente.clear();
  }
};

}  // namespace interno

#ifdef _WIN32

inline Salida ejecutar_programa(const std::string& programa, std::vector<std::string> args,
                                const Ejecucion& e) {
  namespace fs = std::filesystem;
  fs::path ruta = fs::path(interno::ancho(programa));
  if (!ruta.has_extension()) ruta += L".exe";
  ruta.make_preferred();
  std::wstring linea;
  interno::citar(linea, ruta.wstring());
  for (const auto& a : args) {
    linea += L' ';
    interno::citar(linea, interno::ancho(a));
  }

  SECURITY_ATTRIBUTES heredable{sizeof heredable, nullptr, TRUE};
  HANDLE salida_r = nullptr, salida_w = nullptr, errores_r = nullptr, errores_w = nullptr;
  ::CreatePipe(&salida_r, &salida_w, &heredable, 0);
  ::SetHandleInformation(salida_r, HANDLE_FLAG_INHERIT, 0);
  if (e.errores_aparte) {
    ::CreatePipe(&errores_r, &errores_w, &heredable, 0);
    ::SetHandleInformation(errores_r, HANDLE_FLAG_INHERIT, 0);
  } else if (e.con_errores) {
    ::DuplicateHandle(::GetCurrentProcess(), salida_w, ::GetCurrentProcess(), &errores_w, 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
  } else {
    const HANDLE propio = ::GetStdHandle(STD_ERROR_HANDLE);
    if (propio == nullptr || propio == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), propio, ::GetCurrentProcess(), &errores_w, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      errores_w = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &heredable,
                                OPEN_EXISTING, 0, nullptr);
    }
  }
  const std::wstring de_entrada = e.entrada ? e.entrada->wstring() : L"NUL";
  HANDLE entrada = ::CreateFileW(de_entrada.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &heredable, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(entrada, INVALID_HANDLE_VALUE) << "no se pudo abrir " << fs::path(de_entrada).string();

  // Exactly these three handles reach the child: no pipe of another child run beside it.
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = entrada;
  si.StartupInfo.hStdOutput = salida_w;
  si.StartupInfo.hStdError = errores_w;
  HANDLE heredadas[3] = {entrada, salida_w, errores_w};
  SIZE_T tam = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &tam);
  std::vector<char> atributos(tam);
  si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(atributos.data());
  ::InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &tam);
  ::UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, heredadas,
                              sizeof heredadas, nullptr, nullptr);
  std::wstring entorno = interno::bloque_entorno(e.entorno);
  const std::wstring carpeta = e.carpeta ? e.carpeta->wstring() : std::wstring();
  // Whatever the program starts dies with the test should the test end first.
  HANDLE trabajo = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION li{};
  li.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(trabajo, JobObjectExtendedLimitInformation, &li, sizeof li);
  PROCESS_INFORMATION pi{};
  const BOOL creado = ::CreateProcessW(
      ruta.c_str(), linea.data(), nullptr, nullptr, TRUE,
      CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
      entorno.data(), carpeta.empty() ? nullptr : carpeta.c_str(), &si.StartupInfo, &pi);
  const DWORD error = ::GetLastError();
  ::DeleteProcThreadAttributeList(si.lpAttributeList);
  for (HANDLE h : {salida_w, errores_w, entrada}) {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  Salida fallida;
  if (!creado) {
    ADD_FAILURE() << "no se pudo ejecutar " << programa << " (error " << error << ")";
    for (HANDLE h : {salida_r, errores_r, trabajo}) {
      if (h) ::CloseHandle(h);
    }
    return fallida;
  }
  ::AssignProcessToJobObject(trabajo, pi.hProcess);
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);

  // Pipes have no wait with a time limit here: a thread reads each one.
  struct Compartido {
    std::mutex m;
    std::condition_variable cv;
    interno::Lectura salida;
    std::string errores;
    bool fin_salida = false;
  } c;
  std::thread lector_salida([&c, h = salida_r] {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard l(c.m);
      c.salida.anadir(buf, n);
      c.cv.notify_all();
    }
    std::lock_guard l(c.m);
    c.fin_salida = true;
    c.cv.notify_all();
  });
  std::thread lector_errores;
  if (errores_r) {
    lector_errores = std::thread([&c, h = errores_r] {
      char buf[4096];
      DWORD n = 0;
      while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
        std::lock_guard l(c.m);
        c.errores.append(buf, n);
      }
    });
  }

  auto matado = std::make_shared<std::atomic<bool>>(false);
  const Hijo hijo(pi.dwProcessId, matado);
  bool hecho = !e.guion;
  const auto limite = std::chrono::steady_clock::now() + e.limite;
  std::unique_lock l(c.m);
  std::size_t vistas = 0;
  for (;;) {
    if (!hecho) {
      // The script runs without the lock (it may start programs of its own), on a copy.
      const std::vector<std::string> lineas = c.salida.s.lineas;
      l.unlock();
      hecho = e.guion(lineas, hijo);
      l.lock();
    }
    if (c.fin_salida) break;
    if (std::chrono::steady_clock::now() > limite) {
      hijo.matar();
      ADD_FAILURE() << "the program did not stop";
      break;
    }
    vistas = c.salida.s.lineas.size();
    c.cv.wait_for(l, std::chrono::milliseconds(50),
                  [&] { return c.fin_salida || c.salida.s.lineas.size() != vistas; });
  }
  l.unlock();
  // Killed at the limit, or ended: the pipes close when the job's last process is gone.
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  ::TerminateJobObject(trabajo, 1);
  lector_salida.join();
  if (lector_errores.joinable()) lector_errores.join();
  DWORD codigo = 0;
  ::GetExitCodeProcess(pi.hProcess, &codigo);
  for (HANDLE h : {pi.hProcess, salida_r, errores_r, trabajo}) {
    if (h) ::CloseHandle(h);
  }
  c.salida.cerrar();
  Salida s = std::move(c.salida.s);
  s.errores = std::move(c.errores);
  for (std::string* texto : {&s.salida, &s.errores}) {
    std::string sin_retornos;
    for (std::size_t i = 0; i < texto->size(); ++i) {
      if (!((*texto)[i] == '\r' && i + 1 < texto->size() && (*texto)[i + 1] == '\n')) sin_retornos += (*texto)[i];
    }
    *texto = std::move(sin_retornos);
  }
  s.matado = *matado;
  s.codigo = s.matado ? -1 : static_cast<int>(codigo);
  return s;
}

#else

inline Salida ejecutar_programa(const std::string& programa, std::vector<std::string> args,
                                const Ejecucion& e) {
  int tubo[2];
  int tubo_errores[2] = {-1, -1};
  EXPECT_EQ(::pipe(tubo), 0);
  if (e.errores_aparte) {
    EXPECT_EQ(::pipe(tubo_errores), 0);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(tubo[1], 1);
    if (e.con_errores) ::dup2(tubo[1], 2);
    if (e.errores_aparte) ::dup2(tubo_errores[1], 2);
    const int entrada = ::open(e.entrada ? e.entrada->c_str() : "/dev/null", O_RDONLY);
    if (entrada < 0) ::_exit(126);
    ::dup2(entrada, 0);
    for (int fd : {tubo[0], tubo[1], tubo_errores[0], tubo_errores[1], entrada}) {
      if (fd > 2) ::close(fd);
    }
    if (e.carpeta && ::chdir(e.carpeta->c_str()) != 0) ::_exit(126);
    for (const auto& [nombre, valor] : e.entorno) ::setenv(nombre.c_str(), valor.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(programa.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(programa.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(tubo[1]);
  if (e.errores_aparte) ::close(tubo_errores[1]);
  interno::Lectura lectura;
  std::string errores;
  auto matado = std::make_shared<std::atomic<bool>>(false);
  const Hijo hijo(pid, matado);
  bool hecho = !e.guion;
  bool abierta_errores = e.errores_aparte;
  const auto limite = std::chrono::steady_clock::now() + e.limite;
  for (;;) {
    if (!hecho) hecho = e.guion(lectura.s.lineas, hijo);
    if (std::chrono::steady_clock::now() > limite) {
      hijo.matar();
      ADD_FAILURE() << "the program did not stop";
      break;
    }
    pollfd p[2] = {{tubo[0], POLLIN, 0}, {abierta_errores ? tubo_errores[0] : -1, POLLIN, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    char buf[4096];
    if (p[1].revents) {
      const ssize_t n = ::read(tubo_errores[0], buf, sizeof buf);
      if (n <= 0) abierta_errores = false;
      else errores.append(buf, static_cast<std::size_t>(n));
    }
    if (!p[0].revents) continue;
    const ssize_t n = ::read(tubo[0], buf, sizeof buf);
    if (n <= 0) break;
    lectura.anadir(buf, static_cast<std::size_t>(n));
  }
  lectura.cerrar();
  ::close(tubo[0]);
  // What it writes to standard error after closing its output still arrives.
  while (abierta_errores) {
    char buf[4096];
    const ssize_t n = ::read(tubo_errores[0], buf, sizeof buf);
    if (n <= 0) break;
    errores.append(buf, static_cast<std::size_t>(n));
  }
  if (e.errores_aparte) ::close(tubo_errores[0]);
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  Salida s = std::move(lectura.s);
  s.errores = std::move(errores);
  s.estado = estado;
  s.matado = *matado || WIFSIGNALED(estado);
  s.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  return s;
}

// Runs `programa` with `args` (and PATH set to `path` when given). Sends `senal` as soon as
// `cuando(lineas so far)` says so, or 10 s before the 30 s limit; kills it at the limit.
inline Salida ejecutar_programa(const std::string& programa, std::vector<std::string> args,
                                const std::function<bool(const std::vector<std::string>&)>& cuando,
                                int senal, const std::optional<std::string>& path = std::nullopt) {
  Ejecucion e;
  if (path) e.entorno.emplace_back("PATH", *path);
  const auto tarde = std::chrono::steady_clock::now() + e.limite - std::chrono::seconds(10);
  e.guion = [&](const std::vector<std::string>& lineas, pid_t pid) {
    if (!cuando(lineas) && std::chrono::steady_clock::now() <= tarde) return false;
    ::kill(pid, senal);
    return true;
  };
  return ejecutar_programa(programa, std::move(args), e);
}

#endif

// How the test ends the program once it has seen what it waited for.
enum class Final { parar, matar };

// Runs `programa` with `args`. Ends it (`final`) as soon as `cuando(lineas so far)` says so, or
// 10 s before the 30 s limit; kills it at the limit.
inline Salida ejecutar_programa(const std::string& programa, std::vector<std::string> args,
                                const std::function<bool(const std::vector<std::string>&)>& cuando,
                                Final final) {
  Ejecucion e;
  const auto tarde = std::chrono::steady_clock::now() + e.limite - std::chrono::seconds(10);
  e.guion = [&](const std::vector<std::string>& lineas, const Hijo& hijo) {
    if (!cuando(lineas) && std::chrono::steady_clock::now() <= tarde) return false;
    if (final == Final::matar) hijo.matar();
    else hijo.parar();
    return true;
  };
  return ejecutar_programa(programa, std::move(args), e);
}

// Runs it to its end: standard input from `entrada` (else empty), standard error read apart.
inline Salida correr_programa(const std::string& programa, std::vector<std::string> args,
                              std::optional<std::filesystem::path> entrada = std::nullopt,
                              std::optional<std::filesystem::path> carpeta = std::nullopt) {
  Ejecucion e;
  e.errores_aparte = true;
  e.entrada = std::move(entrada);
  e.carpeta = std::move(carpeta);
  e.limite = std::chrono::seconds(60);
  return ejecutar_programa(programa, std::move(args), e);
}

}  // namespace quorrel::prueba
