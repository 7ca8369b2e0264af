#pragma once
// The command line of every program: one table of flags per program, from which both the parsing
// and the --help text come, so that a flag is added as one row. --help and --version are answered
// here for every program.

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace quorrel::app {

struct Opcion {
  std::string_view nombre;  // "--datos"
  std::string_view valor;   // the value's placeholder ("DIR"); empty for a flag without value
  std::string_view ayuda;   // one sentence for --help
  // Takes the value (empty for a flag without one). Returns the error text, empty when accepted.
  std::function<std::string(std::string_view valor)> tomar;
};

struct Programa {
  std::string_view nombre;   // "quorrel"
  std::string_view resumen;  // what it does, one or two sentences
  // Where it keeps its data, as --help shows it; computed when asked, since the folder depends on
  // the flags already read and on where the program is installed.
  std::function<std::string()> datos;
  std::string_view notas = {};  // extra lines for --help (examples, requirements); may be empty
  // The arguments that are not flags, as the synopsis shows them after the flags
  // ("CAPTURA [PLANTILLA.png...]"); empty when the program takes none.
  std::string_view argumentos = {};
};

// Takes one argument that is not a flag. Returns the error text, empty when accepted.
using TomarSuelto = std::function<std::string(std::string_view argumento)>;

enum class Resultado {
  seguir,       // flags taken; the program goes on
  terminar,     // --help or --version answered: exit with status 0
  uso_erroneo,  // the error was printed: exit with status 2
};

// Reads argv[1..] against `opciones`. --help and -h print the help on `salida`, --version prints
// "{nombre} {version}"; an unknown flag, a missing value or a value a row refuses prints a line
// naming the flag, then the synopsis and a pointer to --help, on `errores`. "--flag=valor" is the same as
// "--flag valor". An argument that is not a flag goes to `suelto`, in order; without one it is
// refused.
Resultado leer_opciones(const Programa& programa, std::span<const Opcion> opciones, int argc,
                        const char* const* argv, std::ostream& salida, std::ostream& errores,
                        const TomarSuelto& suelto = {});

// Prints a usage error found after the flags were read, as leer_opciones prints its own, and
// returns Resultado::uso_erroneo.
Resultado error_de_uso(const Programa& programa, std::span<const Opcion> opciones,
                       std::string_view texto, std::ostream& errores);

// The synopsis: "uso: {nombre} [--flag VALOR] ...", every row in order.
std::string texto_uso(const Programa& programa, std::span<const Opcion> opciones);

// The help text that --help prints.
std::string texto_ayuda(const Programa& programa, std::span<const Opcion> opciones);

// The version every program reports.
std::string_view version_programa();

}  // namespace quorrel::app
