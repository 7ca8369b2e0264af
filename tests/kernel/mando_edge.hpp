#pragma once
// A DualSense Edge stand-in on /dev/uhid for the kernel tests: the controller's USB identity,
// a report descriptor with its input report 0x01 (the byte map the reader parses), lightbar
// output report 0x02 and the feature reports the kernel's DualSense driver asks for while
// binding (calibration 0x05, pairing 0x09, firmware 0x20), which it answers.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "mando/calibracion.hpp"
#include "mando/familias.hpp"
#include "mando/pad_state.hpp"
#include "mando/sony_dualsense.hpp"

namespace quorrel::kernel {

inline constexpr std::uint16_t EDGE_VID = SONY_VID;
inline constexpr std::uint16_t EDGE_PID = PID_EDGE;

using ReporteEdge = std::array<std::uint8_t, 64>;

// Input report 0x01 for a state: the inverse of the reader's byte map (sticks by
// 128 + round(v * 127), Y inverted; triggers by round(v * 255)), with `contador` in byte 7.
ReporteEdge reporte_edge(const PadState& estado, std::uint8_t contador);

// Where a stand-in's input reports go.
class SalidaEdge {
 public:
  virtual ~SalidaEdge() = default;
  // Sends one input report; false if the device refused it.
  virtual bool enviar(const ReporteEdge& r) = 0;
};

// The calibration the stand-in's feature report 0x05 announces.
Calibracion calibracion_edge();

// The stand-in's report descriptor.
std::span<const std::uint8_t> descriptor_edge();

class MandoEdge final : public SalidaEdge {
 public:
  // Plugs the stand-in in; `n` gives it its own hardware address. On Bluetooth it sends its
  // full report 0x31 with its CRC for each state it is given, and answers its feature reports
  // with theirs. Throws std::runtime_error.
  explicit MandoEdge(std::uint8_t n = 1, bool bluetooth = false);
  // Unplugs it.
  ~MandoEdge();
  MandoEdge(const MandoEdge&) = delete;
  MandoEdge& operator=(const MandoEdge&) = delete;

  bool enviar(const ReporteEdge& r) override;

  // Output reports received so far (byte 0 the report id), in order of arrival.
  std::vector<std::vector<std::uint8_t>> salidas() const;
  // Feature reports the driver asked for, by id.
  std::vector<std::uint8_t> pedidas() const;

 private:
  void bucle();
  void cerrar() noexcept;
  void responder(std::uint32_t id, std::uint8_t rnum, std::uint8_t rtype);

  bool _bt = false;
  int _fd = -1;
  int _despertar = -1;
  std::array<std::uint8_t, 6> _mac{};
  mutable std::mutex _m;  // guards the lists and whole writes to _fd
  std::vector<std::vector<std::uint8_t>> _salidas;
  std::vector<std::uint8_t> _pedidas;
  std::thread _hilo;
};

// A Sony product id that no kernel driver claims: the reader still takes it (any Sony
// controller but the virtual pad), with the DualSense report layout.
inline constexpr std::uint16_t PID_SIN_DRIVER = 0x0EEE;

// The same controller as a real USB device: a USB gadget on the kernel's dummy host controller
// (configfs, f_hid), so that it sits where a plugged-in controller sits in sysfs. A gadget
// cannot answer the feature reports the DualSense driver asks for, so it carries a product id
// that the generic HID driver binds.
class MandoGadget final : public SalidaEdge {
 public:
  // Plugs it in; throws std::runtime_error.
  explicit MandoGadget(std::uint16_t product = PID_SIN_DRIVER);
  ~MandoGadget() override;
  MandoGadget(const MandoGadget&) = delete;
  MandoGadget& operator=(const MandoGadget&) = delete;

  // False too when the host has not taken the previous report (nobody has the device open).
  bool enviar(const ReporteEdge& r) override;

 private:
  void cerrar() noexcept;
  int _fd = -1;
};

}  // namespace quorrel::kernel
