#pragma once
// The detection models the vision assist knows, and the capture zone each was trained with.
// The settings migration and the engine read the same tables.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel {

// Width x height of the capture zone at 1080 pixels of screen height.
struct ZonaModelo {
  int ancho = 0;
  int alto = 0;
  bool operator==(const ZonaModelo&) const = default;
};

struct ModeloConocido {
  std::string_view ruta;            // relative to the resource root, forward slashes
  std::optional<ZonaModelo> zona;   // absent: not recorded
};

inline constexpr std::string_view MODELO_WZ_DEFAULT =
    "vendor/warzone_yolo/weights/Kestrova_WarzoneV4_640.onnx";

// The assist's table: models with a known training zone.
inline constexpr std::array<ModeloConocido, 2> MODELOS_CON_ZONA = {{
    {"vendor/warzone_yolo/weights/Kestrova_WarzoneV4_640.onnx", ZonaModelo{300, 225}},
    {"vendor/warzone_yolo/weights/tavo_v3.onnx", ZonaModelo{300, 225}},
}};

// The engine's older table, consulted after the assist's.
inline constexpr std::array<ModeloConocido, 4> MODELOS_YOLO = {{
    {"vendor/warzone_yolo/weights/WZ26s_v2_z197_320.onnx", ZonaModelo{197, 148}},
    {"vendor/warzone_yolo/weights/WZ_50k_v2_320.onnx", std::nullopt},
    {"vendor/apex_yolo/weights/best.pt", std::nullopt},
    {"vendor/apex_yolo/weights/last.pt", std::nullopt},
}};

// A model path as the tables spell it: every backslash turned into a slash.
std::string ruta_modelo_normalizada(std::string_view ruta);

// The training zone of a model in the assist's table (exact match, letter case included, after
// turning backslashes into slashes); absent for any other path.
std::optional<ZonaModelo> zona_del_modelo(std::string_view ruta);

// The zone as the engine sees it: the assist's table first, then MODELOS_YOLO. An entry of the
// older table without a zone counts as unknown.
std::optional<ZonaModelo> zona_del_modelo_motor(std::string_view ruta);

}  // namespace quorrel
