// quorrel-servicio: the small system service (root, started by systemd through its socket) that
// hides the controller and makes the virtual pad for an ordinary user's program
// (servicio/servicio.hpp). Every path can be given on the command line, so that tests run it as
// a plain process over a fake device tree.

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plataforma/linux/bus_ds4_uhid.hpp"
#include "plataforma/linux/nodos_ocultos_linux.hpp"
#include "servicio/servidor.hpp"
#include "servicio/servicio.hpp"

namespace {

constexpr const char* AYUDA =
    "uso: quorrel-servicio [opciones]\n"
    "Servicio del sistema que esconde el mando y crea el mando virtual para el programa de un\n"
    "usuario normal. Lo arranca systemd (quorrel-servicio.socket).\n"
    "  --socket RUTA     socket donde escuchar (por omisión, el que entrega systemd, si no\n"
    "                    /run/quorrel-servicio.sock)\n"
    "  --dev RUTA        raíz de los nodos de dispositivo (/dev)\n"
    "  --sys RUTA        raíz de sysfs (/sys)\n"
    "  --run RUTA        raíz del registro de lo escondido (/run)\n"
    "  --uhid RUTA       dispositivo de HID en espacio de usuario (/dev/uhid); un socket Unix\n"
    "                    en esa ruta hace de él (pruebas)\n"
    "  --sesiones RUTA   sesiones de logind (/run/systemd/sessions)\n"
    "  --grupo NOMBRE    grupo cuyos miembros pueden pedir (quorrel)\n"
    "  --prueba          para pruebas: root no tiene pase propio y un archivo normal cuenta como\n"
    "                    nodo de dispositivo\n";

// The device, or (tests) a Unix socket at that path standing for it: the test plays the kernel.
int abrir_uhid(const std::string& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return ::open(ruta.c_str(), O_RDWR | O_CLOEXEC);
  sockaddr_un dir{};
  dir.sun_family = AF_UNIX;
  if (ruta.size() >= sizeof dir.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(dir.sun_path, ruta.c_str(), ruta.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

void registrar(const std::string& linea) { std::cerr << "quorrel-servicio: " << linea << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  using namespace quorrel;
  std::map<std::string, std::string> valores{{"--dev", "/dev"},
                                             {"--sys", "/sys"},
                                             {"--run", "/run"},
                                             {"--uhid", "/dev/uhid"},
                                             {"--sesiones", "/run/systemd/sessions"},
                                             {"--grupo", "quorrel"}};
  std::string socket;
  bool prueba = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << AYUDA;
      return 0;
    }
    if (a == "--prueba") {
      prueba = true;
      continue;
    }
    if ((valores.count(a) || a == "--socket") && i + 1 < argc) {
      (a == "--socket" ? socket : valores[a]) = argv[++i];
      continue;
    }
    std::cerr << "quorrel-servicio: opción no reconocida: " << a << "\n" << AYUDA;
    return 2;
  }
  try {
    servicio::OpcionesServicio o;
    o.nodos = std::make_shared<plataforma::NodosOcultos>(
        plataforma::RaicesNodos{valores["--dev"], valores["--sys"], valores["--run"]});
    const std::string uhid = valores["--uhid"];
    o.bus = std::make_shared<plataforma::BusDs4Uhid>([uhid] { return abrir_uhid(uhid); });
    o.reglas.raiz_siempre = !prueba;
    o.reglas.sesiones = valores["--sesiones"];
    o.reglas.nombre_grupo = valores["--grupo"];
    if (const group* g = ::getgrnam(valores["--grupo"].c_str())) o.reglas.grupo = g->gr_gid;
    o.nodos_de_archivo = prueba;
    o.registrar = registrar;
    servicio::Servicio s(std::move(o));
    s.restaurar_restos();
    int escucha = socket.empty() ? servicio::escucha_heredada() : -1;
    std::string propio;  // a socket this process made goes with it (systemd removes its own)
    if (escucha < 0) {
      propio = socket.empty() ? "/run/quorrel-servicio.sock" : socket;
      escucha = servicio::abrir_escucha(propio);
    }
    registrar("en marcha");
    const int estado = servicio::servir(s, escucha);
    if (!propio.empty()) ::unlink(propio.c_str());
    return estado;
  } catch (const std::exception& e) {
    registrar(std::string("error: ") + e.what());
    return 1;
  }
}
