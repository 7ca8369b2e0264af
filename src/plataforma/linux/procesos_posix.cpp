#include "plataforma/linux/procesos_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

// Children are started with fork + exec rather than through a shell. Between fork and exec the
// child only makes async-signal-safe calls: the parent may have other threads, one of which could
// hold the allocator's lock at the moment of the fork. Everything the child needs (the resolved
// program path, the argument array) is therefore prepared before forking, and the exec error
// travels back through a close-on-exec pipe: if exec succeeds the pipe just closes.

namespace quorrel::plataforma {

namespace {

using Reloj = std::chrono::steady_clock;

[[noreturn]] void fallo(int error, const std::string& que) {
  throw std::system_error(error, std::generic_category(), que);
}

// One owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : _fd(fd) {}
  ~Fd() { cerrar(); }
  Fd(Fd&& o) noexcept : _fd(o.soltar()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      cerrar();
      _fd = o.soltar();
    }
    return *this;
  }
  int get() const { return _fd; }
  bool abierto() const { return _fd >= 0; }
  int soltar() { return std::exchange(_fd, -1); }
  void cerrar() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }

 private:
  int _fd = -1;
};

// Moves a descriptor to 3 or above, so that dup2 onto 0..2 in the child can never clobber another
// descriptor it still needs (possible when this process runs with a standard stream closed).
Fd alto(int fd) {
  if (fd < 0) fallo(errno, "no se pudo preparar el proceso");
  if (fd > 2) return Fd(fd);
  int nuevo = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int e = errno;
  ::close(fd);
  if (nuevo < 0) fallo(e, "no se pudo preparar el proceso");
  return Fd(nuevo);
}

struct Tubo {
  Fd lectura, escritura;
};

Tubo tubo() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fallo(errno, "no se pudo crear una tuberia");
  Fd l(fds[0]), w(fds[1]);
  return {alto(l.soltar()), alto(w.soltar())};
}

Fd dev_null(int modo) { return alto(::open("/dev/null", modo | O_CLOEXEC)); }

void sin_bloqueo(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool es_ejecutable(const std::string& ruta) {
  struct stat st {};
  return ::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(ruta.c_str(), X_OK) == 0;
}

// The file that exec will run: a name with a slash as it is; otherwise the first executable of that
// name on PATH (an existing non-executable one is kept, so that exec reports the lack of rights).
std::string resolver(const std::string& nombre) {
  if (nombre.empty()) fallo(ENOENT, "no se pudo ejecutar un programa sin nombre");
  if (nombre.find('/') != std::string::npos) return nombre;
  const char* entorno = std::getenv("PATH");
  std::string path = (entorno && *entorno) ? entorno : "/usr/local/bin:/usr/bin:/bin";
  std::string existente;
  std::size_t inicio = 0;
  while (inicio <= path.size()) {
    std::size_t fin = path.find(':', inicio);
    if (fin == std::string::npos) fin = path.size();
    std::string carpeta = path.substr(inicio, fin - inicio);
    std::string candidato = (carpeta.empty() ? std::string(".") : carpeta) + "/" + nombre;
    if (es_ejecutable(candidato)) return candidato;
    if (existente.empty() && ::access(candidato.c_str(), F_OK) == 0) existente = candidato;
    inicio = fin + 1;
  }
  if (!existente.empty()) return existente;
  fallo(ENOENT, "no se pudo ejecutar " + nombre);
}

// What the child does after fork: its own process group (or session), the three standard streams,
// clean signal state, exec. Only async-signal-safe calls. On failure it writes errno to `aviso`.
[[noreturn]] void en_el_hijo(const char* ruta, char* const* args, int entrada, int salida,
                             int errores, bool sesion, int aviso) {
  if (sesion) {
    ::setsid();
  } else {
    ::setpgid(0, 0);
  }
  if (::dup2(entrada, 0) < 0 || ::dup2(salida, 1) < 0 || ::dup2(errores, 2) < 0) {
    int e = errno;
    (void)!::write(aviso, &e, sizeof e);
    ::_exit(127);
  }
  struct sigaction defecto {};
  defecto.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &defecto, nullptr);
  }
  sigset_t vacio;
  sigemptyset(&vacio);
  ::sigprocmask(SIG_SETMASK, &vacio, nullptr);
  // Descriptors that other threads opened without close-on-exec must not leak into the child.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(ruta, args);
  int e = errno;
  (void)!::write(aviso, &e, sizeof e);
  ::_exit(127);
}

struct Argumentos {
  std::string ruta;
  std::vector<std::string> copia;
  std::vector<char*> punteros;

