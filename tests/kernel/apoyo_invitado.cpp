#include "apoyo_invitado.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "cadena/passthrough.hpp"
#include "ocultacion/ocultacion_nodos.hpp"
#include "plataforma/linux/cliente_servicio_linux.hpp"
#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::kernel {

using namespace std::chrono_literals;

void Informe::info(const std::string& t) { std::printf("QK INFO %s %s\n", _caso.c_str(), t.c_str()); }

void Informe::fallo(const std::string& t) {
  ++_fallos;
  std::printf("QK FALLO %s %s\n", _caso.c_str(), t.c_str());
}

bool Informe::cerrar() {
  std::printf("QK CASO %s %s\n", _caso.c_str(), _fallos == 0 ? "OK" : "FALLO");
  std::fflush(stdout);
  return _fallos == 0;
}

void sistema(const std::string& orden) { [[maybe_unused]] const int r = std::system(orden.c_str()); }

void escribir_archivo(const std::string& ruta, const std::string& contenido) {
  std::ofstream f(ruta, std::ios::trunc);
  f << contenido;
}

std::string ultimas_lineas(const std::string& ruta, std::size_t n) {
  std::ifstream f(ruta);
  std::vector<std::string> lineas;
  for (std::string l; std::getline(f, l);) lineas.push_back(l);
  std::string t;
  for (std::size_t i = lineas.size() > n ? lineas.size() - n : 0; i < lineas.size(); ++i) {
    t += (t.empty() ? "" : " | ") + lineas[i];
  }
  return t;
}

std::string hex_de(std::span<const std::uint8_t> bytes) {
  std::string t;
  char b[4];
  for (auto v : bytes) {
    std::snprintf(b, sizeof b, "%s%02x", t.empty() ? "" : " ", v);
    t += b;
  }
  return t;
}

PadState estado(std::initializer_list<Boton> botones, double lx, double ly, double rx, double ry, double l2,
                double r2) {
  PadState s;
  s.lx = lx;
  s.ly = ly;
  s.rx = rx;
  s.ry = ry;
  s.l2 = l2;
  s.r2 = r2;
  s.buttons = Botones(botones);
  return s;
}

bool otro_puede_abrir(const std::string& ruta) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

pid_t lanzar_quorrel(const std::vector<std::string>& argumentos, const std::string& registro, int retraso_ms) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (retraso_ms > 0) ::setenv("QUORREL_PRUEBA_RETRASO_MS", std::to_string(retraso_ms).c_str(), 1);
    const int fd = ::open(registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> args;
    std::string programa = std::string(BIN) + "/quorrel";
    args.push_back(programa.data());
    std::vector<std::string> copia = argumentos;
    for (auto& a : copia) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(programa.c_str(), args.data());
    ::_exit(127);
  }
  return pid;
}

int parar_proceso(pid_t pid, std::chrono::seconds plazo) {
  ::kill(pid, SIGTERM);
  const auto fin = Reloj::now() + plazo;
  int st = 0;
  while (Reloj::now() < fin) {
    if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &st, 0);
  return -1;
}

pid_t lanzar_servicio(const std::string& socket, const std::string& sesiones, const std::string& registro) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, 2);
    const std::string programa = std::string(BIN) + "/quorrel-servicio";
    ::execl(programa.c_str(), programa.c_str(), "--socket", socket.c_str(), "--sesiones", sesiones.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

namespace {

[[noreturn]] void cadena_de_usuario(const std::string& socket, const std::string& reescondido,
                                    bool hid_por_servicio) {
  try {
    auto nodos = std::make_shared<plataforma::NodosServicio>(socket);
    auto ocultacion = std::make_shared<OcultacionNodos>(OpcionesNodos{nodos, {}});
    auto m = std::make_shared<std::mutex>();
    auto oculto = std::make_shared<std::optional<MandoOculto>>();
    Passthrough::Opciones o;
    o.hz = 500;
    o.hid = hid_por_servicio ? plataforma::hid_por_servicio(plataforma::hid_hidapi(), nodos) : plataforma::hid_hidapi();
    o.bus = std::make_shared<plataforma::BusDs4Servicio>(socket);
    o.reintento_s = 0.1;
    o.on_opened = [=](const plataforma::InfoHid& info) {
      const auto t0 = Reloj::now();
      std::lock_guard lock(*m);
      std::string resultado;
      try {
        if (!*oculto) {
          const auto r = ocultacion->buscar_mando(info.vendor_id, info.product_id);
          if (!r) throw std::runtime_error("the hiding backend does not list " + info.path);
          oculto->emplace(ocultacion->mando_oculto((*r)["deviceInstancePath"].get<std::string>()));
          return;
        }
        (*oculto)->renovar();
        resultado = std::to_string(std::chrono::duration<double, std::milli>(Reloj::now() - t0).count());
      } catch (const std::exception& e) {
        resultado = std::string("error ") + e.what();
      }
      escribir_archivo(reescondido + ".tmp", resultado);
      ::rename((reescondido + ".tmp").c_str(), reescondido.c_str());
    };
    Passthrough p(std::move(o));
    p.start();
    for (;;) ::pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cadena del usuario: %s\n", e.what());
  }
  ::_exit(1);
}

}  // namespace

pid_t lanzar_cadena_de_usuario(uid_t usuario, const std::string& socket, const std::string& reescondido,
                               bool hid_por_servicio, const std::string& registro) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, 2);
    if (::setgid(usuario) != 0 || ::setuid(usuario) != 0) ::_exit(2);
    cadena_de_usuario(socket, reescondido, hid_por_servicio);
  }
  return pid;
}

}  // namespace quorrel::kernel
