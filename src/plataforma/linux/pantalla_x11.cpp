// The screen seam on X11. A copy of a rectangle of the root window goes through a shared-memory
// image (MIT-SHM) when the server offers it, which spares the pixels a trip through the socket
// (about 20 us for a 300 x 225 rectangle, against some 300 us for a plain image request), and
// through a plain image request otherwise (a remote server, or one built without the extension).
// Either image is kept for the next copy while the rectangle keeps its size.
//
// Xlib reports protocol errors to one process-wide handler whose default ends the program, and
// does the same when the connection to the server is lost. The handlers installed here take both
// for our own connections and turn them into SinPantalla, and hand everything else to whichever
// handler was there before (the window toolkit's, for instance).

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "comun/cerrojos.hpp"
#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::plataforma {

namespace {

// The state that a connection's handlers write, on the thread that is inside an Xlib call on it.
struct EstadoConexion {
  int error = 0;  // first protocol error code since the last look, 0 for none
  unsigned char peticion = 0;
  bool perdida = false;
};

// Our connections, for the process-wide handlers.
struct RegistroX {
  Mutex m;
  std::vector<std::pair<Display*, EstadoConexion*>> conexiones QUORREL_GUARDED_BY(m);
  XErrorHandler error_anterior QUORREL_GUARDED_BY(m) = nullptr;
  XIOErrorHandler io_anterior QUORREL_GUARDED_BY(m) = nullptr;
  bool instalado QUORREL_GUARDED_BY(m) = false;
};

RegistroX& registro() {
  static RegistroX r;
  return r;
}

EstadoConexion* nuestra(RegistroX& r, Display* d) QUORREL_REQUIRES(r.m) {
  for (auto& [dd, e] : r.conexiones) {
    if (dd == d) return e;
  }
  return nullptr;
}

int al_error_x(Display* d, XErrorEvent* ev) {
  auto& r = registro();
  XErrorHandler anterior;
  {
    Cerrojo lock(r.m);
    if (auto* e = nuestra(r, d)) {
      if (e->error == 0) {
        e->error = ev->error_code;
        e->peticion = ev->request_code;
      }
      return 0;
    }
    anterior = r.error_anterior;
  }
  return anterior ? anterior(d, ev) : 0;
}

int al_perder_x(Display* d) {
  auto& r = registro();
  XIOErrorHandler anterior;
  {
    Cerrojo lock(r.m);
    if (auto* e = nuestra(r, d)) {
      e->perdida = true;
      return 0;
    }
    anterior = r.io_anterior;
  }
  return anterior ? anterior(d) : 0;
}

// Called after the I/O handler; returning instead of exiting leaves the connection dead but the
// process alive, and every later call on it fails at once.
void al_salir_x(Display*, void* datos) { static_cast<EstadoConexion*>(datos)->perdida = true; }

void registrar(Display* d, EstadoConexion* e) {
  auto& r = registro();
  Cerrojo lock(r.m);
  if (!r.instalado) {
    r.error_anterior = XSetErrorHandler(al_error_x);
    r.io_anterior = XSetIOErrorHandler(al_perder_x);
    r.instalado = true;
  }
  r.conexiones.emplace_back(d, e);
}

void olvidar(Display* d) {
  auto& r = registro();
  Cerrojo lock(r.m);
  std::erase_if(r.conexiones, [d](const auto& c) { return c.first == d; });
}

// One colour channel of a pixel, scaled to 8 bits, whatever the server's layout.
std::uint8_t canal(unsigned long pixel, unsigned long mascara) {
  if (mascara == 0) return 0;
  const int desde = std::countr_zero(mascara);
  const int bits = std::popcount(mascara);
  const unsigned long v = (pixel & mascara) >> desde;
  if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  return static_cast<std::uint8_t>(v * 255 / ((1ul << bits) - 1));
}

class PantallaX11 final : public Pantalla {
 public:
  explicit PantallaX11(std::string nombre) : _nombre(std::move(nombre)) {}
  ~PantallaX11() override {
    Cerrojo lock(_m);
    desconectar();
  }

  TamanoPantalla tamano() override {
    Cerrojo lock(_m);
    return tamano_raiz();
  }

