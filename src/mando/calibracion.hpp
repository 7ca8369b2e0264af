#pragma once
// What a controller tells about itself in the feature reports read when it is opened: the
// calibration of its motion sensors and its firmware versions.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorrel {

// One sensor axis: physical value = (raw - sesgo) * escala.
struct EjeCalibrado {
  double escala = 0.0;
  double sesgo = 0.0;
  bool operator==(const EjeCalibrado&) const = default;
};

// The raw-to-physical conversion of a controller's gyro (degrees a second) and accelerometer
// (g). Default-built it holds the nominal full ranges (±2048 °/s and ±4 g over the 16-bit raw
// range), which is also what an axis whose calibration is unusable falls back to.
struct Calibracion {
  static constexpr double GIRO_NOMINAL = 2048.0 / 32767.0;
  static constexpr double ACEL_NOMINAL = 4.0 / 32767.0;
  std::array<EjeCalibrado, 3> giro{{{GIRO_NOMINAL, 0.0}, {GIRO_NOMINAL, 0.0}, {GIRO_NOMINAL, 0.0}}};
  std::array<EjeCalibrado, 3> acel{{{ACEL_NOMINAL, 0.0}, {ACEL_NOMINAL, 0.0}, {ACEL_NOMINAL, 0.0}}};
  bool leida = false;  // from the controller's own report, not the nominal ranges
  bool operator==(const Calibracion&) const = default;
};

// Everything the start-up feature reports told; the family's parser fills it report by report.
struct DatosMando {
  Calibracion calibracion;
  std::uint32_t version_hardware = 0;
  std::uint32_t version_firmware = 0;
  // The DualSense's feature version (major << 8 | minor), which decides its rumble mode.
  std::uint16_t version_funciones = 0;
  bool firmware_leido = false;
  // The DualSense's newer rumble emulation (firmware 2.21 on, every Edge): a different flag in
  // the output report.
  bool vibracion_v2 = false;
  bool operator==(const DatosMando&) const = default;
};

// A feature report to read when the controller is opened, in this order.
enum class Proposito : std::uint8_t { calibracion, firmware };
struct PeticionCaracteristica {
  std::uint8_t id;
  std::size_t largo;  // id byte included (and the CRC, on Bluetooth)
  Proposito proposito;
  // Reading it moves a Bluetooth controller from its reduced input report to its full one.
  bool pasa_a_completo = false;
};

}  // namespace quorrel
