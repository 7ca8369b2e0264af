// Hiding HID devices by moving their device nodes (see plataforma/linux/nodos_ocultos_linux.hpp).
//
// One record entry per moved node. The steps of a move and of a put-back, and what `mostrar`
// finds after a process was killed between two of them (orig = the node at its /dev name, copia
// = the moved node, tmp = a node being made beside orig):
//
//   hiding                               found later           mostrar does
//   1 entry written to the record        orig only             drops the entry
//   2 rename orig -> copia               copia only            renames it back, drops the entry
//   showing
//   1 rename copia -> orig               orig only             drops the entry
//   2 entry removed from the record
//   making a lost node again
//   1 mknod tmp, owner, mode             tmp, no orig          removes tmp, makes it again
//   2 rename tmp -> orig                 orig only             drops the entry
//
// A rename is one step, so a node is never missing from both places while its device is present;
// if it were (someone removed the copy), the record holds enough to make it again. A device that
// has gone (its sysfs folder no longer carries the recorded device number) leaves only the copy,
// which is removed.
//
// The moved nodes stay on the /dev filesystem, in a folder of their own: a rename never leaves
// it, and /run is mounted without device nodes on most systems, so a node kept there could not be
// opened even by this process.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "comun/json.hpp"
#include "comun/texto.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/linux/bus_ds4_uhid.hpp"
#include "plataforma/linux/nodos_ocultos_linux.hpp"
#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::plataforma {

namespace fs = std::filesystem;

namespace {

constexpr const char* CARPETA = "quorrel";
constexpr const char* REGISTRO = "ocultos.json";
constexpr const char* ESCONDITE = ".quorrel";  // under the dev root
constexpr const char* CERROJO = "cerrojo";
// Where the kernel puts every device a program makes through uhid, the virtual pad among them
// (told from the others by its physical location, PHYS_PAD_VIRTUAL).
constexpr const char* CARPETA_UHID = "devices/virtual/misc/uhid";

// Capabilities a process without root needs to move nodes (linux/capability.h numbers).
constexpr int CAP_CHOWN_ = 0;
constexpr int CAP_DAC_OVERRIDE_ = 1;
constexpr int CAP_FOWNER_ = 3;
constexpr int CAP_MKNOD_ = 27;

[[noreturn]] void fallo_sistema(const std::string& que, int e = errno) {
  throw std::system_error(e, std::generic_category(), que);
}

std::string leer_recortado(const fs::path& ruta) {
  return std::string(recortar(leer_archivo(*archivos_posix(), ruta).value_or("")));
}

std::map<std::string, std::string> leer_uevent(const fs::path& carpeta) {
  std::map<std::string, std::string> r;
  const std::string texto = leer_archivo(*archivos_posix(), carpeta / "uevent").value_or("");
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    std::size_t fin = texto.find('\n', inicio);
    if (fin == std::string::npos) fin = texto.size();
    std::string linea = texto.substr(inicio, fin - inicio);
    inicio = fin + 1;
    auto igual = linea.find('=');
    if (igual != std::string::npos) r[linea.substr(0, igual)] = linea.substr(igual + 1);
  }
  return r;
}

std::string valor(const std::map<std::string, std::string>& m, const std::string& clave) {
  auto it = m.find(clave);
  return it == m.end() ? std::string() : it->second;
}