  void copiar(const Rectangulo& r, ImagenPantalla& destino) override {
    Cerrojo lock(_m);
    comprobar_dentro(r, tamano_raiz());
    preparar_imagen(r.ancho, r.alto);
    const bool ok =
        _shm ? XShmGetImage(_d, _raiz, _img, r.izquierda, r.arriba, AllPlanes) != 0
             : XGetSubImage(_d, _raiz, r.izquierda, r.arriba, static_cast<unsigned>(r.ancho),
                            static_cast<unsigned>(r.alto), AllPlanes, ZPixmap, _img, 0,
                            0) != nullptr;
    comprobar_conexion();
    if (auto e = error_pendiente(); !e.empty()) throw SinPantalla(e);
    if (!ok) throw SinPantalla("el servidor X no entregó la imagen");
    volcar(destino);
  }

 private:
  void conectar() QUORREL_REQUIRES(_m) {
    if (_d) return;
    Display* d = XOpenDisplay(_nombre.empty() ? nullptr : _nombre.c_str());
    if (!d) {
      if (_nombre.empty() && std::getenv("DISPLAY") == nullptr) {
        throw SinPantalla("no hay pantalla X (DISPLAY no está definida)");
      }
      throw SinPantalla("no se pudo abrir la pantalla X «" +
                        std::string(XDisplayName(_nombre.empty() ? nullptr : _nombre.c_str())) +
                        "»");
    }
    _estado = EstadoConexion{};
    registrar(d, &_estado);
    XSetIOErrorExitHandler(d, al_salir_x, &_estado);
    _d = d;
    _raiz = DefaultRootWindow(d);
    _shm = XShmQueryExtension(d) != 0;
  }

  void desconectar() QUORREL_REQUIRES(_m) {
    if (!_d) return;
    liberar_imagen();
    XCloseDisplay(_d);
    olvidar(_d);
    _d = nullptr;
  }

  // A lost connection is given up, so that the next call opens a new one.
  void comprobar_conexion() QUORREL_REQUIRES(_m) {
    if (!_estado.perdida) return;
    const std::string nombre = DisplayString(_d);
    desconectar();
    throw SinPantalla("se perdió la conexión con la pantalla X «" + nombre + "»");
  }

  // The protocol error recorded since the last look, as text; empty when there was none.
  std::string error_pendiente() QUORREL_REQUIRES(_m) {
    if (_estado.error == 0) return {};
    char texto[256] = {};
    XGetErrorText(_d, _estado.error, texto, sizeof texto);
    std::string r = std::string(texto) + " (petición " + std::to_string(_estado.peticion) + ")";
    _estado.error = 0;
    return r;
  }

  // Asks the root window for its size each time: a game that changes the screen mode changes it.
  TamanoPantalla tamano_raiz() QUORREL_REQUIRES(_m) {
    conectar();
    Window raiz = 0;
    int x = 0, y = 0;
    unsigned ancho = 0, alto = 0, borde = 0, profundidad = 0;
    const Status ok = XGetGeometry(_d, _raiz, &raiz, &x, &y, &ancho, &alto, &borde, &profundidad);
    comprobar_conexion();
    if (!ok) {
      auto e = error_pendiente();
      throw SinPantalla(e.empty() ? "el servidor X no dio el tamaño de la pantalla" : e);
    }
    return {static_cast<int>(ancho), static_cast<int>(alto)};
  }

  void preparar_imagen(int ancho, int alto) QUORREL_REQUIRES(_m) {
    if (_img && _img_ancho == ancho && _img_alto == alto) return;
    liberar_imagen();
    Visual* visual = DefaultVisual(_d, DefaultScreen(_d));
    const auto profundidad = static_cast<unsigned>(DefaultDepth(_d, DefaultScreen(_d)));
    const auto w = static_cast<unsigned>(ancho), h = static_cast<unsigned>(alto);
    if (_shm && !preparar_compartida(visual, profundidad, w, h)) _shm = false;
    if (!_shm) {
      _img = XCreateImage(_d, visual, profundidad, ZPixmap, 0, nullptr, w, h, 32, 0);
      if (!_img) throw SinPantalla("no se pudo preparar la imagen de la captura");
      _datos.assign(static_cast<std::size_t>(_img->bytes_per_line) * h, 0);
      _img->data = _datos.data();
    }
    _img_ancho = ancho;
    _img_alto = alto;
  }

