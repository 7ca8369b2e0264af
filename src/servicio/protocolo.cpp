#include "servicio/protocolo.hpp"

#include <algorithm>
#include <stdexcept>

#include "comun/texto.hpp"

namespace quorrel::servicio {

namespace {

constexpr std::uint8_t MAGIA_0 = 'Q';
constexpr std::uint8_t MAGIA_1 = 'S';
// Byte 5 of input report 0x01: the hat in the low nibble, the face buttons above it.
constexpr std::size_t BYTE_CARA = 5;
constexpr std::size_t BYTE_CONTADOR = 7;
constexpr std::size_t BYTE_MARCA = 10;
constexpr std::size_t LARGO_PETICION_HILO = 5;

bool tipo_conocido(std::uint8_t t) {
  switch (static_cast<TipoMensaje>(t)) {
    case TipoMensaje::permiso:
    case TipoMensaje::ocultar:
    case TipoMensaje::renovar:
    case TipoMensaje::mostrar:
    case TipoMensaje::mostrar_todo:
    case TipoMensaje::lista:
    case TipoMensaje::crear_pad:
    case TipoMensaje::entrada:
    case TipoMensaje::tiempo_real:
    case TipoMensaje::prioridad_alta:
    case TipoMensaje::abrir:
    case TipoMensaje::ok:
    case TipoMensaje::rechazo:
    case TipoMensaje::salida:
      return true;
  }
  return false;
}

bool texto_limpio(std::span<const std::uint8_t> b, bool con_saltos) {
  const std::string_view t(reinterpret_cast<const char*>(b.data()), b.size());
  if (!utf8_valido(t)) return false;
  return std::none_of(b.begin(), b.end(), [&](std::uint8_t c) {
    return (c < 0x20 && !(con_saltos && c == '\n')) || c == 0x7F;
  });
}

// Why a payload does not fit its kind; empty when it does.
std::string forma_invalida(TipoMensaje tipo, std::span<const std::uint8_t> c) {
  switch (tipo) {
    case TipoMensaje::permiso:
    case TipoMensaje::mostrar_todo:
    case TipoMensaje::lista:
      return c.empty() ? "" : "esta petición no lleva datos";
    case TipoMensaje::ocultar:
    case TipoMensaje::renovar:
    case TipoMensaje::mostrar:
    case TipoMensaje::abrir:
      if (c.empty() || c.size() > MAX_IDENTIDAD || !texto_limpio(c, false))
        return "la identidad del mando no es válida";
      return "";
    case TipoMensaje::crear_pad:
      if (c.empty()) return "";
      if (c.size() != DS4_CALIBRACION_LEN || c[0] != DS4_CALIBRACION_ID)
        return "el mando virtual se crea con el descriptor propio del servicio; solo se acepta la "
               "respuesta de calibración (informe 0x02 de " +
               std::to_string(DS4_CALIBRACION_LEN) + " bytes)";
      return "";
    case TipoMensaje::entrada:
      if (c.size() != DS4_ENTRADA_LEN || c[0] != DS4_ENTRADA_ID)
        return "el informe de entrada debe ser el 0x01 de " + std::to_string(DS4_ENTRADA_LEN) +
               " bytes";
      return "";
    case TipoMensaje::tiempo_real:
    case TipoMensaje::prioridad_alta:
      return c.size() == LARGO_PETICION_HILO ? "" : "la petición de prioridad lleva un hilo y un valor";
    case TipoMensaje::ok:
    case TipoMensaje::rechazo:
      return texto_limpio(c, true) ? "" : "el texto de la respuesta no es UTF-8 válido";
    case TipoMensaje::salida:
      return c.empty() ? "un informe de salida vacío" : "";
  }
  return "tipo de mensaje desconocido";
}

}  // namespace

std::vector<std::uint8_t> codificar(const Mensaje& m) {
  if (m.carga.size() > MAX_MENSAJE - CABECERA_MENSAJE)
    throw std::length_error("el mensaje supera el máximo de " + std::to_string(MAX_MENSAJE) +
                            " bytes");
  const auto largo = static_cast<std::uint16_t>(m.carga.size());
  std::vector<std::uint8_t> p(CABECERA_MENSAJE + m.carga.size());
  p[0] = MAGIA_0;
  p[1] = MAGIA_1;
  p[2] = VERSION_PROTOCOLO;
  p[3] = static_cast<std::uint8_t>(m.tipo);
  p[4] = static_cast<std::uint8_t>(largo & 0xFF);
  p[5] = static_cast<std::uint8_t>(largo >> 8);
  std::copy(m.carga.begin(), m.carga.end(), p.begin() + static_cast<std::ptrdiff_t>(CABECERA_MENSAJE));
  return p;
}

std::variant<Mensaje, ErrorProtocolo> decodificar(std::span<const std::uint8_t> p) {
  if (p.size() > MAX_MENSAJE)
    return ErrorProtocolo{"el mensaje supera el máximo de " + std::to_string(MAX_MENSAJE) + " bytes"};
  if (p.size() < CABECERA_MENSAJE) return ErrorProtocolo{"mensaje truncado"};
  if (p[0] != MAGIA_0 || p[1] != MAGIA_1) return ErrorProtocolo{"no es un mensaje del servicio"};
  if (p[2] != VERSION_PROTOCOLO)
    return ErrorProtocolo{"versión del protocolo " + std::to_string(p[2]) + " no admitida (se usa la " +
                          std::to_string(VERSION_PROTOCOLO) + ")"};
  if (!tipo_conocido(p[3])) return ErrorProtocolo{"tipo de mensaje desconocido: " + std::to_string(p[3])};
  const std::size_t largo = p[4] | (static_cast<std::size_t>(p[5]) << 8);
  if (largo != p.size() - CABECERA_MENSAJE) return ErrorProtocolo{"mensaje truncado"};
  Mensaje m;
  m.tipo = static_cast<TipoMensaje>(p[3]);
  const auto carga = p.subspan(CABECERA_MENSAJE);
  if (auto error = forma_invalida(m.tipo, carga); !error.empty()) return ErrorProtocolo{error};
  m.carga.assign(carga.begin(), carga.end());
  return m;
}

Mensaje mensaje(TipoMensaje tipo, std::string_view texto) {
  return Mensaje{tipo, std::vector<std::uint8_t>(texto.begin(), texto.end())};
}

Mensaje mensaje_bytes(TipoMensaje tipo, std::span<const std::uint8_t> bytes) {
  return Mensaje{tipo, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

std::vector<std::string> lineas(const Mensaje& m) {
  std::vector<std::string> r;
  std::string actual;
  for (const auto c : m.carga) {
    if (c == '\n') {
      if (!actual.empty()) r.push_back(std::move(actual));
      actual.clear();
    } else {
      actual.push_back(static_cast<char>(c));
    }
  }
  if (!actual.empty()) r.push_back(std::move(actual));
  return r;
}

Mensaje mensaje_lineas(TipoMensaje tipo, const std::vector<std::string>& ls) {
  std::string texto;
  for (const auto& l : ls) texto += l + "\n";
  return mensaje(tipo, texto);
}

Mensaje mensaje_hilo(TipoMensaje tipo, const PeticionHilo& p) {
  const auto h = static_cast<std::uint32_t>(p.hilo);
  return Mensaje{tipo,
                 {static_cast<std::uint8_t>(h & 0xFF), static_cast<std::uint8_t>((h >> 8) & 0xFF),
                  static_cast<std::uint8_t>((h >> 16) & 0xFF), static_cast<std::uint8_t>(h >> 24),
                  static_cast<std::uint8_t>(static_cast<std::int8_t>(p.valor))}};
}

std::optional<PeticionHilo> leer_peticion_hilo(const Mensaje& m) {
  if ((m.tipo != TipoMensaje::tiempo_real && m.tipo != TipoMensaje::prioridad_alta) ||
      m.carga.size() != LARGO_PETICION_HILO)
    return std::nullopt;
  const auto& c = m.carga;
  PeticionHilo p;
  p.hilo = static_cast<std::int64_t>(c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<std::uint32_t>(c[3]) << 24));
  p.valor = m.tipo == TipoMensaje::prioridad_alta ? static_cast<int>(static_cast<std::int8_t>(c[4])) : c[4];
  return p;
}

std::optional<ReporteDs4> leer_entrada_ds4(std::span<const std::uint8_t> d) {
  if (d.size() != DS4_ENTRADA_LEN || d[0] != DS4_ENTRADA_ID) return std::nullopt;
  ReporteDs4 r;
  r.bThumbLX = d[1];
  r.bThumbLY = d[2];
  r.bThumbRX = d[3];
  r.bThumbRY = d[4];
  r.bTriggerL = d[8];
  r.bTriggerR = d[9];
  // The hat: whichever direction the family writes as this nibble.
  bool cruceta = false;
  for (std::uint8_t c = 0; c <= static_cast<std::uint8_t>(CrucetaDs4::DS4_BUTTON_DPAD_NORTHWEST); ++c) {
    ReporteDs4 prueba;
    prueba.cruceta = static_cast<CrucetaDs4>(c);
    if ((reporte_usb_ds4(prueba, 0)[BYTE_CARA] & 0x0F) == (d[BYTE_CARA] & 0x0F)) {
      r.cruceta = prueba.cruceta;
      cruceta = true;
      break;
    }
  }
  if (!cruceta) return std::nullopt;
  for (const BitDs4& x : BOTONES_DS4) {
    if (d[x.byte] & (1u << x.bit)) r.botones |= static_cast<std::uint16_t>(x.flag);
  }
  for (const BitEspecialDs4& x : ESPECIALES_DS4) {
    if (d[x.byte] & (1u << x.bit)) r.especiales |= static_cast<std::uint8_t>(x.especial);
  }
  r.sensores = leer_sensores_ds4(std::span<const std::uint8_t, DS4_ENTRADA_LEN>(d.data(), DS4_ENTRADA_LEN));
  // Anything beyond what the family writes (other bits, other bytes) makes it another report.
  const auto contador = static_cast<std::uint8_t>(d[BYTE_CONTADOR] >> 2);
  const auto marca = static_cast<std::uint16_t>(d[BYTE_MARCA] | (d[BYTE_MARCA + 1] << 8));
  const auto hecho = reporte_usb_ds4(r, contador, marca);
  if (!std::equal(hecho.begin(), hecho.end(), d.begin())) return std::nullopt;
  return r;
}

}  // namespace quorrel::servicio
