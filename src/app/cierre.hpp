#pragma once
// The close flow of a run. Its steps are added as the run builds what they undo, and run once,
// the last added first, whoever asks first: the stop signal, the window's close button, the end of
// main or the process's exit. While they run, each further stop request is answered with a line
// saying which step the program waits for, so a second Ctrl+C during a slow close is not met with
// silence.

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/senales.hpp"

namespace quorrel::app {

class Cierre {
 public:
  Cierre(plataforma::Senales& senales, std::ostream& salida);
  ~Cierre();
  Cierre(const Cierre&) = delete;
  Cierre& operator=(const Cierre&) = delete;

  // Adds a step; `que` says what it does, as an infinitive ("parar el servidor web"). A step
  // added after the close ran is run at once.
  void anadir(std::string que, std::function<void()> paso);
  // Runs the steps not yet run, once; a caller that comes while another runs them waits for the
  // end. A step that throws is told on the output and the rest still run.
  void ejecutar();
  // Whether the close has begun.
  bool empezado() const;

 private:
  struct Paso {
    std::string que;
    std::function<void()> hacer;
  };
  void vigilar(int vistas);
  void correr(Paso& paso);

  plataforma::Senales& _senales;
  std::ostream& _salida;
  // Held while the steps run; recursive, for a process exit asked from inside a step.
  std::recursive_mutex _correr;
  mutable std::mutex _m;           // the fields below
  std::vector<Paso> _pasos;
  bool _empezado = false;
  bool _terminado = false;
  std::string _ahora;              // the step running
  std::thread _vigia;
};

}  // namespace quorrel::app
