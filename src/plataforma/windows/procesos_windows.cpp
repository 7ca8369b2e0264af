// Other programs on Windows: CreateProcessW with the arguments quoted as the C run time reads
// them back, standard output and error through pipes read by two threads, no console window,
// and every child in a job object: killing the job ends the whole tree, and closing this
// program's handle of it (when the program ends in any way) ends the children too.

#include <windows.h>
#include <shellapi.h>

#include <stdexcept>
#include <thread>

#include "plataforma/windows/apoyo_win32.hpp"
#include "plataforma/windows/plataforma_windows.hpp"
#include "plataforma/windows/texto_ancho.hpp"

namespace quorrel::plataforma {

namespace {

using windows::Asa;
using windows::ancho;

void comprobar(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) throw std::invalid_argument("no hay programa que ejecutar");
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) throw std::invalid_argument("un argumento lleva un carácter nulo");
  }
}

// One argument as CommandLineToArgvW and the C run time split it again: quoted when it holds a
// blank or a quote, backslashes doubled only before a quote.
void citar(std::wstring& linea, const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    linea += a;
    return;
  }
  linea += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t barras = 0;
    while (i < a.size() && a[i] == L'\\') {
      ++i;
      ++barras;
    }
    if (i == a.size()) {
      linea.append(barras * 2, L'\\');
      break;
    }
    if (a[i] == L'"') {
      linea.append(barras * 2 + 1, L'\\');
    } else {
      linea.append(barras, L'\\');
    }
    linea += a[i];
  }
  linea += L'"';
}

std::wstring linea_de(const std::vector<std::string>& argv) {
  std::wstring linea;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) linea += L' ';
    citar(linea, ancho(argv[i]));
  }
  return linea;
}

// A pipe whose reading end stays here and whose writing end the child inherits.
void tuberia(Asa& lectura, Asa& escritura) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!::CreatePipe(&lectura.h, &escritura.h, &sa, 0)) windows::fallo(::GetLastError(), "no se pudo crear una tubería");
  ::SetHandleInformation(lectura.h, HANDLE_FLAG_INHERIT, 0);
}

void leer_todo(HANDLE h, std::string& destino) {
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) destino.append(buf, n);
}

// Starts the child suspended in a new job (so that nothing it starts escapes the job), with
// exactly the three handles given inheritable.
PROCESS_INFORMATION arrancar(const std::vector<std::string>& argv, HANDLE entrada, HANDLE salida, HANDLE errores,
                             HANDLE trabajo) {
  std::wstring linea = linea_de(argv);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = entrada;
  si.StartupInfo.hStdOutput = salida;
  si.StartupInfo.hStdError = errores;
  HANDLE heredadas[3] = {entrada, salida, errores};
  SIZE_T tam = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &tam);
  std::string atributos(tam, '\0');
  si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(atributos.data());
  if (!::InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &tam)) {
    windows::fallo(::GetLastError(), "no se pudo ejecutar " + argv[0]);
  }
  ::UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, heredadas,
                              sizeof heredadas, nullptr, nullptr);
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessW(nullptr, linea.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                       EXTENDED_STARTUPINFO_PRESENT,
                                   nullptr, nullptr, &si.StartupInfo, &pi);
  const DWORD e = ::GetLastError();
  ::DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) windows::fallo(e, "no se pudo ejecutar " + argv[0]);
  if (trabajo) ::AssignProcessToJobObject(trabajo, pi.hProcess);
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  return pi;
}

HANDLE trabajo_que_mata_al_cerrar() {
  HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
  if (!j) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION li{};
  li.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &li, sizeof li);
  return j;
}

HANDLE nulo(bool escritura) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(L"NUL", escritura ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}

class ProcesosWindows final : public Procesos {
 public:
  ResultadoProceso ejecutar(const std::vector<std::string>& argv, std::chrono::milliseconds limite) override {
    comprobar(argv);
    Asa out_r, out_w, err_r, err_w;
    tuberia(out_r, out_w);
    tuberia(err_r, err_w);
    Asa entrada(nulo(false));
    Asa trabajo(trabajo_que_mata_al_cerrar());
    PROCESS_INFORMATION pi = arrancar(argv, entrada.h, out_w.h, err_w.h, trabajo.h);
    Asa proceso(pi.hProcess);
    // Only the child holds the writing ends now: the reads end when it (and its children) do.
    out_w.cerrar();
    err_w.cerrar();
    entrada.cerrar();
    ResultadoProceso r;
    std::thread lector_errores([&] { leer_todo(err_r.h, r.errores); });
    std::thread lector_salida([&] { leer_todo(out_r.h, r.salida); });
    const auto ms = limite.count() < 0 ? 0 : limite.count();
    const DWORD espera = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    if (::WaitForSingleObject(proceso.h, espera) == WAIT_TIMEOUT) {
      r.agotado = true;
      if (trabajo.h) ::TerminateJobObject(trabajo.h, 1);
      ::TerminateProcess(proceso.h, 1);
      ::WaitForSingleObject(proceso.h, INFINITE);
    }
    // A grandchild that still holds the pipes goes with the job.
    if (trabajo.h) ::TerminateJobObject(trabajo.h, 1);
    lector_salida.join();
    lector_errores.join();
    DWORD codigo = 0;
    ::GetExitCodeProcess(proceso.h, &codigo);
    r.codigo = static_cast<int>(codigo);
    return r;
  }

  void lanzar_suelto(const std::vector<std::string>& argv) override {
    comprobar(argv);
    Asa entrada(nulo(false)), salida(nulo(true)), errores(nulo(true));
    // Outside any job of ours: it is meant to outlive this program.
    PROCESS_INFORMATION pi = arrancar(argv, entrada.h, salida.h, errores.h, nullptr);
    ::CloseHandle(pi.hProcess);
  }

  void abrir_url(const std::string& url) override {
    if (url.empty() || url[0] == '-') throw std::invalid_argument("dirección no válida para el navegador");
    const auto r = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", ancho(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (r <= 32) windows::fallo(::GetLastError() ? ::GetLastError() : ERROR_NO_ASSOCIATION, "no se pudo abrir " + url);
  }
};

}  // namespace

std::shared_ptr<Procesos> procesos_windows() {
  static const std::shared_ptr<Procesos> unico = std::make_shared<ProcesosWindows>();
  return unico;
}

}  // namespace quorrel::plataforma
