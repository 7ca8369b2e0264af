// quorrel-servicio: the small system service (root, started by systemd through its socket) that
// hides the controller and makes the virtual pad for an ordinary user's program
// (servicio/servicio.hpp). Every path can be given on the command line, so that tests run it as
// a plain process over a fake device tree.

#include <cstdint>
#include <exception>
#include <iostream>
#include <map>
#include <string>

#include "plataforma/sistema_servicio.hpp"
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

constexpr int PRIORIDAD_SERVICIO = 10;
constexpr std::uint64_t LIMITE_RTTIME_US = 200000;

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
    auto p = plataforma::plataforma_servicio_nativa(
        {valores["--dev"], valores["--sys"], valores["--run"], valores["--uhid"]});
    servicio::OpcionesServicio o;
    o.nodos = p.nodos;
    o.bus = p.bus;
    o.sistema = p.sistema;
    o.reglas.raiz_siempre = !prueba;
    o.reglas.sesiones = valores["--sesiones"];
    o.reglas.nombre_grupo = valores["--grupo"];
    o.reglas.grupo = p.sistema->grupo(valores["--grupo"]);
    o.nodos_de_archivo = prueba;
    o.registrar = registrar;
    servicio::Servicio s(std::move(o));
    s.restaurar_restos();
    if (!socket.empty() || !p.sistema->escucha_heredada())
      p.sistema->escuchar(socket.empty() ? "/run/quorrel-servicio.sock" : socket);
    // The loop carries every report of the chain to the virtual pad: it runs ahead of the
    // desktop's load as the client's own threads do, below the most a client may get.
    if (const auto porque = p.sistema->subir_propio(PRIORIDAD_SERVICIO, LIMITE_RTTIME_US))
      registrar("sin tiempo real (" + *porque + "); las entregas pueden retrasarse con carga");
    registrar("en marcha");
    return servicio::servir(s, *p.sistema);
  } catch (const std::exception& e) {
    registrar(std::string("error: ") + e.what());
    return 1;
  }
}
