#pragma once
// The one record of every user setting of the input engine, and the engine's shared constants.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/json.hpp"

namespace quorrel {

using Color = std::array<int, 3>;           // red, green, blue, each 0..255
using CurvaOpcional = std::vector<std::optional<double>>;  // null = slice never learned

inline constexpr double BUFF_INTENSIDAD_BASE = 0.086977752006592;
inline constexpr double BUFF_TICKS_POR_SEGUNDO = 250.0;
inline constexpr double UMBRAL_DISPARO = 0.5;
inline constexpr double UMBRAL_APUNTADO = 0.5;
inline constexpr double UMBRAL_RETROCESO = 0.15;

struct AccionStick {
  std::string_view nombre;
  double dx;
  double dy;  // positive up
};
inline constexpr std::array<AccionStick, 4> ACCIONES_STICK = {{
    {"LEFT_STICK_UP", 0.0, 1.0},
    {"LEFT_STICK_DOWN", 0.0, -1.0},
    {"LEFT_STICK_LEFT", -1.0, 0.0},
    {"LEFT_STICK_RIGHT", 1.0, 0.0},
}};

// A default-built record is the factory setting. Fields in declared order: that order is the
// order of the settings file, of each named profile and of the panel's `config` object.
struct EngineConfig {
  // Manual recoil
  bool recoil_enabled = false;
  double recoil_vertical = 0.0;
  double recoil_horizontal = 0.0;
  double recoil_retardo_ms = 0.0;
  double recoil_subida_ms = 0.0;
  bool recoil_solo_apuntando = false;
  // Learned recoil
  bool recoil_ai_enabled = false;
  double recoil_ai_vertical = 0.0;
  double recoil_ai_horizontal = 0.0;
  int recoil_ai_rafagas = 0;
  double recoil_ai_ritmo = 0.35;
  bool recoil_ai_solo_apuntando = false;
  CurvaOpcional recoil_ai_curva_v;
  CurvaOpcional recoil_ai_curva_h;
  // Assist lift
  double ayudas_anti_zona_muerta = 0.15;
  // Weapon and HUD recognition
  std::string arma_activa;
  bool deteccion_activa = false;
  std::string deteccion_resolucion = "Full HD";
  // Aim shaping
  bool aim_moldeado = false;
  double aim_zona_muerta = 0.0;
  double aim_zona_maxima = 1.0;
  double aim_expo = 0.0;
  double aim_expo_mezcla = 1.0;
  double aim_anti_zona_muerta = 0.0;
  double aim_suavizado = 0.0;
  bool aim_solo_apuntando = false;
  // Buff aim
  bool buff_aim = false;
  double buff_force = BUFF_INTENSIDAD_BASE;
  double buff_speed_deg = 15.0;
  bool buff_ads = false;
  double buff_ads_force = BUFF_INTENSIDAD_BASE;
  double buff_ads_speed_deg = 15.0;
  // Loop timing
  bool baja_latencia = true;
  // Tremor filter
  bool filtro_temblor = false;
  double filtro_ms = 120.0;
  std::vector<std::string> filtro_botones = {"R3"};
  // Rapid fire
  bool rapid_fire = false;
  double rf_on_ms = 22.0;
  double rf_gap_ms = 26.0;
  // Named profiles
  std::string perfil_activo;
  // Vision aim assist
  bool aim_yolo_enabled = false;
  std::string aim_yolo_modelo = "vendor/warzone_yolo/weights/Kestrova_WarzoneV4_640.onnx";
  std::string aim_yolo_dispositivo = "auto";
  double aim_yolo_fuerza = 0.28;
  double aim_yolo_suavizado = 0.55;
  bool aim_yolo_solo_ads = true;
  std::string aim_yolo_gatillo = "ads";
  std::string aim_yolo_target = "manual";
  double aim_yolo_head_bias = -0.15;
  double aim_yolo_altura = 0.84;
  bool aim_yolo_fov_circular = true;
  std::string aim_yolo_prioridad = "primero";
  int aim_yolo_zona_ancho = 300;
  int aim_yolo_zona_alto = 225;
  double aim_yolo_conf = 0.6;
  double aim_yolo_iou = 0.45;
  bool aim_yolo_lock_enabled = true;
  double aim_yolo_lock_strength = 0.55;
  double aim_yolo_lock_smooth_ms = 6.0;
  double aim_yolo_lock_max_speed = 7.0;
  // Lightbar
  bool luz_rapid_fire = true;
  Color luz_color_rafaga = {255, 0, 0};
  Color luz_color_reposo = {0, 0, 40};
  // The game's effects on the controller
  double vibracion = 100.0;          // percent of the rumble the game asks for; 0 switches it off
  std::string luz_duenio = "juego";  // "juego": the game's colour while luz_rapid_fire is off; "quorrel"
  // Triggers: key (button names joined by "+") -> macro or app action, short or long form.
  Json triggers = Json::object({{"FN_LEFT", "Rapid Fire"}, {"FN_RIGHT", "YY"}});

