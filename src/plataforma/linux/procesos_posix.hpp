#pragma once
// Processes on POSIX: fork and exec with the argument vector, process groups for the time limit,
// a child fed through its standard input. Children start with default signal handling and an
// empty signal mask; on Linux a child gets no console window of its own.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/procesos.hpp"

namespace quorrel::plataforma {

// Runs argv[0] with the arguments argv (argv[0] included, as usual) and standard input empty,
// reading its standard output and error at the same time so that neither pipe fills up and
// stalls the program. Waits at most `limite` for it to end; past that the program and every
// process it started in its group are killed and the result says `agotado`. Output that
// descendants write after the program itself has ended is not waited for.
// Throws std::invalid_argument for an empty argv or an argument holding a null character (it
// could not reach the program whole), and std::system_error with the operating
// system's own error when the program cannot be started (not found, not executable...).
ResultadoProceso ejecutar(const std::vector<std::string>& argv, std::chrono::milliseconds limite);

// A child whose standard input is a pipe from this process; its standard output and error go
// to /dev/null. It runs in a process group of its own. Every method may be called from any
// thread; the destructor stops the child without waiting (detener with no grace).
class ProcesoConEntrada {
 public:
  // Starts the child. Throws like `ejecutar`.
  explicit ProcesoConEntrada(const std::vector<std::string>& argv);
  ~ProcesoConEntrada();
  ProcesoConEntrada(const ProcesoConEntrada&) = delete;
  ProcesoConEntrada& operator=(const ProcesoConEntrada&) = delete;

  // Writes `linea` and a newline. False when the child no longer reads (its input closed, it
  // ended, detener was called) or the pipe did not take the whole line within `limite`; a line
  // cut short by the limit is not completed later, so a caller stops feeding on false. Never
  // raises SIGPIPE.
  bool escribir_linea(std::string_view linea,
                      std::chrono::milliseconds limite = std::chrono::milliseconds(1000));

  // Whether the child has ended (does not wait).
  bool termino();

  // Closes the child's input, which is its cue to end, waits up to `espera` for it to end and
  // otherwise kills its process group; then collects it. Later calls do nothing.
  void detener(std::chrono::milliseconds espera);

  pid_t pid() const { return _pid; }

 private:
  bool recoger_sin_esperar();  // with _m held

  std::mutex _m;
  pid_t _pid = -1;
  int _entrada = -1;      // write end of the child's standard input; -1 once closed
  bool _recogido = false;  // waited for: the pid may belong to someone else now
};

// Starts argv detached: in a session of its own, input and output on /dev/null, never waited
// for and never left as a zombie. Throws like `ejecutar` when it cannot be started.
void lanzar_suelto(const std::vector<std::string>& argv);

// Opens `url` in the user's default browser through the desktop's opener (xdg-open), the
// address as one argument. Does not wait for the browser. Throws std::invalid_argument for an
// empty address or one beginning with '-' (it would read as an option), and std::system_error
// when the opener cannot be started. Whether a browser then shows it is the desktop's affair.
void abrir_url(const std::string& url);

// The seam on the functions above.
std::shared_ptr<Procesos> procesos_posix();

}  // namespace quorrel::plataforma
