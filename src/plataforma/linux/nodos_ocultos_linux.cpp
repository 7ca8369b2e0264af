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
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "comun/json.hpp"
#include "comun/texto.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/linux/nodos_ocultos_linux.hpp"
#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::plataforma {

namespace fs = std::filesystem;

namespace {

constexpr const char* CARPETA = "quorrel";
constexpr const char* REGISTRO = "ocultos.json";
constexpr const char* ESCONDITE = ".quorrel";  // under the dev root
constexpr const char* CERROJO = "cerrojo";
// Where the kernel puts every device a program makes through uhid, the virtual pad among them.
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

// Removes a file if it is there.
void borrar(const fs::path& ruta) {
  if (::unlink(ruta.c_str()) != 0 && errno != ENOENT)
    fallo_sistema("no se pudo borrar " + ruta.string());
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
    d.es_virtual = empieza_por(d.sysfs.generic_string(), std::string(CARPETA_UHID) + "/");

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
  char tipo = 'c';     // c (character), b (block) or f (a plain file standing for a node)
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
    if (parte == ".." || parte == ".") return false;
  }
  return true;
}

Entrada de_json(const Json& j) {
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
  if (tipo.size() != 1 || std::string("cbf").find(tipo[0]) == std::string::npos || modo.empty() ||
      *fin != '\0' || bits > 07777 || !nombre_seguro(e.nombre, false) ||
      !nombre_seguro(e.oculto, true) || !nombre_seguro(e.sysfs, false)) {
    throw std::invalid_argument("una entrada no es valida: " + j.dump());
  }
  e.tipo = tipo[0];
  e.modo = static_cast<mode_t>(bits);
  return e;
}

mode_t tipo_de_archivo(char tipo) {
  return tipo == 'c' ? S_IFCHR : tipo == 'b' ? S_IFBLK : S_IFREG;
}

// Holds the lock file for one change; creates the folders on the way.
class Cerrojo {
 public:
  Cerrojo(const fs::path& carpeta, const fs::path& escondite) {
    // A minimal system (an initramfs, say) may have no /run yet.
    std::error_code ec;
    fs::create_directories(carpeta.parent_path(), ec);
    crear_carpeta(carpeta, 0755);
    crear_carpeta(escondite, 0700);
    const fs::path ruta = carpeta / CERROJO;
    _fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (_fd < 0) fallo_sistema("no se pudo abrir " + ruta.string());
    while (::flock(_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int e = errno;
        ::close(_fd);
        fallo_sistema("no se pudo bloquear " + ruta.string(), e);
      }
    }
    // What a killed process left half written beside the record.
    archivos_posix()->limpiar_temporales(carpeta / REGISTRO);
  }
  ~Cerrojo() { ::close(_fd); }
  Cerrojo(const Cerrojo&) = delete;
  Cerrojo& operator=(const Cerrojo&) = delete;

 private:
  static void crear_carpeta(const fs::path& ruta, mode_t modo) {
    if (::mkdir(ruta.c_str(), modo) == 0 || errno == EEXIST) {
      // An existing folder gets its mode back: the moved nodes must stay out of reach.
      if (::chmod(ruta.c_str(), modo) != 0) fallo_sistema("no se pudo preparar " + ruta.string());
      return;
    }
    fallo_sistema("no se pudo crear " + ruta.string());
  }
  int _fd = -1;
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

std::vector<Entrada> cargar(const fs::path& ruta) {
  auto texto = leer_archivo(*archivos_posix(), ruta);
  if (!texto) return {};
  try {
    const Json registro = analizar_json(*texto);
    std::vector<Entrada> r;
    for (const auto& j : registro.at("nodos")) r.push_back(de_json(j));
    return r;
  } catch (const std::exception& e) {
    throw std::runtime_error("el registro de mandos escondidos " + ruta.string() +
                             " no se puede leer (" + e.what() + "); no se ha tocado nada");
  }
}

void guardar(const fs::path& ruta, const std::vector<Entrada>& entradas) {
  archivos_posix()->reemplazar(ruta, texto_json(a_json(entradas)) + "\n");
}

// The moves of one set of roots.
class Mudanza {
 public:
  explicit Mudanza(const RaicesNodos& raices, const fs::path& carpeta_oculta)
      : _raices(raices), _oculta(carpeta_oculta) {}

  fs::path original(const Entrada& e) const { return _raices.dev / e.nombre; }
  fs::path copia(const Entrada& e) const { return _oculta / e.oculto; }
  fs::path tmp_original(const Entrada& e) const {
    const fs::path o = original(e);
    return o.parent_path() / ("." + o.filename().string() + ".quorrel");
  }

  bool presente(const Entrada& e) const {
    return leer_recortado(_raices.sys / e.sysfs / "dev") == e.dev;
  }

  void esconder(const Entrada& e) const {
    if (::rename(original(e).c_str(), copia(e).c_str()) == 0) return;
    if (errno == ENOENT) return;  // gone meanwhile, or moved already: nothing left to hide
    fallo_sistema("no se pudo esconder " + original(e).string());
  }

