#pragma once
// How Windows' HID calls want report buffers, and how they become what the HID seam gives and
// takes; what Windows' device names tell of a device. Pure rules, so that the Windows backend
// only calls them.
//
// Windows reads and writes whole reports of the lengths that the device's capabilities give (its
// input, output and feature report byte lengths), each with one report-id byte first, 0 for a
// device that numbers none of its reports. The seam, as on Linux, hands input reports on with
// their id first only when the device numbers them, and takes output reports always with an id
// byte first (0 when unnumbered).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "plataforma/hid.hpp"

namespace quorrel::plataforma::reportes_hid {

// The lengths from the capabilities, id byte included (0: the device has no such report), and
// whether the device numbers its reports.
struct Capacidades {
  std::uint16_t entrada = 0;
  std::uint16_t salida = 0;
  std::uint16_t caracteristica = 0;
  bool numerados = false;
};

// Whether a device numbers its reports, from the report ids of its capabilities' button and
// value entries: it does when any is not 0.
bool numera_reportes(std::span<const std::uint8_t> ids);

// An output report from the seam (id first) as the write wants it: padded with zeros to the
// output length. Absent when it is empty or longer than that length, when the device has no
// output reports, or when its id does not fit the device (not 0 on a device that numbers none,
// 0 on one that numbers them).
std::optional<std::vector<std::uint8_t>> preparar_salida(std::span<const std::uint8_t> reporte,
                                                         const Capacidades& caps);

// The same for a feature report that is sent, padded to the feature length.
std::optional<std::vector<std::uint8_t>> preparar_caracteristica(
    std::span<const std::uint8_t> reporte, const Capacidades& caps);

// The buffer a feature report `id` is read into: the feature length, the id in byte 0. Absent
// when the device has no feature reports or the id does not fit it. What the read fills is handed
// on whole, id first, as it is on Linux.
std::optional<std::vector<std::uint8_t>> pedir_caracteristica(std::uint8_t id,
                                                              const Capacidades& caps);

// The bytes a read gave (`leido`, id byte first) as the seam hands them on: without the leading 0
// of a device that numbers none of its reports, copied into `destino` as far as it holds.
// Returns how many bytes were copied.
std::size_t entregar_entrada(std::span<const std::uint8_t> leido, bool numerados,
                             std::span<std::uint8_t> destino);

// The bus a HID device hangs on, from its parent's device instance id: the Bluetooth enumerators
// ("BTHENUM", "BTHLEDEVICE") and the USB one ("USB"), the enumerator being the part before the
// first backslash, in any case. Anything else (an empty id when the parent could not be asked)
// is unknown.
BusHid bus_de_padre(std::string_view instancia_padre);

// The USB interface number a HID interface path carries as "&mi_NN" (two hex digits, any case);
// -1 when it has none.
int numero_interfaz(std::string_view ruta);

}  // namespace quorrel::plataforma::reportes_hid
