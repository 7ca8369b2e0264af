#pragma once
// Lines of text read from a stream that may be gzip-compressed (a recorded session) or plain (a
// script, a pipe), and the writing of the parts of a line that every line form shares.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "mando/pad_state.hpp"

namespace quorrel::sesiones {

// Reads one line at a time. A stream that begins with gzip's magic bytes is inflated as it is
// read (members one after another); any other is read as it is. A compressed stream that ends
// before its end (a recording cut off) gives its lines up to the last whole one, then a warning
// naming `nombre` and the line where it stops.
class LectorLineas {
 public:
  LectorLineas(std::istream& entrada, std::string nombre);
  ~LectorLineas();
  LectorLineas(const LectorLineas&) = delete;
  LectorLineas& operator=(const LectorLineas&) = delete;

  // The next line, without its newline; false at the end.
  bool siguiente(std::string& linea);
  // Whether more input is already waiting (a caller that answers each line flushes when not).
  bool pendiente() const;
  // The stream was compressed and was cut off before its end.
  bool cortada() const { return _cortada; }
  bool comprimida() const { return _z != nullptr; }

 private:
  bool _rellenar();

  struct Inflado;
  std::istream& _entrada;
  std::string _nombre;
  std::unique_ptr<Inflado> _z;  // only for a compressed stream
  std::string _datos;           // inflated and not yet handed out
  std::size_t _pos = 0;
  long _lineas = 0;
  bool _fin = false;
  bool _cortada = false;
};

// The shortest text that reads back as `x`. A negative zero is written "-0.0", so that it reads
// back as itself (JSON's "-0" is the integer 0).
void anadir_real_exacto(std::string& out, double x);
// A JSON string: printable ASCII as it is, anything else as the JSON library writes it.
void anadir_texto(std::string& out, std::string_view s);
// Bytes as lower-case hexadecimal pairs.
void anadir_hex(std::string& out, const std::uint8_t* datos, std::size_t n);
// The parts of a state that not every controller or report has, each written only when present:
//   "movimiento": {"giro": [x, y, z], "acel": [x, y, z], "marca_us": n}   (degrees a second, g)
//   "tactil": [{"activo": bool, "id": n, "x": .., "y": ..}, ...]          (both slots)
//   "bateria": {"nivel": n, "cargando": bool}                              (percent, -1 unknown)
enum Extra : unsigned { MOVIMIENTO = 1u, TACTIL = 2u, BATERIA = 4u };
// Which of them `s` holds: motion marked present, a touch slot not at rest, a known battery.
unsigned extras_presentes(const PadState& s);
// Appends ',"movimiento":{..}' and the others named in `cuales`, in that order.
void anadir_extras(std::string& out, const PadState& s, unsigned cuales);
// The opening every state line shares, a recorded one and the replay's answer alike:
// {"t":..,"lx":..,"ly":..,"rx":..,"ry":..,"l2":..,"r2":..,"buttons":[..]   (left open).
// A recording keeps a negative zero and writes the buttons in bit order; the replay's output
// writes a negative zero as 0 and the buttons sorted by name, as `Botones::nombres` gives them.
enum class FormaEstado { GRABADA, SALIDA };
void anadir_comienzo_estado(std::string& out, double t, const PadState& s, FormaEstado forma);
// A state line that reads back as exactly `s` (its report counter aside): the opening above in
// its recorded form, the extras it holds, and the closing brace.
void anadir_linea_estado(std::string& out, double t, const PadState& s);

}  // namespace quorrel::sesiones
