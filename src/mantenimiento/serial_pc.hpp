#pragma once
// The executable's file name carries a short serial of the PC, so the process list tells
// installations apart. Cosmetic: nothing here ever fails or stops the program from opening.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma/archivos.hpp"
#include "plataforma/sistema.hpp"

namespace quorrel {

inline constexpr std::size_t LARGO_SERIAL = 8;  // upper-case hexadecimal digits

// The first 8 hexadecimal digits, upper case, of SHA-256(salt + machine identifier); empty text
// if it cannot be computed.
std::string serial_pc(plataforma::Sistema& sistema);

// The full path the executable at `ruta_exe` should have: an existing serial suffix of the root
// ("-" and 8 characters 0-9/A-F, upper case only) is replaced, otherwise the serial is appended
// before the extension. `sn` defaults to serial_pc(); an empty serial gives the path unchanged.
std::filesystem::path nombre_con_serial(plataforma::Sistema& sistema, const std::filesystem::path& ruta_exe,
                                        std::optional<std::string_view> sn = std::nullopt);

// Gives the running executable its serial name. Only the shipped build does it, and only for the
// application's own executable (development builds, tools and tests return absent at once). Returns the new path if the name changed, else absent.
std::optional<std::filesystem::path> renombrar_exe_con_serial(plataforma::Sistema& sistema,
                                                              plataforma::Archivos& archivos);

// The same for the file at `ruta_exe`: `distribuido` tells whether it is the shipped executable.
// An existing file at the target is replaced. A refusal of the file system prints
// "[serial_pc] no se pudo renombrar el ejecutable: {error}" and gives absent.
std::optional<std::filesystem::path> renombrar_exe_con_serial(
    plataforma::Sistema& sistema, plataforma::Archivos& archivos, const std::filesystem::path& ruta_exe, bool distribuido,
    std::optional<std::string_view> sn = std::nullopt);

// The entry point's first step: renames the executable and prints
// "[serial] el ejecutable pasa a llamarse {nombre}" when it did. Returns true when the command
// line asks for "--solo-renombrar", in which case the program exits at once with status 0.
bool arranque_serial(plataforma::Sistema& sistema, plataforma::Archivos& archivos, int argc, char** argv);

namespace serial_interno {
// The machine identifier: the system's machine id as stored; else the first network adapter's
// 48-bit hardware address in decimal; else a random 48-bit number with the multicast bit set,
// the same for the whole process. Never fails.
std::string _machine_id(plataforma::Sistema& sistema);
// Whether two paths name the same file the Windows way: letter case folded and forward slashes
// read as backslashes.
bool misma_ruta(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether the file is the application's own executable: its name, without the extension and a
// serial suffix, is the application's (letter case folded). Nothing else renames itself.
bool es_ejecutable_de_la_aplicacion(const std::filesystem::path& ruta);
}  // namespace serial_interno

}  // namespace quorrel