  // False when shared memory cannot be used with this server (a remote one, for instance): the
  // plain request serves from then on.
  bool preparar_compartida(Visual* visual, unsigned profundidad, unsigned w, unsigned h)
      QUORREL_REQUIRES(_m) {
    _seg = XShmSegmentInfo{};
    XImage* img = XShmCreateImage(_d, visual, profundidad, ZPixmap, nullptr, &_seg, w, h);
    if (!img) return false;
    _seg.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(img->bytes_per_line) * h, IPC_CREAT | 0600);
    if (_seg.shmid < 0) {
      XDestroyImage(img);
      return false;
    }
    void* memoria = shmat(_seg.shmid, nullptr, 0);
    if (memoria == reinterpret_cast<void*>(-1)) {
      shmctl(_seg.shmid, IPC_RMID, nullptr);
      XDestroyImage(img);
      return false;
    }
    _seg.shmaddr = img->data = static_cast<char*>(memoria);
    _seg.readOnly = False;
    const bool unido = XShmAttach(_d, &_seg) != 0;
    XSync(_d, False);
    // Marked for removal at once: the segment goes when both sides let go, even after a crash.
    shmctl(_seg.shmid, IPC_RMID, nullptr);
    if (_estado.perdida) {
      shmdt(_seg.shmaddr);
      XDestroyImage(img);
      comprobar_conexion();
    }
    if (!unido || !error_pendiente().empty()) {
      shmdt(_seg.shmaddr);
      XDestroyImage(img);
      return false;
    }
    _img = img;
    _unido = true;
    return true;
  }

  void liberar_imagen() QUORREL_REQUIRES(_m) {
    if (!_img) return;
    if (_unido) {
      if (!_estado.perdida) XShmDetach(_d, &_seg);
      XDestroyImage(_img);
      shmdt(_seg.shmaddr);
      _unido = false;
    } else {
      _img->data = nullptr;  // ours, not Xlib's to free
      XDestroyImage(_img);
    }
    _img = nullptr;
    _img_ancho = _img_alto = 0;
  }

  void volcar(ImagenPantalla& destino) const QUORREL_REQUIRES(_m) {
    if (destino.ancho != _img_ancho || destino.alto != _img_alto) {
      destino.ancho = _img_ancho;
      destino.alto = _img_alto;
      destino.bgrx.resize(destino.paso() * static_cast<std::size_t>(_img_alto));
    }
    const auto* origen = reinterpret_cast<const std::uint8_t*>(_img->data);
    const auto paso_origen = static_cast<std::size_t>(_img->bytes_per_line);
    const bool directa = _img->bits_per_pixel == 32 && _img->byte_order == LSBFirst &&
                         _img->red_mask == 0xff0000 && _img->green_mask == 0xff00 &&
                         _img->blue_mask == 0xff;
    for (int y = 0; y < _img_alto; ++y) {
      std::uint8_t* fila = destino.pixel(0, y);
      if (directa) {
        std::memcpy(fila, origen + static_cast<std::size_t>(y) * paso_origen, destino.paso());
        continue;
      }
      for (int x = 0; x < _img_ancho; ++x) {
        const unsigned long p = XGetPixel(_img, x, y);
        fila[4 * x] = canal(p, _img->blue_mask);
        fila[4 * x + 1] = canal(p, _img->green_mask);
        fila[4 * x + 2] = canal(p, _img->red_mask);
        fila[4 * x + 3] = 0;
      }
    }
  }

  mutable Mutex _m;
  const std::string _nombre;
  Display* _d QUORREL_GUARDED_BY(_m) = nullptr;
  Window _raiz QUORREL_GUARDED_BY(_m) = 0;
  EstadoConexion _estado QUORREL_GUARDED_BY(_m);
  bool _shm QUORREL_GUARDED_BY(_m) = false;
  bool _unido QUORREL_GUARDED_BY(_m) = false;  // _img lives in an attached shared segment
  XShmSegmentInfo _seg QUORREL_GUARDED_BY(_m){};
  XImage* _img QUORREL_GUARDED_BY(_m) = nullptr;
  std::vector<char> _datos QUORREL_GUARDED_BY(_m);  // pixels of a plain image
  int _img_ancho QUORREL_GUARDED_BY(_m) = 0;
  int _img_alto QUORREL_GUARDED_BY(_m) = 0;
};

}  // namespace

std::shared_ptr<Pantalla> abrir_pantalla_x11(const std::string& nombre) {
  return std::make_shared<PantallaX11>(nombre);
}

std::shared_ptr<Pantalla> pantalla_x11() {
  static const std::shared_ptr<Pantalla> unica = abrir_pantalla_x11("");
  return unica;
}

}  // namespace quorrel::plataforma
