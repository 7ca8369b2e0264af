#pragma once
// Starting other programs: a run that captures its output under a time limit, a program left
// running on its own, and handing an address to the desktop's browser.
//
// Arguments always go to the program as an argument vector, never through a shell, so a path
// with blanks or shell characters stays exactly one argument. A program name without a slash is
// looked up on PATH. Children never inherit this process's descriptors. A backend on a system
// that gives each child a console window must ask for none.

#include <chrono>
#include <string>
#include <vector>

namespace quorrel::plataforma {

struct ResultadoProceso {
  int codigo = 0;        // exit code; 128 + the signal number when a signal ended the program
  bool agotado = false;  // the time limit ran out and the program's process group was killed
  std::string salida;    // standard output, as the program wrote it
  std::string errores;   // standard error, as the program wrote it
};

class Procesos {
 public:
  virtual ~Procesos() = default;

  // Runs argv[0] with the arguments argv (argv[0] included, as usual) and standard input empty,
  // reading its standard output and error at the same time. Waits at most `limite` for it to
  // end; past that the program and every process it started are killed and the result says
  // `agotado`. Throws std::invalid_argument for an empty argv or an argument holding a null
  // character, and std::system_error with the system's own error when the program cannot be
  // started (not found, not executable...).
  virtual ResultadoProceso ejecutar(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds limite) = 0;

  // Starts argv detached, never waited for and never left as a zombie. Throws like `ejecutar`
  // when it cannot be started.
  virtual void lanzar_suelto(const std::vector<std::string>& argv) = 0;

  // Opens `url` in the user's default browser, the address as one argument, without waiting for
  // the browser. Throws std::invalid_argument for an empty address or one beginning with '-'
  // (it would read as an option), and std::system_error when the opener cannot be started.
  virtual void abrir_url(const std::string& url) = 0;
};

}  // namespace quorrel::plataforma