  void devolver(const Entrada& e) const {
    borrar(tmp_original(e));
    if (!presente(e) || estado(original(e))) {
      // Gone (its copy is stale), or already back: only the copy is left to remove. A node now at
      // the original name belongs to whatever device the kernel gave that name since.
      borrar(copia(e));
      return;
    }
    if (::rename(copia(e).c_str(), original(e).c_str()) == 0) return;
    if (errno != ENOENT) fallo_sistema("no se pudo devolver " + original(e).string());
    hacer_nodo(e, tmp_original(e), original(e));
  }

 private:
  // Makes the node at `tmp` with the recorded type, number, owner and mode, then renames it to
  // `destino`, so that `destino` never exists half made.
  static void hacer_nodo(const Entrada& e, const fs::path& tmp, const fs::path& destino) {
    borrar(tmp);
    if (::mknod(tmp.c_str(), tipo_de_archivo(e.tipo) | 0600, ::makedev(e.mayor, e.menor)) != 0) {
      fallo_sistema("no se pudo crear " + tmp.string());
    }
    // Owner first: a change of owner may clear mode bits.
    if (::lchown(tmp.c_str(), e.uid, e.gid) != 0 || ::chmod(tmp.c_str(), e.modo) != 0 ||
        ::rename(tmp.c_str(), destino.c_str()) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      fallo_sistema("no se pudo crear " + destino.string(), err);
    }
  }

  const RaicesNodos& _raices;
  fs::path _oculta;
};

char tipo_de(const struct stat& st) {
  return S_ISCHR(st.st_mode) ? 'c' : S_ISBLK(st.st_mode) ? 'b' : 'f';
}

}  // namespace

std::vector<std::string> NodosOcultos::ocultos() const {
  std::vector<std::string> r;
  for (const auto& e : cargar(registro())) {
    if (std::find(r.begin(), r.end(), e.instancia) == r.end()) r.push_back(e.instancia);
  }
  return r;
}

void NodosOcultos::ocultar(const std::string& identidad, bool exigir_presente) const {
  Cerrojo cerrojo(_raices.run / CARPETA, carpeta_oculta());
  const Mudanza mudanza(_raices, carpeta_oculta());
  auto registro_actual = cargar(registro());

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
      auto st = estado(mudanza.original(e));
      if (!st || !(S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode) || S_ISREG(st->st_mode))) continue;
      e.tipo = tipo_de(*st);
      e.mayor = ::major(st->st_rdev);
      e.menor = ::minor(st->st_rdev);
      e.modo = st->st_mode & 07777;
      e.uid = st->st_uid;
      e.gid = st->st_gid;
      registro_actual.push_back(std::move(e));
      cambiado = true;
    }
  }
  // On disk before anything moves.
  if (cambiado) guardar(registro(), registro_actual);
  if (!visto && exigir_presente)
    throw std::runtime_error("no esta conectado el dispositivo " + identidad);
  // Every node of this identity still in /dev moves, those of an earlier, interrupted call too.
  for (const auto& e : registro_actual) {
    if (e.instancia == identidad) mudanza.esconder(e);
  }
}

void NodosOcultos::mostrar(const std::string& identidad) const {
  Cerrojo cerrojo(_raices.run / CARPETA, carpeta_oculta());
  const Mudanza mudanza(_raices, carpeta_oculta());
  auto registro_actual = cargar(registro());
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
      if (cambiado) guardar(registro(), quedan);
      throw;
    }
  }
  if (cambiado) guardar(registro(), quedan);
}

std::optional<fs::path> NodosOcultos::ruta_oculta(const fs::path& nodo) const {
  const fs::path relativa =
      nodo.lexically_normal().lexically_relative(_raices.dev.lexically_normal());
  if (relativa.empty() || *relativa.begin() == ".." || estado(nodo)) return std::nullopt;
  try {
    for (const auto& e : cargar(registro())) {
      if (e.nombre != relativa.generic_string()) continue;
      fs::path copia = carpeta_oculta() / e.oculto;
      if (estado(copia)) return copia;
    }
  } catch (const std::exception&) {
    // An unreadable record hides nothing this process could find.
  }
  return std::nullopt;
}

bool NodosOcultos::puede_mover() const {
  if (::geteuid() == 0) return true;
  const std::string estado_proceso = leer_archivo(*archivos_posix(), "/proc/self/status").value_or("");
  auto pos = estado_proceso.find("CapEff:");
  if (pos == std::string::npos) return false;
  const unsigned long long caps = std::strtoull(estado_proceso.c_str() + pos + 7, nullptr, 16);
  for (int cap : {CAP_CHOWN_, CAP_DAC_OVERRIDE_, CAP_FOWNER_, CAP_MKNOD_}) {
    if (!(caps & (1ULL << cap))) return false;
  }
  return true;
}

}  // namespace quorrel::plataforma
