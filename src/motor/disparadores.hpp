#pragma once
// Button triggers: the trigger map of the settings (key of button names joined by "+" -> macro or
// app action, short or long form), its parsed form, and the covering and withholding rules the
// engine applies on every tick.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ajustes/engine_config.hpp"
#include "mando/pad_state.hpp"

namespace quorrel {
namespace disparadores {

inline constexpr std::string_view SEPARADOR = "+";
inline constexpr std::size_t MAX_BOTONES = 3;

// Canonical order of button names in a key; also the order the panel lists them in.
inline constexpr std::array<std::string_view, 21> ORDEN = {
    "L2",       "L1",        "R2",        "R1",         "L3",     "R3",      "CROSS",
    "CIRCLE",   "SQUARE",    "TRIANGLE",  "DPAD_UP",    "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT",
    "CREATE",   "OPTIONS",   "TOUCHPAD",  "PS",         "MUTE",   "FN_LEFT", "FN_RIGHT",
};

// The buttons that can be assigned.
inline const std::set<std::string, std::less<>> CONOCIDOS{ORDEN.begin(), ORDEN.end()};

struct AccionApp {
  std::string_view nombre;
  std::string_view titulo;
  std::string_view descripcion;
};

inline constexpr std::array<AccionApp, 6> ACCIONES_APP = {{
    {"@apagar", "Apagar la cadena",
     "Para el motor y devuelve el mando al juego, como el interruptor de la cara. Para volver a "
     "encender hace falta la cara (con la cadena apagada el mando no se lee)."},
    {"@arma_siguiente", "Arma siguiente",
     "Pasa al siguiente perfil de arma (retroceso y ajustes de esa arma)."},
    {"@arma_anterior", "Arma anterior", "Vuelve al perfil de arma anterior."},
    {"@calibrar", "Calibrar retroceso",
     "Graba la siguiente rafaga como curva del arma activa (apunta a una pared)."},
    {"@visor", "Visor del recuadro", "Enciende o apaga el recuadro de la IA sobre el juego."},
    {"@perfil_siguiente", "Perfil siguiente", "Carga el siguiente perfil del mando."},
}};

// The entry of ACCIONES_APP with that name, or null.
const AccionApp* accion_app(std::string_view nombre);

// One parsed binding. Immutable. Besides the names it carries the buttons as a mask and whether
// any name is not a controller button (then the binding can never be fully held), so that the
// per-tick rules never allocate.
class Disparador {
 public:
  Disparador(std::string clave, std::vector<std::string> botones, std::string macro, bool pasa);

  const std::string& clave() const { return _clave; }
  // The distinct button names, in canonical order.
  const std::vector<std::string>& botones() const { return _botones; }
  const std::string& macro() const { return _macro; }
  bool pasa() const { return _pasa; }
  Botones mascara() const { return _mascara; }
  bool tiene_desconocidos() const { return _desconocidos; }
  // Every button of the binding is pressed.
  bool completo(Botones pulsados) const { return !_desconocidos && pulsados.incluye(_mascara); }

  bool operator==(const Disparador&) const = default;

 private:
  std::string _clave;
  std::vector<std::string> _botones;
  std::string _macro;
  bool _pasa;
  Botones _mascara;
  bool _desconocidos;
};

using ListaDisparadores = std::vector<Disparador>;

// Names sorted by their place in ORDEN; other names after all of those, in code point order.
std::vector<std::string> ordenar(std::vector<std::string> botones);
// The canonical key: distinct non-empty names, ordered, joined by "+".
std::string clave(const std::vector<std::string>& botones);
// The distinct non-empty pieces of a key split at "+", in canonical order.
std::vector<std::string> separar(std::string_view clave_);
// True for more than one distinct non-empty name.
bool pasa_por_defecto(const std::vector<std::string>& botones);
// The target of a value in either form; the empty text when there is none.
std::string macro_de(const Json& valor);
// The value to store: the short form when `pasa` is absent or the default for these buttons,
// otherwise {"macro": ..., "pasa": ...}.
Json valor(std::string_view macro, const std::vector<std::string>& botones,
           std::optional<bool> pasa = std::nullopt);
// The parsed bindings: combinations first (most buttons first), then by key; ties in map order.
// Entries without buttons or without a target are skipped; a value that is not an object gives
// an empty list.
ListaDisparadores normalizar(const Json& triggers);

// Keys of the effective bindings for the pressed buttons: fully held and not covered by a fully
// held binding with a strict superset of buttons.
std::set<std::string> efectivos(const ListaDisparadores& lista, Botones pulsados);
// Whether binding `i` of `lista` is effective; allocates nothing.
bool es_efectivo(const ListaDisparadores& lista, std::size_t i, Botones pulsados);
// Fills `efectivo` with one flag per binding of `lista`. Allocates only when `efectivo` has less
// capacity than the list's size.
void efectivos(const ListaDisparadores& lista, Botones pulsados, std::vector<bool>& efectivo);
// Buttons withheld from the game: those of every fully held binding without pass-through.
Botones tragados(const ListaDisparadores& lista, Botones pulsados);

// The parsed list indexed by button mask, so that finding the bindings held costs what the held
// buttons allow (at most one look-up per subset of them, or one glance at each distinct mask when
// fewer) and not what the list holds. Answers exactly as `es_efectivo` and `tragados` do. Built
// once per list; a query allocates only while its scratch grows to the most bindings held.
class IndiceDisparadores {
 public:
  IndiceDisparadores() = default;
  explicit IndiceDisparadores(const ListaDisparadores& lista);

  // Looks up the held buttons; `efectivos()` and `tragados()` then answer for them.
  void consultar(Botones pulsados);
  // Positions in the list of the effective bindings, ascending.
  const std::vector<std::size_t>& efectivos() const { return _efectivos; }
  Botones tragados() const { return _tragados; }

 private:
  // The bindings of one button mask; those with names the controller never reports are left
  // out, since they are never fully held.
  struct Grupo {
    std::uint32_t mascara = 0;
    bool traga = false;  // one of them withholds its buttons
    std::vector<std::size_t> posiciones;
  };
  std::vector<Grupo> _grupos;         // by mask, ascending
  std::vector<std::size_t> _completos;  // scratch: groups fully held
  std::vector<std::size_t> _efectivos;
  Botones _tragados;
};

// The first parsed binding whose target is `macro`.
std::optional<Disparador> de_macro(const Json& triggers, std::string_view macro);
// A new map with `macro` bound to `botones` (an empty list just unbinds it); the argument is not
// changed. A key already bound to another macro keeps its place and takes the new value.
Json asignar(const Json& triggers, std::string_view macro, const std::vector<std::string>& botones,
             std::optional<bool> pasa = std::nullopt);
// A new map without any binding whose target is `macro`.
Json quitar(const Json& triggers, std::string_view macro);
// Distinct names that are not in CONOCIDOS, sorted.
std::vector<std::string> desconocidos(const std::vector<std::string>& botones);
// A text beginning with "@".
bool es_accion_app(std::string_view nombre);

}  // namespace disparadores

using disparadores::Disparador;

}  // namespace quorrel
