#include "sesiones/lineas.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "comun/diagnostico.hpp"
#include "comun/json.hpp"
#include "comun/texto.hpp"

namespace quorrel::sesiones {

struct LectorLineas::Inflado {
  z_stream z{};
  char entrada[1 << 16];
  bool fin_miembro = false;
  Inflado() {
    // 15 + 16: gzip only, as written by the recorder and by gzip itself.
    if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::runtime_error("zlib no se pudo iniciar");
  }
  ~Inflado() { inflateEnd(&z); }
};

LectorLineas::LectorLineas(std::istream& entrada, std::string nombre)
    : _entrada(entrada), _nombre(std::move(nombre)) {
  const int a = _entrada.peek();
  if (a == 0x1f) {
    _entrada.get();
    const int b = _entrada.peek();
    _entrada.unget();
    if (b == 0x8b) _z = std::make_unique<Inflado>();
  }
}

LectorLineas::~LectorLineas() = default;

bool LectorLineas::pendiente() const {
  if (_pos < _datos.size()) return true;
  return _entrada.rdbuf()->in_avail() > 0;
}

bool LectorLineas::_rellenar() {
  if (_fin) return false;
  Inflado& f = *_z;
  char salida[1 << 16];
  for (;;) {
    if (f.z.avail_in == 0) {
      _entrada.read(f.entrada, sizeof f.entrada);
      const auto n = _entrada.gcount();
      if (n <= 0) {
        // The input ended: cut off unless it ended right after a member.
        _fin = true;
        if (!f.fin_miembro) _cortada = true;
        return false;
      }
      f.z.next_in = reinterpret_cast<Bytef*>(f.entrada);
      f.z.avail_in = static_cast<uInt>(n);
    }
    if (f.fin_miembro) {
      // Another member follows (files joined with cat).
      inflateReset(&f.z);
      f.fin_miembro = false;
    }
    f.z.next_out = reinterpret_cast<Bytef*>(salida);
    f.z.avail_out = sizeof salida;
    const int r = inflate(&f.z, Z_NO_FLUSH);
    const std::size_t hechos = sizeof salida - f.z.avail_out;
    if (r == Z_STREAM_END) f.fin_miembro = true;
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
      // Damaged data: what came before it is kept, as for a cut.
      _datos.append(salida, hechos);
      _fin = true;
      _cortada = true;
      return hechos > 0;
    }
    if (hechos > 0) {
      _datos.append(salida, hechos);
      return true;
    }
  }
}

bool LectorLineas::siguiente(std::string& linea) {
  if (!_z) {
    if (!std::getline(_entrada, linea)) return false;
    ++_lineas;
    return true;
  }
  for (;;) {
    const auto nl = _datos.find('\n', _pos);
    if (nl != std::string::npos) {
      linea.assign(_datos, _pos, nl - _pos);
      _pos = nl + 1;
      ++_lineas;
      return true;
    }
    // Keep only the unfinished line before reading more.
    _datos.erase(0, _pos);
    _pos = 0;
    if (!_rellenar()) break;
  }
  if (_cortada) {
    aviso(texto_visible(_nombre) + ": la grabación se corta antes de su final; se lee hasta la línea " +
          std::to_string(_lineas) + ", la última entera" +
          (_datos.empty() ? std::string() : " (se deja fuera un trozo de linea)"));
    _datos.clear();
    return false;
  }
  // A whole stream whose last line has no newline: that line counts, as in a plain file.
  if (_datos.empty()) return false;
  linea = std::move(_datos);
  _datos.clear();
  ++_lineas;
  return true;
}

namespace {

// Shortest round-trip text; a negative zero as "-0.0" when `exacto`, as 0 otherwise.
template <class Real>
void anadir_corto(std::string& out, Real x, bool exacto) {
  if (x == Real{0} && std::signbit(x)) {
    if (exacto) {
      out += "-0.0";
      return;
    }
    x = Real{0};
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, r.ptr);
}

}  // namespace

void anadir_real_exacto(std::string& out, double x) { anadir_corto(out, x, true); }

void anadir_texto(std::string& out, std::string_view s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
      out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
  }
  out += '"';
  out.append(s);
  out += '"';
}

void anadir_hex(std::string& out, const std::uint8_t* datos, std::size_t n) {
  static constexpr char DIGITOS[] = "0123456789abcdef";
  // Grown once and written in place: this runs in the chain's pass for every recorded report.
  const std::size_t inicio = out.size();
  out.resize(inicio + 2 * n);
  char* p = out.data() + inicio;
  for (std::size_t i = 0; i < n; ++i) {
    *p++ = DIGITOS[datos[i] >> 4];
    *p++ = DIGITOS[datos[i] & 0xf];
  }
}