  explicit Argumentos(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::invalid_argument("no se puede ejecutar una orden vacia");
    // exec takes C strings: an embedded null would silently cut the argument short.
    for (const auto& arg : argv) {
      if (arg.find('\0') != std::string::npos) {
        throw std::invalid_argument("un argumento contiene un caracter nulo: " +
                                    arg.substr(0, arg.find('\0')));
      }
    }
    ruta = resolver(argv[0]);
    copia = argv;
    for (auto& a : copia) punteros.push_back(a.data());
    punteros.push_back(nullptr);
  }
};

// Reads the exec report of a child: 0 when exec went through, else the child's errno.
int leer_aviso(Fd& aviso) {
  int e = 0;
  ssize_t n;
  do {
    n = ::read(aviso.get(), &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof e) ? e : 0;
}

void esperar_hijo(pid_t pid, int* estado) {
  while (::waitpid(pid, estado, 0) < 0 && errno == EINTR) {
  }
}

// Starts a child in a process group of its own; throws with the exec error if it cannot start.
pid_t arrancar(const Argumentos& a, int entrada, int salida, int errores) {
  Tubo aviso = tubo();
  pid_t pid = ::fork();
  if (pid < 0) fallo(errno, "no se pudo ejecutar " + a.copia[0]);
  if (pid == 0) {
    en_el_hijo(a.ruta.c_str(), a.punteros.data(), entrada, salida, errores, false,
               aviso.escritura.get());
  }
  ::setpgid(pid, pid);  // also here, so a kill of the group right after start cannot miss it
  aviso.escritura.cerrar();
  if (int e = leer_aviso(aviso.lectura); e != 0) {
    int estado = 0;
    esperar_hijo(pid, &estado);
    fallo(e, "no se pudo ejecutar " + a.copia[0]);
  }
  return pid;
}

int codigo_de(int estado) {
  if (WIFEXITED(estado)) return WEXITSTATUS(estado);
  if (WIFSIGNALED(estado)) return 128 + WTERMSIG(estado);
  return -1;
}

// Reads what is there now. False once the writer side has closed (end of file).
bool leer_disponible(Fd& fd, std::string& destino) {
  char bloque[16384];
  while (true) {
    ssize_t n = ::read(fd.get(), bloque, sizeof bloque);
    if (n > 0) {
      destino.append(bloque, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;  // another error ends this stream too
  }
}

void matar_grupo(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it never got its own group
}

int milisegundos_hasta(Reloj::time_point fin, int tope) {
  auto quedan = std::chrono::ceil<std::chrono::milliseconds>(fin - Reloj::now()).count();
  return static_cast<int>(std::clamp<long long>(quedan, 0, tope));
}

}  // namespace

ResultadoProceso ejecutar(const std::vector<std::string>& argv, std::chrono::milliseconds limite) {
  Argumentos a(argv);
  Tubo salida = tubo();
  Tubo errores = tubo();
  Fd nulo = dev_null(O_RDONLY);
  const auto fin = Reloj::now() + limite;
  pid_t pid = arrancar(a, nulo.get(), salida.escritura.get(), errores.escritura.get());
  salida.escritura.cerrar();
  errores.escritura.cerrar();
  nulo.cerrar();
  sin_bloqueo(salida.lectura.get());
  sin_bloqueo(errores.lectura.get());

  ResultadoProceso r;
  Fd* fuentes[2] = {&salida.lectura, &errores.lectura};
  std::string* destinos[2] = {&r.salida, &r.errores};
  int estado = 0;
  bool recogido = false;
  while (fuentes[0]->abierto() || fuentes[1]->abierto()) {
    if (Reloj::now() >= fin) {
      r.agotado = true;
      break;
    }
    pollfd p[2];
    int indices[2];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (!fuentes[i]->abierto()) continue;
      p[n] = {fuentes[i]->get(), POLLIN, 0};
      indices[n++] = i;
    }
    // Short slices: the program may end while a descendant still holds its pipes open.
    int listos = ::poll(p, n, milisegundos_hasta(fin, 50));
    if (listos < 0 && errno != EINTR) {
      int e = errno;
      matar_grupo(pid);
      esperar_hijo(pid, &estado);
      fallo(e, "no se pudo leer la salida de " + argv[0]);
    }
    for (nfds_t k = 0; listos > 0 && k < n; ++k) {
      if (p[k].revents == 0) continue;
      int i = indices[k];
      if (!leer_disponible(*fuentes[i], *destinos[i])) fuentes[i]->cerrar();
    }
    if (::waitpid(pid, &estado, WNOHANG) == pid) {
      recogido = true;
      for (int i = 0; i < 2; ++i) {
        if (fuentes[i]->abierto()) leer_disponible(*fuentes[i], *destinos[i]);
      }
      break;
    }
  }
  if (!recogido && !r.agotado) {
    // Both streams closed; the program may still be running.
    while (!recogido) {
      pid_t w = ::waitpid(pid, &estado, WNOHANG);
      if (w == pid) {
        recogido = true;
      } else if (Reloj::now() >= fin) {
        r.agotado = true;
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  if (!recogido) {
    matar_grupo(pid);
    esperar_hijo(pid, &estado);
  }
  r.codigo = codigo_de(estado);
  return r;
}

ProcesoConEntrada::ProcesoConEntrada(const std::vector<std::string>& argv) {
  Argumentos a(argv);
  Tubo entrada = tubo();
  Fd nulo = dev_null(O_WRONLY);
  _pid = arrancar(a, entrada.lectura.get(), nulo.get(), nulo.get());
  _entrada = entrada.escritura.soltar();
  sin_bloqueo(_entrada);
}

ProcesoConEntrada::~ProcesoConEntrada() { detener(std::chrono::milliseconds(0)); }

bool ProcesoConEntrada::escribir_linea(std::string_view linea, std::chrono::milliseconds limite) {
  std::lock_guard lock(_m);
  if (_entrada < 0) return false;
  std::string texto(linea);
  texto.push_back('\n');
  const auto fin = Reloj::now() + limite;

  // A write to a pipe nobody reads raises SIGPIPE, which would end this whole process. Block it
  // for this thread during the write and take back the one that the write raised, if any.
  sigset_t pipe, anterior, pendientes;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, &anterior);
  sigpending(&pendientes);
  const bool ya_pendiente = sigismember(&pendientes, SIGPIPE) == 1;

  bool ok = true;
  bool roto = false;
  std::size_t hecho = 0;
  while (hecho < texto.size()) {
    ssize_t n = ::write(_entrada, texto.data() + hecho, texto.size() - hecho);
    if (n > 0) {
      hecho += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Pipe full: wait for room until the limit. Readiness includes a closed reader, which
      // the next write then reports as EPIPE.
      pollfd p{_entrada, POLLOUT, 0};
      int espera = milisegundos_hasta(fin, 1 << 30);
      int listos = espera > 0 ? ::poll(&p, 1, espera) : 0;
      if (listos > 0 || (listos < 0 && errno == EINTR)) continue;
      ok = false;
      break;
    }
    roto = n < 0 && errno == EPIPE;
    ok = false;
    break;
  }
  if (!ya_pendiente) {
    timespec cero{0, 0};
    while (sigtimedwait(&pipe, nullptr, &cero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &anterior, nullptr);
  if (roto) {
    ::close(_entrada);
    _entrada = -1;
  }
  return ok;
}

bool ProcesoConEntrada::recoger_sin_esperar() {
  if (_recogido) return true;
  int estado = 0;
  pid_t w = ::waitpid(_pid, &estado, WNOHANG);
  if (w == _pid || (w < 0 && errno == ECHILD)) _recogido = true;
  return _recogido;
}

bool ProcesoConEntrada::termino() {
  std::lock_guard lock(_m);
  return recoger_sin_esperar();
}

void ProcesoConEntrada::detener(std::chrono::milliseconds espera) {
  const auto fin = Reloj::now() + espera;
  {
    std::lock_guard lock(_m);
    if (_entrada >= 0) ::close(_entrada);
    _entrada = -1;
  }
  while (true) {
    {
      std::lock_guard lock(_m);
      if (recoger_sin_esperar()) return;
    }
    if (Reloj::now() >= fin) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(_m);
  if (_recogido) return;
  matar_grupo(_pid);
  int estado = 0;
  esperar_hijo(_pid, &estado);
  _recogido = true;
}

void lanzar_suelto(const std::vector<std::string>& argv) {
  Argumentos a(argv);
  Fd nulo_l = dev_null(O_RDONLY);
  Fd nulo_e = dev_null(O_WRONLY);
  Tubo aviso = tubo();
  // Fork twice: the middle child ends at once, so the program is adopted by init and never
  // becomes a zombie of ours, and nobody here has to wait for the browser.
  pid_t medio = ::fork();
  if (medio < 0) fallo(errno, "no se pudo ejecutar " + a.copia[0]);
  if (medio == 0) {
    ::setsid();
    pid_t nieto = ::fork();
    if (nieto == 0) {
      en_el_hijo(a.ruta.c_str(), a.punteros.data(), nulo_l.get(), nulo_e.get(), nulo_e.get(), false,
                 aviso.escritura.get());
    }
    if (nieto < 0) {
      int e = errno;
      (void)!::write(aviso.escritura.get(), &e, sizeof e);
    }
    ::_exit(0);
  }
  aviso.escritura.cerrar();
  int estado = 0;
  esperar_hijo(medio, &estado);
  if (int e = leer_aviso(aviso.lectura); e != 0) fallo(e, "no se pudo ejecutar " + a.copia[0]);
}

void abrir_url(const std::string& url) {
  if (url.empty() || url.front() == '-') {
    throw std::invalid_argument("direccion no valida para abrir en el navegador: " + url);
  }
  lanzar_suelto({"xdg-open", url});
}

}  // namespace quorrel::plataforma