std::optional<struct stat> estado(const fs::path& ruta) {
  struct stat st {};
  if (::lstat(ruta.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Whether a report descriptor declares a joystick, game pad or multi-axis controller as one of its
// application collections.
bool descriptor_de_juego(const std::string& d) {
  std::uint32_t pagina = 0;
  std::uint32_t uso = 0;
  std::size_t i = 0;
  while (i < d.size()) {
    const auto prefijo = static_cast<std::uint8_t>(d[i]);
    if (prefijo == 0xFE) {  // long item: its size in the next byte
      if (i + 1 >= d.size()) break;
      i += 3 + static_cast<std::uint8_t>(d[i + 1]);
      continue;
    }
    std::size_t tamano = prefijo & 3u;
    if (tamano == 3) tamano = 4;
    if (i + 1 + tamano > d.size()) break;
    std::uint32_t dato = 0;
    for (std::size_t k = 0; k < tamano; ++k) {
      dato |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[i + 1 + k])) << (8 * k);
    }
    const unsigned tipo = (prefijo >> 2) & 3u;
    const unsigned etiqueta = prefijo >> 4;
    if (tipo == 1 && etiqueta == 0) pagina = dato;  // usage page
    if (tipo == 2 && etiqueta == 0) {               // usage, with its page when 4 bytes long
      uso = tamano == 4 ? (dato & 0xFFFF) : dato;
      if (tamano == 4) pagina = dato >> 16;
    }
    if (tipo == 0) {
      if (etiqueta == 0xA && dato == 1 && pagina == 1 && (uso == 4 || uso == 5 || uso == 8)) {
        return true;
      }
      uso = 0;  // local items end at every main item
    }
    i += 1 + tamano;
  }
  return false;
}

struct Nodo {
  std::string nombre;  // relative to the dev root
  fs::path sysfs;      // its class folder, relative to the sys root
  std::string dev;     // "major:minor" as sysfs gives it
};

struct Encontrado {
  DispositivoSysfs publico;
  std::vector<Nodo> nodos;
};

bool empieza_por(const std::string& texto, const std::string& prefijo) {
  return texto.rfind(prefijo, 0) == 0;
}

// A node's class folder, if it is one: its name from DEVNAME (the kernel's name under /dev).
std::optional<Nodo> nodo_de(const fs::path& carpeta, const fs::path& raiz_sys,
                            const std::string& nombre_por_defecto) {
  std::string dev = leer_recortado(carpeta / "dev");
  if (dev.empty()) return std::nullopt;
  std::string nombre = valor(leer_uevent(carpeta), "DEVNAME");
  if (nombre.empty()) nombre = nombre_por_defecto;
  return Nodo{nombre, carpeta.lexically_relative(raiz_sys), dev};
}

std::vector<fs::directory_entry> entradas(const fs::path& carpeta) {
  std::vector<fs::directory_entry> r;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    r.push_back(*it);
  }
  std::sort(r.begin(), r.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return r;
}

std::vector<Encontrado> explorar(const RaicesNodos& raices) {
  std::vector<Encontrado> r;
  std::error_code ec;
  const fs::path raiz_sys = fs::canonical(raices.sys, ec);
  if (ec) return r;
  for (const auto& entrada : entradas(raiz_sys / "class" / "hidraw")) {
    const fs::path clase = fs::canonical(entrada.path(), ec);
    if (ec) continue;
    const fs::path relativa = clase.lexically_relative(raiz_sys);
    if (relativa.empty() || *relativa.begin() == "..") continue;  // outside sysfs: not ours to read
    if (clase.parent_path().filename() != "hidraw") continue;
    const fs::path carpeta = clase.parent_path().parent_path();
    const auto ue = leer_uevent(carpeta);
    unsigned bus = 0, vid = 0, pid = 0;
    if (std::sscanf(valor(ue, "HID_ID").c_str(), "%x:%x:%x", &bus, &vid, &pid) != 3) continue;

    Encontrado e;
    auto& d = e.publico;
    d.bus = static_cast<std::uint16_t>(bus);
    d.vendor_id = static_cast<std::uint16_t>(vid);
    d.product_id = static_cast<std::uint16_t>(pid);
    d.nombre = valor(ue, "HID_NAME");
    d.ubicacion = valor(ue, "HID_UNIQ");
    if (d.ubicacion.empty()) d.ubicacion = valor(ue, "HID_PHYS");
    if (d.ubicacion.empty()) d.ubicacion = carpeta.filename().string();
    char marca[32];
    std::snprintf(marca, sizeof marca, "HID/VID_%04X&PID_%04X/", vid, pid);
    d.identidad = marca + d.ubicacion;
    d.sysfs = carpeta.lexically_relative(raiz_sys);
    d.es_virtual = empieza_por(d.sysfs.generic_string(), std::string(CARPETA_UHID) + "/") &&
                   valor(ue, "HID_PHYS") == PHYS_PAD_VIRTUAL;

    if (auto n = nodo_de(clase, raiz_sys, clase.filename().string())) e.nodos.push_back(*n);
    bool con_js = false;
    for (const auto& entrada_input : entradas(carpeta / "input")) {
      if (!empieza_por(entrada_input.path().filename().string(), "input")) continue;
      for (const auto& sub : entradas(entrada_input.path())) {
        const std::string nombre = sub.path().filename().string();
        if (sub.is_symlink() || !(empieza_por(nombre, "event") || empieza_por(nombre, "js")))
          continue;
        if (auto n = nodo_de(sub.path(), raiz_sys, "input/" + nombre)) {
          con_js = con_js || empieza_por(nombre, "js");
          e.nodos.push_back(*n);
        }
      }
    }
    d.de_juego =
        con_js || descriptor_de_juego(leer_archivo(*archivos_posix(), carpeta / "report_descriptor").value_or(""));
    for (const auto& n : e.nodos) d.nodos.push_back(n.nombre);
    r.push_back(std::move(e));
  }
  // In the order the kernel made them: its names end in a sequence number ("0003:054C:0DF2.0007").
  auto secuencia = [](const Encontrado& e) {
    const std::string nombre = e.publico.sysfs.filename().string();
    const auto punto = nombre.rfind('.');
    return std::strtoul(punto == std::string::npos ? "" : nombre.c_str() + punto + 1, nullptr, 16);
  };
  std::stable_sort(r.begin(), r.end(), [&](const Encontrado& a, const Encontrado& b) {
    return secuencia(a) < secuencia(b);
  });
  return r;
}

// -- The record

struct Entrada {
  std::string instancia;
  std::string nombre;  // relative to the dev root
  std::string sysfs;   // the node's class folder, relative to the sys root
  std::string dev;     // "major:minor" from sysfs: the device is still there while it matches
  std::string oculto;  // file name in the folder of moved nodes
  char tipo = 'c';     // c (character) or f (a plain file standing for a node)
  unsigned mayor = 0;
  unsigned menor = 0;
  mode_t modo = 0;  // permission bits
  uid_t uid = 0;
  gid_t gid = 0;
};

std::string octal(mode_t modo) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "%04o", static_cast<unsigned>(modo));
  return texto;
}

