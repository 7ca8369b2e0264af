#include "mando/bus_vigem.hpp"

#include <cstdio>

namespace quorrel::vigem {

namespace {

void poner32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

void poner16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint32_t leer32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Size and serial, the head of every record.
template <std::size_t N>
std::array<std::uint8_t, N> cabecera(std::uint32_t segundo) {
  std::array<std::uint8_t, N> r{};
  poner32(r.data(), static_cast<std::uint32_t>(N));
  poner32(r.data() + 4, segundo);
  return r;
}

// The bus word's bit of each button of the held report.
struct BitBus {
  BotonDs4 boton;
  unsigned bit;
};
constexpr BitBus BITS_BUS[] = {
    {BotonDs4::DS4_BUTTON_SQUARE, 4},          {BotonDs4::DS4_BUTTON_CROSS, 5},
    {BotonDs4::DS4_BUTTON_CIRCLE, 6},          {BotonDs4::DS4_BUTTON_TRIANGLE, 7},
    {BotonDs4::DS4_BUTTON_SHOULDER_LEFT, 8},   {BotonDs4::DS4_BUTTON_SHOULDER_RIGHT, 9},
    {BotonDs4::DS4_BUTTON_TRIGGER_LEFT, 10},   {BotonDs4::DS4_BUTTON_TRIGGER_RIGHT, 11},
    {BotonDs4::DS4_BUTTON_SHARE, 12},          {BotonDs4::DS4_BUTTON_OPTIONS, 13},
    {BotonDs4::DS4_BUTTON_THUMB_LEFT, 14},     {BotonDs4::DS4_BUTTON_THUMB_RIGHT, 15},
};

std::string con_codigo(const char* texto, std::uint32_t error) {
  return std::string(texto) + " (error de Windows " + std::to_string(error) + ")";
}

bool desaparecido(std::uint32_t error) {
  using namespace error_win;
  return error == ARCHIVO_NO_ENCONTRADO || error == RUTA_NO_ENCONTRADA ||
         error == DISPOSITIVO_NO_EXISTE || error == SIN_DISPOSITIVO ||
         error == DISPOSITIVO_DESCONECTADO;
}

}  // namespace

std::string texto_guid(const Guid& g) {
  char b[40];
  std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.d1, g.d2,
                g.d3, g.d4[0], g.d4[1], g.d4[2], g.d4[3], g.d4[4], g.d4[5], g.d4[6], g.d4[7]);
  return b;
}

std::array<std::uint8_t, LEN_ENCHUFAR> registro_enchufar(std::uint32_t serie, std::uint16_t vendor,
                                                         std::uint16_t producto) {
  auto r = cabecera<LEN_ENCHUFAR>(serie);
  poner32(r.data() + 8, TIPO_DUALSHOCK4);
  poner16(r.data() + 12, vendor);
  poner16(r.data() + 14, producto);
  return r;
}

std::array<std::uint8_t, LEN_DESENCHUFAR> registro_desenchufar(std::uint32_t serie) {
  return cabecera<LEN_DESENCHUFAR>(serie);
}

std::array<std::uint8_t, LEN_VERSION> registro_version() {
  return cabecera<LEN_VERSION>(VERSION_COMUN);
}

std::array<std::uint8_t, LEN_ESPERAR_LISTO> registro_esperar_listo(std::uint32_t serie) {
  return cabecera<LEN_ESPERAR_LISTO>(serie);
}

std::array<std::uint8_t, LEN_REPORTE_DS4> reporte_bus_ds4(const ReporteDs4& r) {
  std::uint16_t palabra = valor_cruceta_ds4(r.cruceta);
  for (const BitBus& b : BITS_BUS) {
    if (r.tiene(b.boton)) palabra = static_cast<std::uint16_t>(palabra | (1u << b.bit));
  }
  std::uint8_t especiales = 0;
  if (r.tiene(EspecialDs4::DS4_SPECIAL_BUTTON_PS)) especiales |= 0x01;
  if (r.tiene(EspecialDs4::DS4_SPECIAL_BUTTON_TOUCHPAD)) especiales |= 0x02;
  std::array<std::uint8_t, LEN_REPORTE_DS4> b{};
  b[0] = r.bThumbLX;
  b[1] = r.bThumbLY;
  b[2] = r.bThumbRX;
  b[3] = r.bThumbRY;
  poner16(&b[4], palabra);
  b[6] = especiales;
  b[7] = r.bTriggerL;
  b[8] = r.bTriggerR;
  return b;
}

std::array<std::uint8_t, LEN_ENVIO_DS4> registro_envio_ds4(std::uint32_t serie,
                                                           const ReporteDs4& reporte) {
  auto r = cabecera<LEN_ENVIO_DS4>(serie);
  const auto b = reporte_bus_ds4(reporte);
  std::copy(b.begin(), b.end(), r.begin() + 8);
  return r;
}

