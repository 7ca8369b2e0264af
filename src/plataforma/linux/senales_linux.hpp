#pragma once
// The stop signals of a Linux process: SIGINT, SIGTERM, SIGHUP and SIGQUIT each count as a stop
// request. A handler, not a blocked-signal wait: libraries start threads of their own before main
// (the window's script engine does), and a signal sent to one of those would otherwise end the
// process at once. The handler only writes the signal's number to a pipe, which a thread of this
// object reads.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plataforma/senales.hpp"

namespace quorrel::plataforma {

class SenalesLinux : public Senales {
 public:
  // Installs the handlers. One object at a time per process: a second one throws
  // std::logic_error. Throws std::system_error when the pipe cannot be made.
  SenalesLinux();
  // Leaves the stop signals absorbed: one that comes later changes nothing.
  ~SenalesLinux() override;
  SenalesLinux(const SenalesLinux&) = delete;
  SenalesLinux& operator=(const SenalesLinux&) = delete;

  int pedidas() const override;
  std::string ultima() const override;
  bool esperar(int vistas, std::chrono::milliseconds espera) override;

 private:
  void leer();

  mutable std::mutex _m;
  std::condition_variable _cv;
  int _pedidas = 0;
  std::string _ultima;
  std::thread _lector;
};

}  // namespace quorrel::plataforma
