#pragma once
// What every case of the kernel test's guest needs: its verdict lines, the programs it starts and
// stops, waiting for the kernel, and the user's chain run through the service.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mando/pad_state.hpp"
#include "nodos.hpp"

namespace quorrel::kernel {

// Where the initramfs puts the programs; the chain's user files go beside them.
inline constexpr const char* BIN = "/q/bin";
// Both Sony drivers give a controller three input nodes (gamepad, touchpad, motion sensors),
// created one after the other: a device counts as ready once it has all three.
inline constexpr std::size_t NODOS_SONY = 3;

// The "QK INFO", "QK FALLO" and "QK CASO" lines of one case.
class Informe {
 public:
  explicit Informe(std::string caso) : _caso(std::move(caso)) {}
  void info(const std::string& t);
  void fallo(const std::string& t);
  // Prints the verdict, flushed; true when nothing failed.
  bool cerrar();
  int fallos() const { return _fallos; }

 private:
  std::string _caso;
  int _fallos = 0;
};

// Polls `f` every 10 ms until it holds or `plazo` has passed; whether it held.
template <class F>
bool esperar_que(F f, std::chrono::milliseconds plazo) {
  const auto fin = Reloj::now() + plazo;
  while (!f()) {
    if (Reloj::now() >= fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs `orden` in the shell; what it gives back does not matter.
void sistema(const std::string& orden);
void escribir_archivo(const std::string& ruta, const std::string& contenido);
// The last `n` lines of the file, joined by " | ".
std::string ultimas_lineas(const std::string& ruta, std::size_t n);
// "0a ff 01": the bytes in hex, separated by spaces.
std::string hex_de(std::span<const std::uint8_t> bytes);

PadState estado(std::initializer_list<Boton> botones, double lx = 0, double ly = 0, double rx = 0,
                double ry = 0, double l2 = 0, double r2 = 0);

// Whether a process other than this one, running as an ordinary user, can open `ruta`: a game
// started by the player.
bool otro_puede_abrir(const std::string& ruta);

// Runs `quorrel` with its output in `registro`; returns its pid. `retraso_ms` > 0 puts the
// chain's own fault in: every pass that much slower.
pid_t lanzar_quorrel(const std::vector<std::string>& argumentos, const std::string& registro,
                     int retraso_ms = 0);
// Stops `pid` with SIGTERM; its exit status, or -1 when it had to be killed.
int parar_proceso(pid_t pid, std::chrono::seconds plazo);

// Runs quorrel-servicio on `socket` with logind's sessions read from `sesiones`, its errors in
// `registro`; returns its pid.
pid_t lanzar_servicio(const std::string& socket, const std::string& sesiones, const std::string& registro);

// Forks the chain as the ordinary user `usuario` runs it, through the service on `socket`: the
// reader, the loop and the virtual pad of the program, and the reader's hook that hides whatever
// controller it opens (as the panel does). Writes to `reescondido` how long hiding a reopened
// controller took. `hid_por_servicio`: the reader opens a hidden controller through the service,
// as the composition does. Its errors go to `registro`; returns its pid.
pid_t lanzar_cadena_de_usuario(uid_t usuario, const std::string& socket, const std::string& reescondido,
                               bool hid_por_servicio, const std::string& registro);

}  // namespace quorrel::kernel
