#pragma once
// Macro definitions: the table loaded from profiles/macros.json, the built-in fallback, and the
// playback of one run as a pure function of time.
//
// A definition is kept twice: as the ordered JSON it came from (so every key, known or not,
// survives a save in its place) and as a parsed form for playback, built once when the definition
// is loaded or edited. Runs share the parsed form; editing a definition builds a new one, so runs
// already started keep playing what they were started with.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ajustes/engine_config.hpp"
#include "mando/pad_state.hpp"

namespace quorrel::plataforma {
class Archivos;  // the store's file seam (almacen/)
}  // namespace quorrel::plataforma

namespace quorrel {

// ---- Actions ------------------------------------------------------------------------------

// An action name as a small code: a button's index (0..20), NUM_BOTONES + i for the stick action
// ACCIONES_STICK[i], or ACCION_DESCONOCIDA for a name that reaches nothing.
inline constexpr std::uint8_t ACCION_DESCONOCIDA = 0xFF;
std::uint8_t codigo_accion(std::string_view nombre);

// A set of macro actions held without allocation: the buttons, and one bit per stick action.
// Names that are neither a button nor a stick action have no effect and are not held.
struct AccionesMacro {
  Botones botones;
  std::uint8_t sticks = 0;  // bit i: ACCIONES_STICK[i]

  constexpr bool vacio() const { return botones.vacio() && sticks == 0; }
  constexpr void poner(std::uint8_t codigo) {
    if (codigo < NUM_BOTONES) {
      botones.poner(static_cast<Boton>(codigo));
    } else if (codigo != ACCION_DESCONOCIDA && codigo < NUM_BOTONES + ACCIONES_STICK.size()) {
      sticks = static_cast<std::uint8_t>(sticks | (1u << (codigo - NUM_BOTONES)));
    }
  }
  constexpr AccionesMacro operator|(AccionesMacro o) const {
    return {botones | o.botones, static_cast<std::uint8_t>(sticks | o.sticks)};
  }
  constexpr AccionesMacro sin(AccionesMacro o) const {
    return {botones.sin(o.botones), static_cast<std::uint8_t>(sticks & ~o.sticks)};
  }
  constexpr bool operator==(const AccionesMacro&) const = default;

  bool contiene(std::string_view nombre) const;
  // Adds each held stick push to (lx, ly), clamping both to [-1, 1] after every push.
  void empujar_stick(double& lx, double& ly) const;
  // The names held, sorted (code point order).
  std::vector<std::string> nombres() const;
};

// ---- Definitions --------------------------------------------------------------------------

struct Paso {
  std::string accion;
  double hold_ms = 0.0;
  double gap_ms = 0.0;
};

struct Cuadro {
  std::vector<std::string> press;
  std::vector<std::string> release;
  double wait_ms = 0.0;
};

enum class FormaMacro { ninguna, pasos, cuadros };

// A press window of a steps macro, time scale applied: start included, end excluded.
struct VentanaMacro {
  double inicio_ms;
  double fin_ms;
  std::uint8_t accion;
};

// A frame start of a frames macro, time scale applied.
struct MarcaMacro {
  double inicio_ms;
  AccionesMacro soltar;
  AccionesMacro pulsar;
};

class DefinicionMacro {
 public:
  DefinicionMacro() : DefinicionMacro(Json::object()) {}
  // Parses `definicion` (expected to be an object; anything else reads as an empty one). Parts
  // of an unexpected shape are left out of playback and described in `problemas`; the JSON is
  // kept unchanged either way.
  explicit DefinicionMacro(Json definicion, std::vector<std::string>* problemas = nullptr);

  const Json& json() const { return _json; }

  bool rapid_fire() const { return _rapid_fire; }
  bool loop() const { return _loop; }
  bool exclusive() const { return _exclusive; }
  bool auto_on_r2() const { return _auto_on_r2; }
  bool auto_mode() const { return _auto_mode; }
  double auto_cooldown_ms() const { return _auto_cooldown_ms; }
  double buff_suspend_ms() const { return _buff_suspend_ms; }
  double escala() const { return _escala; }  // 1.0 when absent or 0
  std::string icono() const;                 // "•" when absent
  std::string desc() const;                  // empty when absent

  FormaMacro forma() const { return _forma; }
  const std::vector<Paso>& pasos() const { return _pasos; }
  const std::vector<Cuadro>& cuadros() const { return _cuadros; }

  // Playback form, time scale applied.
  const std::vector<VentanaMacro>& ventanas() const { return _ventanas; }
  const std::vector<MarcaMacro>& marcas() const { return _marcas; }
  double duracion() const { return _duracion; }  // one pass, scale included

  // One pass without the scale; 0.0 for a rapid-fire switch or a definition without a sequence.
  double duracion_ms() const;