Json a_json(const std::vector<Entrada>& entradas) {
  Json lista = Json::array();
  for (const auto& e : entradas) {
    lista.push_back(Json{{"instancia", e.instancia},
                         {"nombre", e.nombre},
                         {"sysfs", e.sysfs},
                         {"dev", e.dev},
                         {"oculto", e.oculto},
                         {"tipo", std::string(1, e.tipo)},
                         {"mayor", e.mayor},
                         {"menor", e.menor},
                         {"modo", octal(e.modo)},
                         {"uid", e.uid},
                         {"gid", e.gid}});
  }
  return Json{{"nodos", lista}};
}

// A name under the dev root that stays under it.
bool nombre_seguro(const std::string& nombre, bool sin_carpetas) {
  if (nombre.empty() || nombre.front() == '/') return false;
  if (sin_carpetas && nombre.find('/') != std::string::npos) return false;
  for (const auto& parte : fs::path(nombre)) {
    if (parte == ".." || parte == "." || parte.empty()) return false;
  }
  return true;
}

// The majors of the character devices a controller has nodes of (hidraw, input), as the kernel
// lists them in <proc>/devices: a recorded node of any other device (memory, disks, terminals) is
// never made again.
std::vector<unsigned> mayores_permitidos(const fs::path& raiz_proc) {
  std::vector<unsigned> r;
  const std::string texto = leer_archivo(*archivos_posix(), raiz_proc / "devices").value_or("");
  bool caracteres = false;
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    std::size_t fin = texto.find('\n', inicio);
    if (fin == std::string::npos) fin = texto.size();
    const std::string linea = texto.substr(inicio, fin - inicio);
    inicio = fin + 1;
    if (linea.rfind("Character devices:", 0) == 0) caracteres = true;
    if (linea.rfind("Block devices:", 0) == 0) caracteres = false;
    unsigned mayor = 0;
    char nombre[64] = {};
    if (caracteres && std::sscanf(linea.c_str(), "%u %63s", &mayor, nombre) == 2 &&
        (std::string(nombre) == "hidraw" || std::string(nombre) == "input")) {
      r.push_back(mayor);
    }
  }
  return r;
}

