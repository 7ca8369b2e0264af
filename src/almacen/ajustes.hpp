#pragma once
// The settings file, profiles/ajustes.json: the one EngineConfig kept across runs. Loading never
// fails and tolerates files of other versions; saving writes every field in declared order.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "comun/json.hpp"
#include "ajustes/engine_config.hpp"

#include "plataforma/archivos.hpp"

namespace quorrel::ajustes {

// Keys of retired settings, dropped without a warning (here and in named profiles).
inline constexpr std::array<std::string_view, 21> OBSOLETOS = {
    "aim_color_b",          "aim_color_g",           "aim_color_r",
    "aim_color_fps",        "aim_yolo_device",       "aim_color_fuerza",
    "aim_color_enabled",    "aim_yolo_img_size",     "aim_color_min_area",
    "aim_color_solo_ads",   "recoil_ai_ganancia",    "aim_color_suavizado",
    "aim_color_zona_alto",  "aim_yolo_lock_boton",   "aim_color_punto_mira",
    "aim_color_tolerancia", "aim_color_zona_ancho",  "aim_yolo_grab_radius",
    "aim_yolo_lock_trigger", "aim_yolo_output_curve", "aim_yolo_prediction_ms",
};

bool es_obsoleto(std::string_view clave);

namespace interno {
// The vision settings whose good values depend on the detection model, reset with it.
inline constexpr std::array<std::string_view, 13> AIM_YOLO_REAFINADOS = {
    "aim_yolo_fuerza",        "aim_yolo_suavizado",      "aim_yolo_head_bias",
    "aim_yolo_zona_ancho",    "aim_yolo_zona_alto",      "aim_yolo_conf",
    "aim_yolo_iou",           "aim_yolo_lock_strength",  "aim_yolo_lock_smooth_ms",
    "aim_yolo_lock_max_speed", "aim_yolo_target",        "aim_yolo_solo_ads",
    "aim_yolo_lock_enabled",
};
}  // namespace interno

// The most trigger entries a settings record takes from a file (the settings file or a named
// profile). The panel binds at most three known buttons per key, 1,561 keys in all, and one key
// per macro or app action, so a player's table stays below it; a larger one is a file gone wrong
// (or made by a program) that would only cost every tick.
inline constexpr std::size_t MAX_DISPARADORES = 2048;

// Keeps the first MAX_DISPARADORES entries of a trigger map, in map order. Past the bound, a
// warning says where (`donde`), how many were left out and that the file is set aside before it
// is saved over; returns true then, and the caller marks the file (almacen::recordar_descartes).
// A map within the bound, or not an object, is left alone.
bool acotar_disparadores(Json& triggers, std::string_view donde);

// profiles/ajustes.json under the data root (its folder is created when missing).
std::filesystem::path ruta_archivo(plataforma::Archivos& archivos);

// A new record from the file. Missing file: the defaults, nothing written. Unreadable or malformed
// file: a warning and the defaults. Unknown keys: a warning naming them; obsolete keys: silently
// dropped. Values that do not fit their field: a warning, and the field keeps its default. A file
// that had unknown keys or unfit values is set aside at the next save, which drops them.
EngineConfig cargar(plataforma::Archivos& archivos);
EngineConfig cargar(plataforma::Archivos& archivos, const std::filesystem::path& ruta);

// Writes every field of the record, in declared order, replacing the file through the store
// (atomically, setting aside first what would be lost). Errors of the file system reach the
// caller (std::system_error); the old file is then left as it was.
void guardar(plataforma::Archivos& archivos, const EngineConfig& config);
void guardar(plataforma::Archivos& archivos, const EngineConfig& config, const std::filesystem::path& ruta);

// Model migration on a map of settings (a settings file's content or one named profile): a model
// that is neither the default nor in the assist's table of trained zones is replaced by the
// default, and the 13 model-dependent settings by the values of `base`. Changes `datos` in place
// and tells whether it changed anything. A map that is not an object is left alone.
bool migrar_modelo_aim_yolo(Json& datos, const EngineConfig& base = EngineConfig{});

// The settings file's migration: the model migration on the clean map, then a retired lock button
// in the raw content (`aim_yolo_lock_boton` with a non-blank text) switches the lock on.
bool _migrar_aim_yolo(Json& limpios, const Json& crudos, const EngineConfig& base);

}  // namespace quorrel::ajustes