 private:
  Json _json;
  bool _rapid_fire = false;
  bool _loop = false;
  bool _exclusive = false;
  bool _auto_on_r2 = false;
  bool _auto_mode = false;
  double _auto_cooldown_ms = 0.0;
  double _buff_suspend_ms = 0.0;
  double _escala = 1.0;
  FormaMacro _forma = FormaMacro::ninguna;
  std::vector<Paso> _pasos;
  std::vector<Cuadro> _cuadros;
  std::vector<VentanaMacro> _ventanas;
  std::vector<MarcaMacro> _marcas;
  double _duracion = 0.0;
  double _duracion_sin_escala = 0.0;
};

using MacroCompartida = std::shared_ptr<const DefinicionMacro>;

// The macro table: name (exact, case-sensitive) to definition, in file order.
class TablaMacros {
 public:
  struct Entrada {
    std::string nombre;
    MacroCompartida definicion;
  };

  TablaMacros() = default;
  // From a JSON object of definitions. A definition that is not an object is left out and
  // described in `problemas` ("macro 'X' ignorada: ..."), as are the parts of a definition of an
  // unexpected shape. A value that is not an object gives an empty table and one problem.
  static TablaMacros desde_json(const Json& objeto, std::vector<std::string>* problemas = nullptr);
  // The table in its file form, definitions exactly as held.
  Json a_json() const;

  const DefinicionMacro* buscar(std::string_view nombre) const;
  MacroCompartida compartida(std::string_view nombre) const;
  bool contiene(std::string_view nombre) const { return buscar(nombre) != nullptr; }

  // Sets a definition: an existing name keeps its place, a new one goes last.
  void poner(std::string nombre, Json definicion);
  // Sets one key of a definition (an existing key keeps its place, a new one goes last) and
  // parses it again. False when there is no macro of that name.
  bool fijar_clave(std::string_view nombre, std::string_view clave, Json valor);
  bool quitar(std::string_view nombre);

  std::vector<std::string> nombres() const;
  std::size_t size() const { return _entradas.size(); }
  bool empty() const { return _entradas.empty(); }
  std::vector<Entrada>::const_iterator begin() const { return _entradas.begin(); }
  std::vector<Entrada>::const_iterator end() const { return _entradas.end(); }

 private:
  std::vector<Entrada> _entradas;
};

namespace macros {

// The built-in table: the single "Auto-Ping" macro.
TablaMacros tabla_integrada();

// Loads profiles/macros.json beside the executable, copying the factory file there first when
// the user has none. Never fails: a missing, unreadable or malformed file gives a warning line
// where due and the factory or built-in table.
TablaMacros cargar(plataforma::Archivos& archivos);
// The same with explicit paths: the user file and the factory copy (absent = none).
TablaMacros cargar(plataforma::Archivos& archivos, const std::filesystem::path& usuario,
                   const std::optional<std::filesystem::path>& fabrica);

// Replaces profiles/macros.json (or `destino`) with the whole table through the store (atomically,
// setting aside first a file that would lose something). Errors of the file system reach the
// caller as std::system_error.
void guardar(plataforma::Archivos& archivos, const TablaMacros& definiciones);
void guardar(plataforma::Archivos& archivos, const TablaMacros& definiciones,
            const std::filesystem::path& destino);

// One pass of a definition in milliseconds, without its scale: the sum of hold plus gap over the
// steps, or of the waits over the frames; 0.0 for a rapid-fire switch or without a sequence.
double duracion_ms(const Json& macro);

}  // namespace macros

// ---- Playback -----------------------------------------------------------------------------

// One run of one macro. What it presses is a pure function of the time asked about; after
// construction only the release of its trigger changes it. Evaluation allocates nothing.
class MacroEnCurso {
 public:
  // `definicion` null plays as a definition without a sequence.
  MacroEnCurso(std::string nombre, MacroCompartida definicion, double inicio);
  MacroEnCurso(std::string nombre, const Json& definicion, double inicio);

  const std::string& nombre() const { return _nombre; }
  const DefinicionMacro& definicion() const { return *_definicion; }
  const MacroCompartida& compartida() const { return _definicion; }
  double inicio() const { return _inicio; }
  bool bucle() const { return _bucle; }
  bool exclusivo() const { return _exclusivo; }
  double suspender_buff_ms() const { return _suspender_buff_ms; }
  bool soltado() const { return _soltado; }
  double duracion() const { return _definicion->duracion(); }

  // All times are seconds on the engine's clock.
  double transcurrido_ms(double ahora) const { return (ahora - _inicio) * 1000.0; }
  AccionesMacro acciones(double ahora) const;
  bool terminado(double ahora) const;
  // The first call records the release; later calls change nothing.
  void soltar(double ahora);

 private:
  std::string _nombre;
  MacroCompartida _definicion;
  double _inicio;
  bool _bucle;
  bool _exclusivo;
  double _suspender_buff_ms;
  bool _soltado = false;
  double _soltado_en_ms = 0.0;
};

}  // namespace quorrel
