#pragma once
// A DualSense Edge stand-in on /dev/uhid for the kernel tests: the controller's USB identity,
// a report descriptor with its input report 0x01 (the byte map the reader parses), lightbar
// output report 0x02 and the feature reports the kernel's DualSense driver asks for while
// binding (calibration 0x05, pairing 0x09, firmware 0x20), which it answers.

#include <array>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "mando/pad_state.hpp"

namespace quorrel::kernel {

inline constexpr std::uint16_t EDGE_VID = 0x054C;
inline constexpr std::uint16_t EDGE_PID = 0x0DF2;

using ReporteEdge = std::array<std::uint8_t, 64>;

// Input report 0x01 for a state: the inverse of the reader's byte map (sticks by
// 128 + round(v * 127), Y inverted; triggers by round(v * 255)), with `contador` in byte 7.
ReporteEdge reporte_edge(const PadState& estado, std::uint8_t contador);

class MandoEdge {
 public:
  // Plugs the stand-in in; `n` gives it its own hardware address. Throws std::runtime_error.
  explicit MandoEdge(std::uint8_t n = 1);
  // Unplugs it.
  ~MandoEdge();
  MandoEdge(const MandoEdge&) = delete;
  MandoEdge& operator=(const MandoEdge&) = delete;

  // Sends one input report; false if /dev/uhid refused it.
  bool enviar(const ReporteEdge& r);

  // Output reports received so far (byte 0 the report id), in order of arrival.
  std::vector<std::vector<std::uint8_t>> salidas() const;
  // Feature reports the driver asked for, by id.
  std::vector<std::uint8_t> pedidas() const;

 private:
  void bucle();
  void cerrar() noexcept;
  void responder(std::uint32_t id, std::uint8_t rnum, std::uint8_t rtype);

  int _fd = -1;
  int _despertar = -1;
  std::array<std::uint8_t, 6> _mac{};
  mutable std::mutex _m;  // guards the lists and whole writes to _fd
  std::vector<std::vector<std::uint8_t>> _salidas;
  std::vector<std::uint8_t> _pedidas;
  std::thread _hilo;
};

}  // namespace quorrel::kernel
