// The report buffers of Windows' HID calls: the id byte first (0 on a device without numbered
// reports), lengths from the capabilities, and the seam's reports on either side of them.

#include "plataforma/reportes_hid.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorrel::plataforma::reportes_hid {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A DualShock 4 on USB numbers its reports (input 64, output 32, feature up to 64 bytes); a
// device that numbers none still has the id byte counted in every length.
constexpr Capacidades NUMERADO{64, 32, 64, true};
constexpr Capacidades SIN_NUMEROS{9, 5, 3, false};

TEST(ReportesHid, NumeraSusReportesSiAlgunIdNoEsCero) {
  EXPECT_FALSE(numera_reportes(Bytes{}));
  EXPECT_FALSE(numera_reportes(Bytes{0, 0, 0}));
  EXPECT_TRUE(numera_reportes(Bytes{0, 0x05}));
  EXPECT_TRUE(numera_reportes(Bytes{0x01}));
}

TEST(ReportesHid, SalidaYCaracteristicaRellenasHastaSuLargo) {
  struct Caso {
    const char* que;
    Bytes reporte;
    Capacidades caps;
    std::optional<Bytes> salida;
  };
  Bytes completo(32, 0xAB);
  completo[0] = 0x05;
  Bytes corto(32, 0);
  corto[0] = 0x05;
  corto[1] = 0x07;
  corto[4] = 200;
  const Caso casos[] = {
      {"whole", completo, NUMERADO, completo},
      {"short, padded", {0x05, 0x07, 0, 0, 200}, NUMERADO, corto},
      {"unnumbered, id 0 kept first", {0, 1, 2}, SIN_NUMEROS, Bytes{0, 1, 2, 0, 0}},
      {"longer than the report", Bytes(33, 0x05), NUMERADO, std::nullopt},
      {"empty", {}, NUMERADO, std::nullopt},
      {"no output reports", {0x05, 1}, Capacidades{64, 0, 64, true}, std::nullopt},
      {"id 0 on a numbering device", {0, 1}, NUMERADO, std::nullopt},
      {"an id on a device that numbers none", {0x02, 1}, SIN_NUMEROS, std::nullopt},
  };
  for (const Caso& c : casos) EXPECT_EQ(preparar_salida(c.reporte, c.caps), c.salida) << c.que;

  // A sent feature report goes by the feature length, not the output one.
  EXPECT_EQ(preparar_caracteristica(Bytes{0, 9}, SIN_NUMEROS), (Bytes{0, 9, 0}));
  EXPECT_EQ(preparar_caracteristica(Bytes{0, 9, 9, 9}, SIN_NUMEROS), std::nullopt);
  EXPECT_EQ(preparar_caracteristica(Bytes{0x02}, Capacidades{64, 32, 0, true}), std::nullopt);
}

TEST(ReportesHid, PedirCaracteristica) {
  const auto b = pedir_caracteristica(0x02, NUMERADO);
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->size(), 64u);
  EXPECT_EQ((*b)[0], 0x02);
  EXPECT_EQ(pedir_caracteristica(0, SIN_NUMEROS), (Bytes{0, 0, 0}));
  EXPECT_EQ(pedir_caracteristica(0, NUMERADO), std::nullopt);
  EXPECT_EQ(pedir_caracteristica(0x02, SIN_NUMEROS), std::nullopt);
  EXPECT_EQ(pedir_caracteristica(0x02, Capacidades{64, 32, 0, true}), std::nullopt);
}

TEST(ReportesHid, EntradaSinElCeroDeLosNoNumerados) {
  struct Caso {
    const char* que;
    Bytes leido;
    bool numerados;
    std::size_t cabe;
    Bytes entregado;
  };
  const Caso casos[] = {
      {"numbered: id first", {0x01, 10, 20, 30}, true, 64, {0x01, 10, 20, 30}},
      {"unnumbered: the 0 dropped", {0, 10, 20, 30}, false, 64, {10, 20, 30}},
      {"cut to the destination", {0x01, 10, 20, 30}, true, 2, {0x01, 10}},
      {"unnumbered, cut", {0, 10, 20, 30}, false, 2, {10, 20}},
      {"nothing read", {}, true, 64, {}},
      {"only the id byte", {0}, false, 64, {}},
  };
  for (const Caso& c : casos) {
    Bytes destino(c.cabe, 0xEE);
    const std::size_t n = entregar_entrada(c.leido, c.numerados, destino);
    destino.resize(n);
    EXPECT_EQ(destino, c.entregado) << c.que;
  }
}

TEST(ReportesHid, ElBusSaleDelEnumeradorDelPadre) {
  struct Caso {
    const char* padre;
    BusHid bus;
  };
  const Caso casos[] = {
      {R"(USB\VID_054C&PID_0CE6&MI_03\6&2B1E&0&0003)", BusHid::usb},
      {R"(usb\vid_054c&pid_0ce6\5&1)", BusHid::usb},
      {R"(BTHENUM\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C_PID&0CE6\8&1)", BusHid::bluetooth},
      {R"(BTHLEDevice\{00001812-0000-1000-8000-00805f9b34fb}_Dev_VID&02054c\9&1)", BusHid::bluetooth},
      // Only the enumerator counts: USB further on, or a longer name beginning with it, is not USB.
      {R"(ROOT\USB\0000)", BusHid::desconocido},
      {R"(USBSTOR\DISK&VEN_X\1)", BusHid::desconocido},
      {R"(HID\VID_054C&PID_0CE6\1)", BusHid::desconocido},
      {"USB", BusHid::usb},
      {"", BusHid::desconocido},  // the parent could not be asked
  };
  for (const Caso& c : casos) EXPECT_EQ(bus_de_padre(c.padre), c.bus) << c.padre;
}

TEST(ReportesHid, NumeroDeInterfazDeLaRuta) {
  struct Caso {
    const char* ruta;
    int numero;
  };
  const Caso casos[] = {
      {R"(\\?\hid#vid_054c&pid_0ce6&mi_03#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})", 3},
      {R"(\\?\HID#VID_046D&PID_C52B&MI_0A&COL01#8&1)", 10},
      {R"(\\?\hid#vid_054c&pid_0ce6#7&1a2b&0&0000#{4d1e55b2})", -1},
      {R"(\\?\hid#x&mi_#y&mi_1z&mi_02)", 2},  // malformed marks are passed over
      {"&mi_0", -1},
      {"", -1},
  };
  for (const Caso& c : casos) EXPECT_EQ(numero_interfaz(c.ruta), c.numero) << c.ruta;
}

}  // namespace
}  // namespace quorrel::plataforma::reportes_hid
