#include "plataforma/reportes_hid.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace quorrel::plataforma::reportes_hid {

namespace {

bool id_valido(std::uint8_t id, bool numerados) { return numerados ? id != 0 : id == 0; }

std::optional<std::vector<std::uint8_t>> rellenar(std::span<const std::uint8_t> reporte,
                                                  std::size_t largo, bool numerados) {
  if (largo == 0 || reporte.empty() || reporte.size() > largo) return std::nullopt;
  if (!id_valido(reporte[0], numerados)) return std::nullopt;
  std::vector<std::uint8_t> b(largo, 0);
  std::copy(reporte.begin(), reporte.end(), b.begin());
  return b;
}

}  // namespace

bool numera_reportes(std::span<const std::uint8_t> ids) {
  return std::any_of(ids.begin(), ids.end(), [](std::uint8_t id) { return id != 0; });
}

std::optional<std::vector<std::uint8_t>> preparar_salida(std::span<const std::uint8_t> reporte,
                                                         const Capacidades& caps) {
  return rellenar(reporte, caps.salida, caps.numerados);
}

std::optional<std::vector<std::uint8_t>> preparar_caracteristica(
    std::span<const std::uint8_t> reporte, const Capacidades& caps) {
  return rellenar(reporte, caps.caracteristica, caps.numerados);
}

std::optional<std::vector<std::uint8_t>> pedir_caracteristica(std::uint8_t id,
                                                              const Capacidades& caps) {
  if (caps.caracteristica == 0 || !id_valido(id, caps.numerados)) return std::nullopt;
  std::vector<std::uint8_t> b(caps.caracteristica, 0);
  b[0] = id;
  return b;
}

std::size_t entregar_entrada(std::span<const std::uint8_t> leido, bool numerados,
                             std::span<std::uint8_t> destino) {
  if (leido.empty()) return 0;
  if (!numerados) leido = leido.subspan(1);
  const std::size_t n = std::min(leido.size(), destino.size());
  std::copy_n(leido.begin(), n, destino.begin());
  return n;
}

BusHid bus_de_padre(std::string_view instancia_padre) {
  std::string enumerador(instancia_padre.substr(0, instancia_padre.find('\\')));
  for (auto& c : enumerador) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (enumerador == "BTHENUM" || enumerador == "BTHLEDEVICE") return BusHid::bluetooth;
  if (enumerador == "USB") return BusHid::usb;
  return BusHid::desconocido;
}

int numero_interfaz(std::string_view ruta) {
  std::string r(ruta);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (auto pos = r.find("&mi_"); pos != std::string::npos; pos = r.find("&mi_", pos + 1)) {
    if (pos + 6 > r.size()) break;
    const int alto = hex(r[pos + 4]);
    const int bajo = hex(r[pos + 5]);
    if (alto >= 0 && bajo >= 0) return alto * 16 + bajo;
  }
  return -1;
}

}  // namespace quorrel::plataforma::reportes_hid
