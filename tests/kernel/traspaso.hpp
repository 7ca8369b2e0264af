#pragma once
// Files brought out of the kernel test's guest on its serial console, for the host to check: the
// console is the one channel both kernels give the guest without a driver of their own, and the
// host reads it already. Each file goes as lines of base64 between a header with its size and
// CRC-32 and an end line:
//   QK ARCHIVO <case> <name> <bytes> <crc32, 8 hex digits>
//   QK B64 <case> <name> <up to 76 base64 characters>
//   QK ARCHIVO-FIN <case> <name>
// A file whose size or checksum do not match on arrival (a line lost or mangled) is refused.
// Names are paths relative to the case's folder, without spaces.
//
// The game side's frames travel as text, one a line: "<steady-clock seconds> a<code>=<value>...
// k<code>...".

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/json.hpp"
#include "mando/pad_state.hpp"
#include "nodos.hpp"

namespace quorrel::kernel {

// The guest: prints `contenido` as file `nombre` of `caso`, flushed.
void sacar_archivo(const std::string& caso, const std::string& nombre, std::string_view contenido);

// The host: the files of `caso` found whole in `consola` (its lines), by name; what arrived
// broken or unfinished is named in `errores`.
std::map<std::string, std::string> archivos_de_consola(const std::vector<std::string>& consola,
                                                       const std::string& caso,
                                                       std::vector<std::string>& errores);

// The sticks, triggers and buttons of one of quorrel-sim's state lines (it has "lx").
PadState estado_de_salida(const Json& linea);

std::string linea_de_cuadro(const Cuadro& c);
// Nothing for a line that is not a frame.
std::optional<Cuadro> cuadro_de_linea(std::string_view linea);

// The name the game side's frames go by, beside the recording's files ("grabacion/...").
inline constexpr const char* ARCHIVO_JUEGO = "juego.txt";

// The guest: brings out every file of the recording folder `carpeta` as "grabacion/<its path>",
// then `juego`, the frames the game side read (each change once), as ARCHIVO_JUEGO. What went
// wrong, or empty.
std::string sacar_grabacion(const std::string& caso, const std::filesystem::path& carpeta,
                            const std::vector<Cuadro>& juego);

}  // namespace quorrel::kernel