  bool operator==(const EngineConfig&) const = default;
};

// ---- The record by field name -------------------------------------------------------------
// One table serves the settings file, the named profiles and the panel: the fields in declared
// order, each with its kind and its conversion to and from the JSON form of the settings file.

enum class TipoCampo {
  booleano,                 // true / false
  real,                     // JSON number written with a decimal point (15.0)
  entero,                   // JSON number without one (300)
  texto,                    // string
  lista_textos,             // array of strings
  lista_reales_opcionales,  // array of numbers and nulls
  color,                    // array of three integers 0..255
  mapa_triggers,            // object of trigger keys to short or long values
};

std::string_view nombre_tipo(TipoCampo tipo);

// The values that make sense for a numeric field, both ends included. A value outside is still
// stored as written (files and callers may rely on it) but reported; the panel bounds its
// controls with the same figures.
struct RangoCampo {
  double minimo;
  double maximo;
};

struct CampoConfig {
  std::string_view nombre;
  TipoCampo tipo;
  // Set for every real and integer field, absent for the others.
  std::optional<RangoCampo> rango;
  // The field's value in its file form.
  Json (*leer)(const EngineConfig&);
  // Stores `valor` when it fits the kind; otherwise leaves the field as it was, puts the reason
  // in `error` (when given) and returns false. A number that is not finite (anywhere in the
  // value) never fits. Never throws for a JSON value of any shape.
  bool (*escribir)(EngineConfig&, const Json& valor, std::string* error);
  // What the panel needs to draw the field's control: the label every field has, an optional
  // longer explanation, and for a numeric field the step of its slider, the decimals shown and
  // the unit (empty for none). Non-numeric fields have no step, decimals or unit.
  std::string_view etiqueta;
  std::string_view ayuda;
  double paso = 0.0;
  int decimales = 0;
  std::string_view unidad;
};

// Every field, in declared order.
std::span<const CampoConfig> campos_config();

// A learned curve in its file form: a list with null for every slice never learned (a value that
// is not finite is written as null too, so the file always reads back).
Json curva_a_json(const CurvaOpcional& curva);

// The field called `nombre` (exact), or null when no field has that name.
const CampoConfig* buscar_campo(std::string_view nombre);

// The field names in declared order.
std::vector<std::string> nombres_campos();

// A field's value in its file form; absent for a name that is not a field.
std::optional<Json> leer_campo(const EngineConfig& config, std::string_view nombre);

// Writes one field from its file form. False (with the reason in `error`) for a name that is not
// a field or a value that does not fit the field's kind (a number that is not finite never
// fits); the record is then unchanged.
//
// A numeric value outside the field's range is stored as written and reported: its description
// (as fuera_de_rango gives it) is added to `fuera_de_rango` when given, so that a caller writing
// several fields, or holding a lock, says them in one warning afterwards (avisar_fuera_de_rango);
// without it escribir_campo posts the warning itself.
//
// Accepted forms: a boolean field takes a JSON boolean or a number (its truth value); real and
// integer fields take any JSON number (not a boolean); an integer field stores a fractional value
// rounded to the nearest integer, halves to even, and refuses one outside the int range; a colour
// takes three numbers, each rounded the same way and clamped to 0..255; a trigger map takes any
// object (entries that cannot be parsed are skipped by the trigger parser, never lost here).
bool escribir_campo(EngineConfig& config, std::string_view nombre, const Json& valor,
                    std::string* error = nullptr,
                    std::vector<std::string>* fuera_de_rango = nullptr);

// "'nombre' valor (de minimo a maximo)" when the field `nombre` of `config` is numeric and holds
// a value outside its range; absent otherwise (inside the range, not numeric, not a field).
std::optional<std::string> fuera_de_rango(const EngineConfig& config, std::string_view nombre);

// The warning for a list of such descriptions, one line naming them all.
std::string aviso_fuera_de_rango(const std::vector<std::string>& descripciones);

// Posts that warning to the message channel; nothing for an empty list.
void avisar_fuera_de_rango(const std::vector<std::string>& descripciones);

// Every field as the panel draws it, in declared order: a list of objects with "nombre", "tipo"
// (the kind's key: "booleano", "real", "entero", "texto", "lista_textos",
// "lista_reales_opcionales", "color" or "mapa_triggers"), "defecto" (the factory value in file
// form), "etiqueta" and "ayuda"; a numeric field adds "minimo", "maximo", "paso", "decimales" and
// "unidad".
Json describir_campos();

// The whole record as one object, every field in declared order (the settings-file form).
Json a_json(const EngineConfig& config);

struct ResultadoLectura {
  std::vector<std::string> desconocidos;                       // keys that are not fields
  std::vector<std::pair<std::string, std::string>> rechazados;  // field, reason
};

// Writes every key of `objeto` that names a field onto `config`, in the object's order. Keys that
// are not fields and values that do not fit are reported, never stored. A value that is not an
// object changes nothing and is reported as rejected under the empty name.
ResultadoLectura desde_json(EngineConfig& config, const Json& objeto);

// ---- Reading hand-written values ---------------------------------------------------------

// Truth value of a hand-written flag: false, 0, the empty text, an empty list or object and null
// are false; everything else is true (the text "false" too).
bool verdad(const Json& valor);

// A value read as a real number: JSON numbers, booleans as 1 or 0, texts that hold a number
// (surrounding blanks allowed). Absent for anything else.
std::optional<double> como_real(const Json& valor);

// A text setting normalised for comparison: an absent, false or empty value (any value whose
// truth value is false) gives the empty text; any other value its text form, trimmed of surrounding
// white space and lower-cased.
std::string texto_normalizado(const Json& valor);
std::string texto_normalizado(std::string_view valor);
inline std::string texto_normalizado(const std::string& valor) {
  return texto_normalizado(std::string_view(valor));
}
inline std::string texto_normalizado(const char* valor) {
  return texto_normalizado(std::string_view(valor));
}

}  // namespace quorrel
