#pragma once
// The controller snapshot that the whole system passes around, and the button vocabulary.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel {

// The 21 button names, in this fixed order; a button's index is its bit in `Botones`.
enum class Boton : std::uint8_t {
  SQUARE, CROSS, CIRCLE, TRIANGLE, L1, R1, L2, R2, CREATE, OPTIONS, L3, R3, PS, TOUCHPAD,
  MUTE, FN_LEFT, FN_RIGHT, DPAD_UP, DPAD_DOWN, DPAD_LEFT, DPAD_RIGHT,
};

inline constexpr std::size_t NUM_BOTONES = 21;

inline constexpr std::array<std::string_view, NUM_BOTONES> NOMBRES_BOTONES = {
    "SQUARE", "CROSS", "CIRCLE", "TRIANGLE", "L1",      "R1",       "L2",
    "R2",     "CREATE", "OPTIONS", "L3",     "R3",      "PS",       "TOUCHPAD",
    "MUTE",   "FN_LEFT", "FN_RIGHT", "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT",
};

constexpr std::string_view nombre_boton(Boton b) { return NOMBRES_BOTONES[static_cast<std::size_t>(b)]; }

// The button for a name, exactly as written (case-sensitive); absent for any other text.
std::optional<Boton> boton_de_nombre(std::string_view nombre);

// A set of button names. Held as a bit mask so that copying a state never allocates.
class Botones {
 public:
  constexpr Botones() = default;
  constexpr explicit Botones(std::uint32_t bits) : _bits(bits & MASCARA) {}
  constexpr Botones(std::initializer_list<Boton> lista) {
    for (Boton b : lista) poner(b);
  }
  // Names outside the vocabulary are ignored: the controller can never hold them.
  static Botones de_nombres(const std::vector<std::string>& nombres);

  constexpr bool contiene(Boton b) const { return (_bits >> static_cast<unsigned>(b)) & 1u; }
  bool contiene(std::string_view nombre) const;
  constexpr void poner(Boton b) { _bits |= 1u << static_cast<unsigned>(b); }
  constexpr void quitar(Boton b) { _bits &= ~(1u << static_cast<unsigned>(b)); }
  constexpr bool vacio() const { return _bits == 0; }
  constexpr std::uint32_t bits() const { return _bits; }
  int cuantos() const;
  // Whether every button of `otros` is in this set.
  constexpr bool incluye(Botones otros) const { return (otros._bits & ~_bits) == 0; }
  constexpr Botones operator|(Botones o) const { return Botones(_bits | o._bits); }
  constexpr Botones operator&(Botones o) const { return Botones(_bits & o._bits); }
  constexpr Botones sin(Botones o) const { return Botones(_bits & ~o._bits); }
  constexpr bool operator==(const Botones&) const = default;

  // The names, sorted alphabetically (code point order).
  std::vector<std::string> nombres() const;

 private:
  static constexpr std::uint32_t MASCARA = (1u << NUM_BOTONES) - 1u;
  std::uint32_t _bits = 0;
};

// The motion sensors of one report, in physical units through the device's calibration:
// the gyro's three axes (pitch, yaw, roll as the kernel numbers them) in degrees a second and the
// accelerometer's in g. Floats: a state is copied at every stage and these need no more.
struct Movimiento {
  float giro_x = 0.0f;
  float giro_y = 0.0f;
  float giro_z = 0.0f;
  float acel_x = 0.0f;
  float acel_y = 0.0f;
  float acel_z = 0.0f;
  // The device's own clock in microseconds as it counts it: it wraps (the DualSense's after about
  // 23 minutes, the DualShock 4's after 349.5 ms), so only differences between close reports mean
  // anything.
  std::uint32_t marca_us = 0;
  bool presente = false;  // false when the report had no motion data
  bool operator==(const Movimiento&) const = default;
};

// One finger on the touchpad; x and y run from 0.0 to 1.0 across the pad (left to right, top to
// bottom), whatever the pad's resolution. A lifted contact keeps its id and position at 0.
struct ContactoTactil {
  bool activo = false;
  std::uint8_t id = 0;  // 0..127, the controller's count of touches, so a new touch is told apart
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const ContactoTactil&) const = default;
};

inline constexpr std::size_t NUM_CONTACTOS = 2;

struct Bateria {
  std::int8_t nivel = -1;  // percent 0..100; -1 unknown (no report yet, or a charging error)
  bool cargando = false;
  bool operator==(const Bateria&) const = default;
};

// One controller snapshot: a value type, never changed once built; share it by copy.
// Sticks run from -1.0 to 1.0 with positive Y up; triggers from 0.0 to 1.0.
// Default-built, it is the neutral state: no motion, no finger, battery unknown.
// The touchpad's click is the TOUCHPAD button.
struct PadState {
  double lx = 0.0;
  double ly = 0.0;
  double rx = 0.0;
  double ry = 0.0;
  double l2 = 0.0;
  double r2 = 0.0;
  Botones buttons;
  int seq = 0;  // the report's counter byte, carried along and interpreted nowhere
  Movimiento movimiento;
  std::array<ContactoTactil, NUM_CONTACTOS> tactil{};
  Bateria bateria;

  bool pressed(Boton b) const { return buttons.contiene(b); }
  bool pressed(std::string_view nombre) const { return buttons.contiene(nombre); }
  bool operator==(const PadState&) const = default;
};

}  // namespace quorrel