Entrada de_json(const Json& j, const std::vector<unsigned>& mayores) {
  Entrada e;
  e.instancia = j.at("instancia").get<std::string>();
  e.nombre = j.at("nombre").get<std::string>();
  e.sysfs = j.at("sysfs").get<std::string>();
  e.dev = j.at("dev").get<std::string>();
  e.oculto = j.at("oculto").get<std::string>();
  const std::string tipo = j.at("tipo").get<std::string>();
  const std::string modo = j.at("modo").get<std::string>();
  e.mayor = j.at("mayor").get<unsigned>();
  e.menor = j.at("menor").get<unsigned>();
  e.uid = j.at("uid").get<uid_t>();
  e.gid = j.at("gid").get<gid_t>();
  char* fin = nullptr;
  const unsigned long bits = std::strtoul(modo.c_str(), &fin, 8);
  const auto invalida = [&j](const std::string& por_que) {
    return std::invalid_argument("una entrada no es válida (" + por_que + "): " + j.dump());
  };
  if (tipo != "c" && tipo != "f") throw invalida("tipo de nodo");
  if (modo.empty() || *fin != '\0' || modo.find_first_not_of("01234567") != std::string::npos ||
      bits > 0777) {
    throw invalida("modo fuera de 0..0777");
  }
  if (!nombre_seguro(e.nombre, false) || !nombre_seguro(e.oculto, true) ||
      !nombre_seguro(e.sysfs, false)) {
    throw invalida("nombre que sale de su carpeta");
  }
  if (tipo == "c" && (std::find(mayores.begin(), mayores.end(), e.mayor) == mayores.end() ||
                      e.dev != std::to_string(e.mayor) + ":" + std::to_string(e.menor))) {
    throw invalida("número de dispositivo que no es de hidraw ni de input");
  }
  if (tipo == "f" && (e.mayor != 0 || e.menor != 0)) throw invalida("número de dispositivo");
  e.tipo = tipo[0];
  e.modo = static_cast<mode_t>(bits);
  return e;
}

mode_t tipo_de_archivo(char tipo) { return tipo == 'c' ? S_IFCHR : S_IFREG; }

// -- Files reached from a held folder, never through a symbolic link

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : _fd(fd) {}
  Fd(Fd&& o) noexcept : _fd(std::exchange(o._fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      cerrar();
      _fd = std::exchange(o._fd, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { cerrar(); }
  int get() const { return _fd; }
  bool valido() const { return _fd >= 0; }

 private:
  void cerrar() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }
  int _fd = -1;
};

// A root (/dev, /run): given by whoever builds this object, so opened as named.
Fd abrir_raiz(const fs::path& ruta) {
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valido()) fallo_sistema("no se pudo abrir " + ruta.string());
  return fd;
}

