// The service's messages: what is read back as written, and what is refused with which words.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "servicio/protocolo.hpp"

namespace quorrel::servicio {
namespace {

std::vector<std::uint8_t> crudo(std::initializer_list<int> bytes) {
  std::vector<std::uint8_t> r;
  for (int b : bytes) r.push_back(static_cast<std::uint8_t>(b));
  return r;
}

std::string error_de(const std::vector<std::uint8_t>& paquete) {
  auto r = decodificar(paquete);
  return std::holds_alternative<ErrorProtocolo>(r) ? std::get<ErrorProtocolo>(r).texto : "";
}

TEST(Protocolo, CadaTipoVuelveComoSeEscribio) {
  std::vector<std::uint8_t> calibracion(DS4_CALIBRACION_LEN, 7);
  calibracion[0] = DS4_CALIBRACION_ID;
  const auto entrada = reporte_usb_ds4(ReporteDs4{}, 3, 999);
  const std::vector<Mensaje> casos = {
      Mensaje{TipoMensaje::permiso, {}},
      mensaje(TipoMensaje::ocultar, "HID/VID_054C&PID_0DF2/usb-0000:00:14.0-2/input3"),
      mensaje(TipoMensaje::renovar, "HID/VID_054C&PID_0CE6/a4:ae:12:00:00:01"),
      mensaje(TipoMensaje::mostrar, "HID/VID_054C&PID_09CC/ñandú"),
      Mensaje{TipoMensaje::mostrar_todo, {}},
      Mensaje{TipoMensaje::lista, {}},
      Mensaje{TipoMensaje::crear_pad, {}},
      mensaje_bytes(TipoMensaje::crear_pad, calibracion),
      mensaje_bytes(TipoMensaje::entrada, entrada),
      mensaje_lineas(TipoMensaje::ok, {"uno", "dos"}),
      mensaje(TipoMensaje::rechazo, "el mando ya lo tiene escondido otro cliente (pid 12)"),
      mensaje_bytes(TipoMensaje::salida, std::vector<std::uint8_t>(4096, 5)),
  };
  for (const auto& m : casos) {
    auto r = decodificar(codificar(m));
    ASSERT_TRUE(std::holds_alternative<Mensaje>(r))
        << static_cast<int>(m.tipo) << ": " << std::get<ErrorProtocolo>(r).texto;
    EXPECT_EQ(std::get<Mensaje>(r), m);
  }
  EXPECT_EQ(lineas(mensaje_lineas(TipoMensaje::ok, {"a", "b"})), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(lineas(mensaje_lineas(TipoMensaje::ok, {})).empty());
}

TEST(Protocolo, LoQueNoEsUnMensajeSeRechazaConSuMotivo) {
  const std::vector<std::uint8_t> calibracion_corta(10, DS4_CALIBRACION_ID);
  auto con = [](TipoMensaje t, std::vector<std::uint8_t> carga) { return codificar(Mensaje{t, std::move(carga)}); };
  auto entrada = codificar(mensaje_bytes(TipoMensaje::entrada, reporte_usb_ds4(ReporteDs4{}, 0)));
  auto sin_final = entrada;
  sin_final.pop_back();
  auto otra_version = codificar(Mensaje{TipoMensaje::permiso, {}});
  otra_version[2] = 2;
  auto largo_mentido = codificar(mensaje(TipoMensaje::ocultar, "abc"));
  largo_mentido[4] = 10;
  const struct {
    std::vector<std::uint8_t> paquete;
    const char* motivo;
  } casos[] = {
      {{}, "truncado"},
      {crudo({'Q', 'S', 1, 1, 0}), "truncado"},
      {sin_final, "truncado"},
      {largo_mentido, "truncado"},
      {std::vector<std::uint8_t>(MAX_MENSAJE + 1, 'Q'), "máximo"},
      {crudo({'X', 'S', 1, 1, 0, 0}), "no es un mensaje"},
      {otra_version, "versión del protocolo 2"},
      {crudo({'Q', 'S', 1, 99, 0, 0}), "desconocido"},
      {con(TipoMensaje::permiso, {1}), "no lleva datos"},
      {con(TipoMensaje::ocultar, {}), "identidad"},
      {con(TipoMensaje::ocultar, std::vector<std::uint8_t>(MAX_IDENTIDAD + 1, 'a')), "identidad"},
      {con(TipoMensaje::ocultar, crudo({'a', '\n', 'b'})), "identidad"},
      {con(TipoMensaje::mostrar, crudo({0xC3, 0x28})), "identidad"},
      // A descriptor of the client's own is never taken, whatever its size.
      {con(TipoMensaje::crear_pad, std::vector<std::uint8_t>(200, 0x05)), "descriptor propio"},
      {con(TipoMensaje::crear_pad, calibracion_corta), "descriptor propio"},
      {con(TipoMensaje::entrada, std::vector<std::uint8_t>(DS4_ENTRADA_LEN, 0x02)), "0x01"},
      {con(TipoMensaje::entrada, std::vector<std::uint8_t>(10, 0x01)), "0x01"},
      {con(TipoMensaje::salida, {}), "vacío"},
  };
  for (const auto& c : casos) {
    const std::string e = error_de(c.paquete);
    EXPECT_NE(e.find(c.motivo), std::string::npos) << "«" << e << "» no dice " << c.motivo;
  }
  EXPECT_THROW(codificar(Mensaje{TipoMensaje::salida, std::vector<std::uint8_t>(MAX_MENSAJE, 1)}),
               std::length_error);
}

TEST(EntradaDs4, SoloPasaUnInformeQueLaFamiliaPodriaHaberHecho) {
  ReporteDs4 r;
  r.bThumbLX = 3;
  r.bThumbRY = 250;
  r.bTriggerR = 128;
  r.botones = static_cast<std::uint16_t>(BotonDs4::DS4_BUTTON_CROSS) |
              static_cast<std::uint16_t>(BotonDs4::DS4_BUTTON_THUMB_RIGHT);
  r.especiales = static_cast<std::uint8_t>(EspecialDs4::DS4_SPECIAL_BUTTON_PS);
  r.cruceta = CrucetaDs4::DS4_BUTTON_DPAD_SOUTHWEST;
  // Motion, a finger and the battery travel too.
  r.sensores.giro = {160, -3200, 7};
  r.sensores.acel = {-8192, 0, 8191};
  r.sensores.contactos[1] = {true, 93, 1919, 941};
  r.sensores.bateria = 0x1B;
  const auto bien = reporte_usb_ds4(r, 41, 0xBEEF);
  ASSERT_TRUE(leer_entrada_ds4(bien));
  EXPECT_EQ(*leer_entrada_ds4(bien), r);
  EXPECT_EQ(*leer_entrada_ds4(reporte_usb_ds4(ReporteDs4{}, 0)), ReporteDs4{});

  auto hat_fuera = bien;
  hat_fuera[5] = static_cast<std::uint8_t>((hat_fuera[5] & 0xF0) | 0x0C);
  auto byte_extra = bien;
  byte_extra[50] = 1;  // a second touch report, which the family never writes
  auto otro_id = bien;
  otro_id[0] = 0x11;
  for (const auto& mal : {hat_fuera, byte_extra, otro_id}) EXPECT_FALSE(leer_entrada_ds4(mal));
  EXPECT_FALSE(leer_entrada_ds4(std::span(bien.data(), bien.size() - 1)));
}

}  // namespace
}  // namespace quorrel::servicio
