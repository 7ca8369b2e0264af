// The virtual bus driver's requests as bytes: control codes, record layouts, the report the
// driver takes (checked against the controller's own USB input report, which the reader parses),
// the notification that brings rumble and lightbar back, and what each failure means and says.

#include "mando/bus_vigem.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cadena/virtual_pad.hpp"
#include "plataforma/simulado/bus_ds4_simulado.hpp"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

namespace quorrel::vigem {
namespace {

#ifdef _WIN32
// On Windows the numbers are checked against the system's own headers as well.
static_assert(TIPO_EXTENSOR_BUS == FILE_DEVICE_BUS_EXTENDER && METODO_CON_BUFFER == METHOD_BUFFERED &&
              ACCESO_LECTURA == FILE_READ_DATA && ACCESO_ESCRITURA == FILE_WRITE_DATA);
static_assert(codigo(Peticion::enchufar) ==
              CTL_CODE(FILE_DEVICE_BUS_EXTENDER, 0x801, METHOD_BUFFERED, FILE_WRITE_DATA));
static_assert(codigo(Peticion::notificacion_ds4) ==
              CTL_CODE(FILE_DEVICE_BUS_EXTENDER, 0x801 + 0x203, METHOD_BUFFERED, FILE_WRITE_DATA));
// SIN_DISPOSITIVO (433) is missing from mingw-w64's winerror.h.
static_assert(error_win::FUNCION_NO_VALIDA == ERROR_INVALID_FUNCTION &&
              error_win::ARCHIVO_NO_ENCONTRADO == ERROR_FILE_NOT_FOUND &&
              error_win::RUTA_NO_ENCONTRADA == ERROR_PATH_NOT_FOUND &&
              error_win::ACCESO_DENEGADO == ERROR_ACCESS_DENIED &&
              error_win::USO_COMPARTIDO == ERROR_SHARING_VIOLATION &&
              error_win::NO_ADMITIDO == ERROR_NOT_SUPPORTED &&
              error_win::DISPOSITIVO_NO_EXISTE == ERROR_DEV_NOT_EXIST &&
              error_win::PARAMETRO_NO_VALIDO == ERROR_INVALID_PARAMETER &&
              error_win::OCUPADO == ERROR_BUSY && error_win::YA_EXISTE == ERROR_ALREADY_EXISTS &&
              error_win::NO_HAY_MAS == ERROR_NO_MORE_ITEMS &&
              error_win::OPERACION_CANCELADA == ERROR_OPERATION_ABORTED &&
              error_win::DISPOSITIVO_DESCONECTADO == ERROR_DEVICE_NOT_CONNECTED);
#endif

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t i) {
  return b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<std::uint32_t>(b[i + 3]) << 24;
}

TEST(BusVigem, CodigosDeControl) {
  // The formula against codes Windows publishes: a disk's geometry, a storage device's number,
  // a HID feature report read.
  EXPECT_EQ(codigo_control(0x07, 0x000, 0, 0), 0x00070000u);
  EXPECT_EQ(codigo_control(0x2D, 0x420, 0, 0), 0x002D1080u);
  EXPECT_EQ(codigo_control(0x0B, 100, 2, 0), 0x000B0192u);
  // Ours: bus extender, buffered, write access.
  const std::pair<Peticion, std::uint32_t> casos[] = {
      {Peticion::enchufar, 0x2AA004},          {Peticion::desenchufar, 0x2AA008},
      {Peticion::comprobar_version, 0x2AA00C}, {Peticion::esperar_listo, 0x2AA010},
      {Peticion::enviar_ds4, 0x2AA80C},        {Peticion::notificacion_ds4, 0x2AA810},
  };
  for (auto [p, esperado] : casos) EXPECT_EQ(codigo(p), esperado) << std::hex << esperado;
  EXPECT_EQ(texto_guid(INTERFAZ_BUS), "{96E42B22-F5E9-42F8-B043-ED0F932F014F}");
}

TEST(BusVigem, RegistrosConSuTamanoYSusCampos) {
  const auto enchufar = registro_enchufar(3, 0x054C, 0x05C4);
  EXPECT_EQ(std::vector<std::uint8_t>(enchufar.begin(), enchufar.end()),
            (std::vector<std::uint8_t>{16, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0x4C, 0x05, 0xC4, 0x05}));
  const auto propio = registro_enchufar(1);
  EXPECT_EQ(le32(propio, 12), 0u) << "the driver's own ids";

  struct Caso {
    std::vector<std::uint8_t> registro;
    std::uint32_t segundo;  // serial, or the version
  };
  const auto d = registro_desenchufar(0x01020304);
  const auto v = registro_version();
  const auto l = registro_esperar_listo(7);
  const auto n = registro_notificacion_ds4(9);
  const Caso casos[] = {{{d.begin(), d.end()}, 0x01020304},
                        {{v.begin(), v.end()}, 1},
                        {{l.begin(), l.end()}, 7},
                        {{n.begin(), n.end()}, 9}};
  for (const Caso& c : casos) {
    EXPECT_EQ(le32(c.registro, 0), c.registro.size());
    EXPECT_EQ(le32(c.registro, 4), c.segundo);
    for (std::size_t i = 8; i < c.registro.size(); ++i) EXPECT_EQ(c.registro[i], 0) << i;
  }
  EXPECT_EQ(n.size(), 16u);
}

// The report the driver takes is bytes 1 to 9 of the USB input report: whatever the held
// report, the two agree (the counter byte's upper bits aside), and the neutral report is the
// centred sticks with the d-pad at rest (8) and nothing else.
TEST(BusVigem, ElReporteEsElDeEntradaUsb) {
  const auto neutro = registro_envio_ds4(5, ReporteDs4{});
  EXPECT_EQ(std::vector<std::uint8_t>(neutro.begin(), neutro.end()),
            (std::vector<std::uint8_t>{20, 0, 0, 0, 5, 0, 0, 0, 128, 128, 128, 128, 8, 0, 0, 0, 0,
                                       0, 0, 0}));

  // One change at a time, with the bus word it must give (d-pad at rest is 8).
  struct Caso {
    ReporteDs4 reporte;
    std::uint16_t palabra;
    std::uint8_t especiales;
  };
  std::vector<Caso> casos;
  const std::pair<BotonDs4, std::uint16_t> botones[] = {
      {BotonDs4::DS4_BUTTON_SQUARE, 1 << 4},         {BotonDs4::DS4_BUTTON_CROSS, 1 << 5},
      {BotonDs4::DS4_BUTTON_CIRCLE, 1 << 6},         {BotonDs4::DS4_BUTTON_TRIANGLE, 1 << 7},
      {BotonDs4::DS4_BUTTON_SHOULDER_LEFT, 1 << 8},  {BotonDs4::DS4_BUTTON_SHOULDER_RIGHT, 1 << 9},
      {BotonDs4::DS4_BUTTON_TRIGGER_LEFT, 1 << 10},  {BotonDs4::DS4_BUTTON_TRIGGER_RIGHT, 1 << 11},
      {BotonDs4::DS4_BUTTON_SHARE, 1 << 12},         {BotonDs4::DS4_BUTTON_OPTIONS, 1 << 13},
      {BotonDs4::DS4_BUTTON_THUMB_LEFT, 1 << 14},    {BotonDs4::DS4_BUTTON_THUMB_RIGHT, 1 << 15},
  };
  for (auto [b, bit] : botones) {
    Caso c{{}, static_cast<std::uint16_t>(8 | bit), 0};
    c.reporte.botones = static_cast<std::uint16_t>(b);
    casos.push_back(c);
  }
  const std::pair<CrucetaDs4, std::uint16_t> cruceta[] = {
      {CrucetaDs4::DS4_BUTTON_DPAD_NORTH, 0},     {CrucetaDs4::DS4_BUTTON_DPAD_NORTHEAST, 1},
      {CrucetaDs4::DS4_BUTTON_DPAD_EAST, 2},      {CrucetaDs4::DS4_BUTTON_DPAD_SOUTHEAST, 3},
      {CrucetaDs4::DS4_BUTTON_DPAD_SOUTH, 4},     {CrucetaDs4::DS4_BUTTON_DPAD_SOUTHWEST, 5},
      {CrucetaDs4::DS4_BUTTON_DPAD_WEST, 6},      {CrucetaDs4::DS4_BUTTON_DPAD_NORTHWEST, 7},
  };
  for (auto [dir, valor] : cruceta) {
    Caso c{{}, valor, 0};
    c.reporte.cruceta = dir;
    casos.push_back(c);
  }
  for (auto [e, bit] : {std::pair{EspecialDs4::DS4_SPECIAL_BUTTON_PS, 1},
                        std::pair{EspecialDs4::DS4_SPECIAL_BUTTON_TOUCHPAD, 2}}) {
    Caso c{{}, 8, static_cast<std::uint8_t>(bit)};
    c.reporte.especiales = static_cast<std::uint8_t>(e);
    casos.push_back(c);
  }
  // Everything at once, sticks and triggers off centre.
  Caso todo{{}, static_cast<std::uint16_t>(0xFFF0 | 5), 3};
  todo.reporte = {1, 255, 0, 77, 200, 13, 0x0FFF, 3, CrucetaDs4::DS4_BUTTON_DPAD_SOUTHWEST, {}};
  casos.push_back(todo);

  for (const Caso& c : casos) {
    const auto r = registro_envio_ds4(5, c.reporte);
    ASSERT_EQ(r.size(), 20u);
    EXPECT_EQ(r[12] | r[13] << 8, c.palabra) << std::hex << c.palabra;
    EXPECT_EQ(r[14], c.especiales);
    EXPECT_EQ(r[15], c.reporte.bTriggerL);
    EXPECT_EQ(r[16], c.reporte.bTriggerR);
    const auto usb = reporte_usb_ds4(c.reporte, 0);
    for (std::size_t i = 0; i < LEN_REPORTE_DS4; ++i) {
      EXPECT_EQ(r[8 + i], usb[1 + i]) << "byte " << i << ", palabra " << std::hex << c.palabra;
    }
    EXPECT_EQ(r[17] | r[18] | r[19], 0) << "padding";
  }
}

TEST(BusVigem, NotificacionDeVibracionYLuz) {
  std::vector<std::uint8_t> r = {16, 0, 0, 0, 4, 0, 0, 0, 40, 200, 255, 128, 7, 0, 0, 0};
  const auto e = leer_notificacion_ds4(r, 4);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, (EfectosBus{200, 40, ColorLuz{255, 128, 7}})) << "large motor is the strong one";