std::array<std::uint8_t, LEN_NOTIFICACION_DS4> registro_notificacion_ds4(std::uint32_t serie) {
  return cabecera<LEN_NOTIFICACION_DS4>(serie);
}

std::optional<EfectosBus> leer_notificacion_ds4(std::span<const std::uint8_t> r,
                                                std::uint32_t serie) {
  // Size and serial, then five bytes of effects; the padding after them need not have come.
  if (r.size() < 13) return std::nullopt;
  if (leer32(r.data()) != LEN_NOTIFICACION_DS4 || leer32(r.data() + 4) != serie) {
    return std::nullopt;
  }
  EfectosBus e;
  e.motor_debil = r[8];
  e.motor_fuerte = r[9];
  e.luz = ColorLuz{r[10], r[11], r[12]};
  return e;
}

std::array<std::uint8_t, DS4_SALIDA_LEN> salida_ds4(const EfectosBus& e) {
  std::array<std::uint8_t, DS4_SALIDA_LEN> s{};
  s[0] = DS4_SALIDA_ID;
  s[1] = 0x07;
  s[4] = e.motor_debil;
  s[5] = e.motor_fuerte;
  s[6] = e.luz.r;
  s[7] = e.luz.g;
  s[8] = e.luz.b;
  return s;
}

Consecuencia consecuencia(PasoBus paso, std::uint32_t error) {
  using namespace error_win;
  switch (paso) {
    case PasoBus::enchufar:
      // A serial number in use is refused; access refused or the bus gone will not change with
      // another number.
      return (error == ACCESO_DENEGADO || desaparecido(error)) ? Consecuencia::fallo
                                                               : Consecuencia::otra_serie;
    case PasoBus::esperar_listo:
      // A bus older than this request does not know it; its targets are ready at once.
      return (error == FUNCION_NO_VALIDA || error == NO_ADMITIDO) ? Consecuencia::seguir
                                                                  : Consecuencia::fallo;
    case PasoBus::notificacion:
      // Cancelled when the target is unplugged or the bus closed: the end, not a failure.
      return (error == OPERACION_CANCELADA || desaparecido(error)) ? Consecuencia::terminar
                                                                   : Consecuencia::fallo;
    case PasoBus::desenchufar:
      return desaparecido(error) ? Consecuencia::terminar : Consecuencia::fallo;
    case PasoBus::buscar:
    case PasoBus::abrir:
    case PasoBus::version:
    case PasoBus::enviar:
      break;
  }
  return Consecuencia::fallo;
}

std::string texto_fallo(PasoBus paso, std::uint32_t error) {
  using namespace error_win;
  switch (paso) {
    case PasoBus::buscar:
      if (error == NO_HAY_MAS || error == ARCHIVO_NO_ENCONTRADO || error == RUTA_NO_ENCONTRADA) {
        return "no se encontró el bus ViGEmBus";
      }
      return con_codigo("no se pudo buscar el bus ViGEmBus", error);
    case PasoBus::abrir:
      if (error == ACCESO_DENEGADO) return "Windows negó el acceso al bus ViGEmBus";
      if (error == USO_COMPARTIDO || error == OCUPADO) {
        return "el bus ViGEmBus está ocupado por otro programa";
      }
      if (desaparecido(error)) return "el bus ViGEmBus desapareció al abrirlo";
      return con_codigo("no se pudo abrir el bus ViGEmBus", error);
    case PasoBus::version:
      return con_codigo("la versión instalada de ViGEmBus no es compatible", error);
    case PasoBus::enchufar:
      if (error == ACCESO_DENEGADO) return "Windows negó el acceso al bus ViGEmBus";
      if (desaparecido(error)) return "el bus ViGEmBus desapareció al conectar el mando";
      return con_codigo("el bus ViGEmBus no aceptó el mando virtual", error);
    case PasoBus::esperar_listo:
      return con_codigo("el mando virtual no quedó listo en el bus ViGEmBus", error);
    case PasoBus::enviar:
      if (desaparecido(error)) return "el mando virtual se desconectó del bus ViGEmBus";
      return con_codigo("el bus ViGEmBus no aceptó el estado del mando", error);
    case PasoBus::notificacion:
      return con_codigo("no llegan del bus ViGEmBus la vibración ni la luz que pide el juego",
                        error);
    case PasoBus::desenchufar:
      return con_codigo("el bus ViGEmBus no pudo quitar el mando virtual", error);
  }
  return con_codigo("fallo del bus ViGEmBus", error);
}

}  // namespace quorrel::vigem