std::optional<struct stat> estado_en(int carpeta, const std::string& nombre) {
  struct stat st {};
  if (::fstatat(carpeta, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

// One folder level below `carpeta`, a link refused (ELOOP/ENOTDIR reach the caller in errno).
Fd abrir_sub(int carpeta, const std::string& nombre) {
  return Fd(::openat(carpeta, nombre.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder of this program under `padre`, made when missing, this process's and `modo` only.
// Whatever else stands at its name (a link, a file) is removed first: the folder is this
// program's, and nothing under it is ever reached through a link.
Fd carpeta_propia(int padre, const std::string& nombre, mode_t modo, const fs::path& ruta) {
  if (auto st = estado_en(padre, nombre); st && !S_ISDIR(st->st_mode)) {
    if (::unlinkat(padre, nombre.c_str(), 0) != 0 && errno != ENOENT) {
      fallo_sistema("no se pudo quitar lo que no es una carpeta en " + ruta.string());
    }
  }
  if (::mkdirat(padre, nombre.c_str(), modo) != 0 && errno != EEXIST) {
    fallo_sistema("no se pudo crear " + ruta.string());
  }
  Fd fd = abrir_sub(padre, nombre);
  if (!fd.valido()) fallo_sistema("no se pudo abrir la carpeta " + ruta.string());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fallo_sistema("no se pudo leer " + ruta.string());
  // An existing folder gets its owner and mode back: the moved nodes and the record stay out of
  // reach of everyone else.
  if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(fd.get(), ::geteuid(), ::getegid()) != 0) {
    fallo_sistema("no se pudo preparar " + ruta.string());
  }
  if (::fchmod(fd.get(), modo) != 0) fallo_sistema("no se pudo preparar " + ruta.string());
  return fd;
}

// The folder holding the node `nombre` (relative to `raiz`), walked one level at a time without
// following a link, and the node's own name in it.
struct Lugar {
  Fd carpeta;
  std::string base;
};

Lugar lugar_de(int raiz, const std::string& nombre, const fs::path& ruta) {
  const fs::path rel(nombre);
  Fd actual(::fcntl(raiz, F_DUPFD_CLOEXEC, 0));
  if (!actual.valido()) fallo_sistema("no se pudo abrir " + ruta.string());
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    if (std::next(it) == rel.end()) return Lugar{std::move(actual), it->string()};
    Fd sub = abrir_sub(actual.get(), it->string());
    if (!sub.valido()) fallo_sistema("no se pudo abrir la carpeta de " + ruta.string());
    actual = std::move(sub);
  }
  throw std::invalid_argument("nombre de nodo vacío");
}

// chmod of a name in a held folder without following a link. The system's own call refuses
// links where /proc is there to do it; where it is not (an early boot), the name was just made
// by this process in a folder only root writes to and is checked to be no link.
void modo_sin_enlace(int carpeta, const std::string& nombre, mode_t modo) {
  if (::fchmodat(carpeta, nombre.c_str(), modo, AT_SYMLINK_NOFOLLOW) == 0) return;
  if (errno != ENOTSUP && errno != EOPNOTSUPP) fallo_sistema("chmod " + nombre);
  auto st = estado_en(carpeta, nombre);
  if (!st || S_ISLNK(st->st_mode)) fallo_sistema("chmod " + nombre, ELOOP);
  if (::fchmodat(carpeta, nombre.c_str(), modo, 0) != 0) fallo_sistema("chmod " + nombre);
}

std::optional<std::string> leer_en(int carpeta, const std::string& nombre, const fs::path& ruta) {
  Fd fd(::openat(carpeta, nombre.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valido()) {
    if (errno == ENOENT) return std::nullopt;
    fallo_sistema("no se pudo abrir " + ruta.string());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw std::runtime_error(ruta.string() + " no es un archivo");
  }
  std::string texto;
  char bloque[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), bloque, sizeof bloque);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fallo_sistema("no se pudo leer " + ruta.string());
    if (n == 0) break;
    texto.append(bloque, static_cast<std::size_t>(n));
    if (texto.size() > (4u << 20)) throw std::runtime_error(ruta.string() + " es demasiado grande");
  }
  return texto;
}

constexpr const char* REGISTRO_TMP = "ocultos.json.tmp";
constexpr auto ESPERA_CERROJO = std::chrono::seconds(2);

// Holds the lock file for one change; creates the folders on the way. The lock, the record and
// the folder of moved nodes are this process's user's only (root's), so no other user can open
// the lock, let alone hold it; another root process that holds it too long gets a bounded wait.
class Cerrojo {
 public:
  Cerrojo(const RaicesNodos& raices, const fs::path& carpeta, const fs::path& escondite) {
    if (con_capacidades_sin_root()) {
      throw std::runtime_error(
          "esconder mandos con capacidades y sin ser root no está permitido: ejecútalo como "
          "administrador (root) o deja que lo haga el servicio");
    }
    // A minimal system (an initramfs, say) may have no /run yet.
    std::error_code ec;
    fs::create_directories(raices.run, ec);
    _run = abrir_raiz(raices.run);
    _carpeta = carpeta_propia(_run.get(), CARPETA, 0700, carpeta);
    _dev = abrir_raiz(raices.dev);
    _escondite = carpeta_propia(_dev.get(), ESCONDITE, 0700, escondite);
    const fs::path ruta = carpeta / CERROJO;
    _fd = Fd(::openat(_carpeta.get(), CERROJO, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!_fd.valido()) fallo_sistema("no se pudo abrir " + ruta.string());
    if (::fchmod(_fd.get(), 0600) != 0) fallo_sistema("no se pudo preparar " + ruta.string());
    const auto limite = std::chrono::steady_clock::now() + ESPERA_CERROJO;
    while (::flock(_fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) fallo_sistema("no se pudo bloquear " + ruta.string());
      if (std::chrono::steady_clock::now() >= limite) {
        throw std::runtime_error(
            "otro proceso tiene tomado el cerrojo de los mandos escondidos (" + ruta.string() +
            ") desde hace más de 2 s; no se ha tocado nada: prueba otra vez en un momento");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // What a killed process left half written beside the record.
    ::unlinkat(_carpeta.get(), REGISTRO_TMP, 0);
  }
  Cerrojo(const Cerrojo&) = delete;
  Cerrojo& operator=(const Cerrojo&) = delete;

  int carpeta() const { return _carpeta.get(); }
  int dev() const { return _dev.get(); }
  int escondite() const { return _escondite.get(); }

 private:
  // The capabilities that move nodes, held by a process that is not root: such a process would
  // leave the folders and the record to its own user, so it may not hide.
  static bool con_capacidades_sin_root() {
    if (::geteuid() == 0) return false;
    const std::string estado_proceso =
        leer_archivo(*archivos_posix(), "/proc/self/status").value_or("");
    const auto pos = estado_proceso.find("CapEff:");
    if (pos == std::string::npos) return false;
    const unsigned long long caps = std::strtoull(estado_proceso.c_str() + pos + 7, nullptr, 16);
    for (int cap : {CAP_CHOWN_, CAP_DAC_OVERRIDE_, CAP_FOWNER_, CAP_MKNOD_}) {
      if (caps & (1ULL << cap)) return true;
    }
    return false;
  }

  Fd _run, _carpeta, _dev, _escondite, _fd;
};

}  // namespace

NodosOcultos::NodosOcultos(RaicesNodos raices) : _raices(std::move(raices)) {}

fs::path NodosOcultos::registro() const { return _raices.run / CARPETA / REGISTRO; }
fs::path NodosOcultos::carpeta_oculta() const { return _raices.dev / ESCONDITE; }

std::vector<DispositivoSysfs> NodosOcultos::dispositivos() const {
  std::vector<DispositivoSysfs> r;
  for (auto& e : explorar(_raices)) r.push_back(std::move(e.publico));
  return r;
}

namespace {

std::vector<Entrada> analizar_registro(const std::optional<std::string>& texto, const fs::path& ruta,
                                       const fs::path& raiz_proc) {
  if (!texto) return {};
  try {
    const Json registro = analizar_json(*texto);
    const auto mayores = mayores_permitidos(raiz_proc);
    std::vector<Entrada> r;
    for (const auto& j : registro.at("nodos")) r.push_back(de_json(j, mayores));
    return r;
  } catch (const std::exception& e) {
    throw std::runtime_error("el registro de mandos escondidos " + ruta.string() +
                             " no se puede leer (" + e.what() + "); no se ha tocado nada");
  }
}

// Under the lock.
std::vector<Entrada> cargar(const Cerrojo& c, const fs::path& ruta, const fs::path& raiz_proc) {
  std::optional<std::string> texto;
  try {
    texto = leer_en(c.carpeta(), REGISTRO, ruta);
  } catch (const std::exception& e) {
    throw std::runtime_error("el registro de mandos escondidos " + ruta.string() +
                             " no se puede leer (" + e.what() + "); no se ha tocado nada");
  }
  return analizar_registro(texto, ruta, raiz_proc);
}

// Without the lock, for a look only: a folder this process may not enter holds nothing it could
// act on.
std::vector<Entrada> mirar(const RaicesNodos& raices, const fs::path& ruta) {
  Fd run(::open(raices.run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!run.valido()) return {};
  Fd carpeta = abrir_sub(run.get(), CARPETA);
  if (!carpeta.valido()) {
    if (errno == ENOENT || errno == EACCES) return {};
    fallo_sistema("no se pudo abrir la carpeta de " + ruta.string());
  }
  std::optional<std::string> texto;
  try {
    texto = leer_en(carpeta.get(), REGISTRO, ruta);
  } catch (const std::system_error& e) {
    if (e.code().value() == EACCES) return {};
    throw std::runtime_error("el registro de mandos escondidos " + ruta.string() +
                             " no se puede leer (" + e.what() + ")");
  } catch (const std::exception& e) {
    throw std::runtime_error("el registro de mandos escondidos " + ruta.string() +
                             " no se puede leer (" + e.what() + ")");
  }
  return analizar_registro(texto, ruta, raices.proc);
}

// Replaced whole: a temporary beside it, flushed, renamed over it, all inside the held folder.
void guardar(const Cerrojo& c, const fs::path& ruta, const std::vector<Entrada>& entradas) {
  const std::string texto = texto_json(a_json(entradas)) + "\n";
  {
    Fd fd(::openat(c.carpeta(), REGISTRO_TMP,
                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valido()) fallo_sistema("no se pudo escribir " + ruta.string());
    if (::fchmod(fd.get(), 0600) != 0) fallo_sistema("no se pudo escribir " + ruta.string());
    std::size_t hecho = 0;
    while (hecho < texto.size()) {
      const ssize_t n = ::write(fd.get(), texto.data() + hecho, texto.size() - hecho);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fallo_sistema("no se pudo escribir " + ruta.string());
      hecho += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) fallo_sistema("no se pudo escribir " + ruta.string());
  }
  if (::renameat(c.carpeta(), REGISTRO_TMP, c.carpeta(), REGISTRO) != 0) {
    const int e = errno;
    ::unlinkat(c.carpeta(), REGISTRO_TMP, 0);
    fallo_sistema("no se pudo escribir " + ruta.string(), e);
  }
  ::fsync(c.carpeta());
}

// The moves of one set of roots, every name reached from the folders the lock holds.
class Mudanza {
 public:
  Mudanza(const RaicesNodos& raices, const Cerrojo& c) : _raices(raices), _c(c) {}

  fs::path original(const Entrada& e) const { return _raices.dev / e.nombre; }
  static std::string tmp_de(const std::string& base) { return "." + base + ".quorrel"; }

  bool presente(const Entrada& e) const {
    return leer_recortado(_raices.sys / e.sysfs / "dev") == e.dev;
  }

  // The node at its /dev name as it is now (never a link's target).
  std::optional<struct stat> en_dev(const Entrada& e) const {
    try {
      const Lugar l = lugar_de(_c.dev(), e.nombre, original(e));
      return estado_en(l.carpeta.get(), l.base);
    } catch (const std::system_error&) {
      return std::nullopt;
    }
  }

  void esconder(const Entrada& e) const {
    const Lugar l = lugar_de(_c.dev(), e.nombre, original(e));
    const auto st = estado_en(l.carpeta.get(), l.base);
    // Gone meanwhile, or moved already: nothing left to hide. A link is never moved.
    if (!st || !es_del_tipo(*st, e)) return;
    if (::renameat(l.carpeta.get(), l.base.c_str(), _c.escondite(), e.oculto.c_str()) == 0) return;
    if (errno == ENOENT) return;
    fallo_sistema("no se pudo esconder " + original(e).string());
  }

  void devolver(const Entrada& e) const {
    const Lugar l = lugar_de(_c.dev(), e.nombre, original(e));
    borrar_en(l.carpeta.get(), tmp_de(l.base));
    if (!presente(e) || estado_en(l.carpeta.get(), l.base)) {
      // Gone (its copy is stale), or already back: only the copy is left to remove. A node now at
      // the original name belongs to whatever device the kernel gave that name since.
      borrar_en(_c.escondite(), e.oculto);
      return;
    }
    // Only the node that was moved goes back; anything else standing for it (a link put there)
    // is removed and the node made again from the record.
    const auto copia = estado_en(_c.escondite(), e.oculto);
    if (copia && es_del_tipo(*copia, e)) {
      if (::renameat(_c.escondite(), e.oculto.c_str(), l.carpeta.get(), l.base.c_str()) == 0) return;
      if (errno != ENOENT) fallo_sistema("no se pudo devolver " + original(e).string());
    } else if (copia) {
      borrar_en(_c.escondite(), e.oculto);
    }
    hacer_nodo(e, l);
  }

 private:
  static bool es_del_tipo(const struct stat& st, const Entrada& e) {
    if (e.tipo == 'c') {
      return S_ISCHR(st.st_mode) && ::major(st.st_rdev) == e.mayor && ::minor(st.st_rdev) == e.menor;
    }
    return S_ISREG(st.st_mode);
  }

  static void borrar_en(int carpeta, const std::string& nombre) {
    if (::unlinkat(carpeta, nombre.c_str(), 0) != 0 && errno != ENOENT) {
      fallo_sistema("no se pudo borrar " + nombre);
    }
  }

  // Makes the node beside its name with the recorded type, number, owner and mode, then renames
  // it to its name, so that the name never exists half made.
  void hacer_nodo(const Entrada& e, const Lugar& l) const {
    const std::string tmp = tmp_de(l.base);
    const int c = l.carpeta.get();
    borrar_en(c, tmp);
    if (::mknodat(c, tmp.c_str(), tipo_de_archivo(e.tipo) | 0600, ::makedev(e.mayor, e.menor)) != 0) {
      fallo_sistema("no se pudo crear " + (original(e).parent_path() / tmp).string());
    }
    try {
      // Owner first: a change of owner may clear mode bits.
      if (::fchownat(c, tmp.c_str(), e.uid, e.gid, AT_SYMLINK_NOFOLLOW) != 0) fallo_sistema("chown");
      modo_sin_enlace(c, tmp, e.modo);
      if (::renameat(c, tmp.c_str(), c, l.base.c_str()) != 0) fallo_sistema("rename");
    } catch (const std::system_error& err) {
      ::unlinkat(c, tmp.c_str(), 0);
      throw std::system_error(err.code(), "no se pudo crear " + original(e).string());
    }
  }

  const RaicesNodos& _raices;
  const Cerrojo& _c;
};

char tipo_de(const struct stat& st) { return S_ISCHR(st.st_mode) ? 'c' : 'f'; }

}  // namespace

std::vector<std::string> NodosOcultos::ocultos() const {
  std::vector<std::string> r;
  for (const auto& e : mirar(_raices, registro())) {
    if (std::find(r.begin(), r.end(), e.instancia) == r.end()) r.push_back(e.instancia);
  }
  return r;
}

void NodosOcultos::ocultar(const std::string& identidad, bool exigir_presente) const {
  const Cerrojo cerrojo(_raices, _raices.run / CARPETA, carpeta_oculta());
  const Mudanza mudanza(_raices, cerrojo);
  auto registro_actual = cargar(cerrojo, registro(), _raices.proc);
  const auto mayores = mayores_permitidos(_raices.proc);

  // What devices that have gone left behind goes first: their names may have been given to the
  // nodes about to be hidden.
  bool cambiado = false;
  for (auto it = registro_actual.begin(); it != registro_actual.end();) {
    if (!mudanza.presente(*it)) {
      mudanza.devolver(*it);
      it = registro_actual.erase(it);
      cambiado = true;
    } else {
      ++it;
    }
  }

  bool visto = false;
  for (const auto& d : explorar(_raices)) {
    if (d.publico.identidad != identidad || d.publico.es_virtual) continue;
    visto = true;
    for (const auto& n : d.nodos) {
      if (std::any_of(registro_actual.begin(), registro_actual.end(),
                      [&](const Entrada& e) { return e.nombre == n.nombre; })) {
        continue;
      }
      Entrada e;
      e.instancia = identidad;
      e.nombre = n.nombre;
      e.sysfs = n.sysfs.generic_string();
      e.dev = n.dev;
      std::string numero = n.dev;
      std::replace(numero.begin(), numero.end(), ':', '_');
      e.oculto = "n" + numero;
      if (!nombre_seguro(e.nombre, false) || !nombre_seguro(e.oculto, true)) continue;
      const auto st = mudanza.en_dev(e);
      // Only a controller's own nodes move: a character node of hidraw or input (or a plain
      // file standing for one), never a link or another device.
      if (!st || !(S_ISCHR(st->st_mode) || S_ISREG(st->st_mode))) continue;
      e.tipo = tipo_de(*st);
      e.mayor = e.tipo == 'c' ? ::major(st->st_rdev) : 0;
      e.menor = e.tipo == 'c' ? ::minor(st->st_rdev) : 0;
      if (e.tipo == 'c' && std::find(mayores.begin(), mayores.end(), e.mayor) == mayores.end()) continue;
      e.modo = st->st_mode & 0777;
      e.uid = st->st_uid;
      e.gid = st->st_gid;
      registro_actual.push_back(std::move(e));
      cambiado = true;
    }
  }
  // On disk before anything moves.
  if (cambiado) guardar(cerrojo, registro(), registro_actual);
  if (!visto && exigir_presente)
    throw std::runtime_error("no esta conectado el dispositivo " + identidad);
  // Every node of this identity still in /dev moves, those of an earlier, interrupted call too.
  for (const auto& e : registro_actual) {
    if (e.instancia == identidad) mudanza.esconder(e);
  }
}

void NodosOcultos::mostrar(const std::string& identidad) const {
  const Cerrojo cerrojo(_raices, _raices.run / CARPETA, carpeta_oculta());
  const Mudanza mudanza(_raices, cerrojo);
  auto registro_actual = cargar(cerrojo, registro(), _raices.proc);
  std::vector<Entrada> quedan;
  bool cambiado = false;
  for (std::size_t i = 0; i < registro_actual.size(); ++i) {
    const auto& e = registro_actual[i];
    if (e.instancia != identidad) {
      quedan.push_back(e);
      continue;
    }
    try {
      mudanza.devolver(e);
      cambiado = true;
    } catch (...) {
      quedan.insert(quedan.end(), registro_actual.begin() + static_cast<std::ptrdiff_t>(i),
                    registro_actual.end());
      if (cambiado) guardar(cerrojo, registro(), quedan);
      throw;
    }
  }
  if (cambiado) guardar(cerrojo, registro(), quedan);
}

std::optional<fs::path> NodosOcultos::ruta_oculta(const fs::path& nodo) const {
  const fs::path relativa =
      nodo.lexically_normal().lexically_relative(_raices.dev.lexically_normal());
  if (relativa.empty() || *relativa.begin() == ".." || estado(nodo)) return std::nullopt;
  try {
    for (const auto& e : mirar(_raices, registro())) {
      if (e.nombre != relativa.generic_string()) continue;
      const fs::path copia = carpeta_oculta() / e.oculto;
      // The moved node itself, never a link standing in its place.
      if (auto st = estado(copia); st && !S_ISLNK(st->st_mode)) return copia;
    }
  } catch (const std::exception&) {
    // An unreadable record hides nothing this process could find.
  }
  return std::nullopt;
}

bool NodosOcultos::puede_mover() const {
  // Only root: a process that only holds the capabilities would leave the folders and the
  // record to its own user (see Cerrojo).
  return ::geteuid() == 0;
}

}  // namespace quorrel::plataforma