  // As the output report a game writes on USB: weak at 4, strong at 5, colour at 6..8.
  const auto salida = salida_ds4(*e);
  std::vector<std::uint8_t> esperada(32, 0);
  esperada[0] = 0x05;
  esperada[1] = 0x07;
  esperada[4] = 40;
  esperada[5] = 200;
  esperada[6] = 255;
  esperada[7] = 128;
  esperada[8] = 7;
  EXPECT_EQ(std::vector<std::uint8_t>(salida.begin(), salida.end()), esperada);

  // Without its padding it still carries every field; anything else is not ours or not whole.
  EXPECT_TRUE(leer_notificacion_ds4(std::span(r).first(13), 4).has_value());
  EXPECT_FALSE(leer_notificacion_ds4(std::span(r).first(12), 4).has_value()) << "short";
  EXPECT_FALSE(leer_notificacion_ds4(r, 5).has_value()) << "another target";
  r[0] = 20;
  EXPECT_FALSE(leer_notificacion_ds4(r, 4).has_value()) << "another record";
  EXPECT_FALSE(leer_notificacion_ds4({}, 4).has_value());
}

TEST(BusVigem, QueHacerTrasCadaFallo) {
  using namespace error_win;
  struct Caso {
    PasoBus paso;
    std::uint32_t error;
    Consecuencia consecuencia;
    const char* texto;  // empty when the step does not fail
  };
  const Caso casos[] = {
      {PasoBus::buscar, NO_HAY_MAS, Consecuencia::fallo, "no se encontró el bus ViGEmBus"},
      {PasoBus::buscar, ARCHIVO_NO_ENCONTRADO, Consecuencia::fallo, "no se encontró el bus ViGEmBus"},
      {PasoBus::buscar, 8, Consecuencia::fallo,
       "no se pudo buscar el bus ViGEmBus (error de Windows 8)"},
      {PasoBus::abrir, ACCESO_DENEGADO, Consecuencia::fallo, "Windows negó el acceso al bus ViGEmBus"},
      {PasoBus::abrir, USO_COMPARTIDO, Consecuencia::fallo,
       "el bus ViGEmBus está ocupado por otro programa"},
      {PasoBus::abrir, DISPOSITIVO_DESCONECTADO, Consecuencia::fallo,
       "el bus ViGEmBus desapareció al abrirlo"},
      {PasoBus::abrir, 31, Consecuencia::fallo, "no se pudo abrir el bus ViGEmBus (error de Windows 31)"},
      {PasoBus::version, NO_ADMITIDO, Consecuencia::fallo,
       "la versión instalada de ViGEmBus no es compatible (error de Windows 50)"},
      {PasoBus::enchufar, PARAMETRO_NO_VALIDO, Consecuencia::otra_serie,
       "el bus ViGEmBus no aceptó el mando virtual (error de Windows 87)"},
      {PasoBus::enchufar, ACCESO_DENEGADO, Consecuencia::fallo, "Windows negó el acceso al bus ViGEmBus"},
      {PasoBus::enchufar, SIN_DISPOSITIVO, Consecuencia::fallo,
       "el bus ViGEmBus desapareció al conectar el mando"},
      {PasoBus::esperar_listo, FUNCION_NO_VALIDA, Consecuencia::seguir, ""},
      {PasoBus::esperar_listo, NO_ADMITIDO, Consecuencia::seguir, ""},
      {PasoBus::esperar_listo, 1460, Consecuencia::fallo,
       "el mando virtual no quedó listo en el bus ViGEmBus (error de Windows 1460)"},
      {PasoBus::enviar, DISPOSITIVO_DESCONECTADO, Consecuencia::fallo,
       "el mando virtual se desconectó del bus ViGEmBus"},
      {PasoBus::enviar, PARAMETRO_NO_VALIDO, Consecuencia::fallo,
       "el bus ViGEmBus no aceptó el estado del mando (error de Windows 87)"},
      {PasoBus::notificacion, OPERACION_CANCELADA, Consecuencia::terminar, ""},
      {PasoBus::notificacion, DISPOSITIVO_NO_EXISTE, Consecuencia::terminar, ""},
      {PasoBus::notificacion, 31, Consecuencia::fallo,
       "no llegan del bus ViGEmBus la vibración ni la luz que pide el juego (error de Windows 31)"},
      {PasoBus::desenchufar, DISPOSITIVO_DESCONECTADO, Consecuencia::terminar, ""},
      {PasoBus::desenchufar, PARAMETRO_NO_VALIDO, Consecuencia::fallo,
       "el bus ViGEmBus no pudo quitar el mando virtual (error de Windows 87)"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(consecuencia(c.paso, c.error), c.consecuencia)
        << static_cast<int>(c.paso) << " " << c.error;
    if (*c.texto != '\0') {
      EXPECT_EQ(texto_fallo(c.paso, c.error), c.texto) << static_cast<int>(c.paso) << " " << c.error;
    }
  }
}

// The bus missing (the one failure a machine without the driver can see) reaches the player in
// the virtual controller's own message.
TEST(BusVigem, SinBusElMensajeDelMandoVirtual) {
  auto bus = std::make_shared<plataforma::BusDs4Simulado>();
  bus->fallar_creacion(texto_fallo(PasoBus::buscar, error_win::NO_HAY_MAS));
  VirtualPad pad(bus);
  try {
    pad.connect();
    FAIL() << "connected without a bus";
  } catch (const ViGEmNoDisponible& e) {
    EXPECT_STREQ(e.what(),
                 "no se pudo crear el mando virtual: no se encontró el bus ViGEmBus. Comprueba "
                 "que ViGEmBus este instalado.");
  }
  EXPECT_FALSE(pad.connected());
}

}  // namespace
}  // namespace quorrel::vigem