unsigned extras_presentes(const PadState& s) {
  unsigned r = 0;
  if (s.movimiento.presente) r |= MOVIMIENTO;
  for (const ContactoTactil& c : s.tactil) {
    if (!(c == ContactoTactil{})) r |= TACTIL;
  }
  if (!(s.bateria == Bateria{})) r |= BATERIA;
  return r;
}

void anadir_extras(std::string& out, const PadState& s, unsigned cuales) {
  if (cuales & MOVIMIENTO) {
    const Movimiento& m = s.movimiento;
    out += ",\"movimiento\":{\"giro\":[";
    anadir_corto(out, m.giro_x, true);
    out += ',';
    anadir_corto(out, m.giro_y, true);
    out += ',';
    anadir_corto(out, m.giro_z, true);
    out += "],\"acel\":[";
    anadir_corto(out, m.acel_x, true);
    out += ',';
    anadir_corto(out, m.acel_y, true);
    out += ',';
    anadir_corto(out, m.acel_z, true);
    out += "],\"marca_us\":" + std::to_string(m.marca_us) + "}";
  }
  if (cuales & TACTIL) {
    out += ",\"tactil\":[";
    for (std::size_t i = 0; i < s.tactil.size(); ++i) {
      const ContactoTactil& c = s.tactil[i];
      if (i) out += ',';
      out += c.activo ? "{\"activo\":true" : "{\"activo\":false";
      out += ",\"id\":" + std::to_string(c.id) + ",\"x\":";
      anadir_corto(out, c.x, true);
      out += ",\"y\":";
      anadir_corto(out, c.y, true);
      out += '}';
    }
    out += ']';
  }
  if (cuales & BATERIA) {
    out += ",\"bateria\":{\"nivel\":" + std::to_string(s.bateria.nivel) +
           (s.bateria.cargando ? ",\"cargando\":true}" : ",\"cargando\":false}");
  }
}

namespace {

// The buttons' bits in the order of their names (code point order), as `Botones::nombres` sorts.
const std::array<std::size_t, NUM_BOTONES>& botones_por_nombre() {
  static const std::array<std::size_t, NUM_BOTONES> orden = [] {
    std::array<std::size_t, NUM_BOTONES> o{};
    for (std::size_t i = 0; i < NUM_BOTONES; ++i) o[i] = i;
    std::sort(o.begin(), o.end(),
              [](std::size_t a, std::size_t b) { return NOMBRES_BOTONES[a] < NOMBRES_BOTONES[b]; });
    return o;
  }();
  return orden;
}

const std::array<std::size_t, NUM_BOTONES>& botones_por_bit() {
  static const std::array<std::size_t, NUM_BOTONES> orden = [] {
    std::array<std::size_t, NUM_BOTONES> o{};
    for (std::size_t i = 0; i < NUM_BOTONES; ++i) o[i] = i;
    return o;
  }();
  return orden;
}

}  // namespace

void anadir_comienzo_estado(std::string& out, double t, const PadState& s, FormaEstado forma) {
  const bool exacto = forma == FormaEstado::GRABADA;
  out += "{\"t\":";
  anadir_corto(out, t, exacto);
  const std::pair<const char*, double> ejes[] = {{",\"lx\":", s.lx}, {",\"ly\":", s.ly},
                                                 {",\"rx\":", s.rx}, {",\"ry\":", s.ry},
                                                 {",\"l2\":", s.l2}, {",\"r2\":", s.r2}};
  for (const auto& [clave, v] : ejes) {
    out += clave;
    anadir_corto(out, v, exacto);
  }
  out += ",\"buttons\":[";
  bool primero = true;
  for (const std::size_t i : exacto ? botones_por_bit() : botones_por_nombre()) {
    if (!s.buttons.contiene(static_cast<Boton>(i))) continue;
    if (!primero) out += ',';
    primero = false;
    out += '"';
    out.append(NOMBRES_BOTONES[i]);
    out += '"';
  }
  out += ']';
}

void anadir_linea_estado(std::string& out, double t, const PadState& s) {
  anadir_comienzo_estado(out, t, s, FormaEstado::GRABADA);
  anadir_extras(out, s, extras_presentes(s));
  out += '}';
}

}  // namespace quorrel::sesiones
