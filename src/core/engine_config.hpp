#pragma once
// The one record of every user setting of the input engine, and the engine's shared constants.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/archivos.hpp"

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
  // Triggers: key (button names joined by "+") -> macro or app action, short or long form.
  Json triggers = Json::object({{"FN_LEFT", "Rapid Fire"}, {"FN_RIGHT", "YY"}});
};

}  // namespace quorrel
