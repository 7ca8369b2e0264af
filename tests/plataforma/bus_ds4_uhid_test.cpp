// The uhid virtual controller, with a socket pair standing in for /dev/uhid: the test plays the
// kernel's side of the event stream.

#include <gtest/gtest.h>

#include <linux/uhid.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "plataforma/linux/bus_ds4_uhid.hpp"

namespace quorrel::plataforma {
namespace {

// One field of input report 0x01 as the descriptor declares it.
struct Campo {
  int pagina;
  int uso;
  int bit;     // offset from the start of the report, id byte included
  int tam;     // bits
  int minimo;  // logical range
  int maximo;
  int banderas;  // the Input item's data bits
};

// Sizes in bytes, id byte included, of each report the descriptor declares, by (main item
// kind, report id), and the fields of input report 0x01. A small walker over the short items of
// the HID report descriptor.
struct Declarado {
  std::map<std::pair<int, int>, int> bits;  // kind: 0x80 input, 0x90 output, 0xB0 feature
  std::vector<Campo> entrada;               // input 0x01, one per usage, in report order
  std::vector<std::pair<int, int>> usos_entrada() const {
    std::vector<std::pair<int, int>> u;
    for (const Campo& c : entrada) u.emplace_back(c.pagina, c.uso);
    return u;
  }
};

Declarado recorrer(std::span<const std::uint8_t> d) {
  Declarado r;
  int tam = 0, cuenta = 0, id = 0, pagina = 0, profundidad = 0, minimo = 0, maximo = 0;
  std::vector<int> usos;
  int uso_min = -1, uso_max = -1;
  for (std::size_t i = 0; i < d.size();) {
    const std::uint8_t prefijo = d[i];
    std::size_t n = prefijo & 0x03;
    if (n == 3) n = 4;
    if (i + 1 + n > d.size()) {
      ADD_FAILURE() << "item cortado en " << i;
      break;
    }
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v |= static_cast<std::uint32_t>(d[i + 1 + k]) << (8 * k);
    // Logical limits are signed in the item's own width.
    auto con_signo = [&] {
      if (n == 0) return 0;
      const std::uint32_t signo = 1u << (8 * n - 1);
      return (v & signo) ? static_cast<int>(static_cast<std::int64_t>(v) - (std::int64_t{1} << (8 * n)))
                         : static_cast<int>(v);
    };
    const int item = prefijo & 0xFC;
    switch (item) {
      case 0x04: pagina = static_cast<int>(v); break;
      case 0x14: minimo = con_signo(); break;
      case 0x24: maximo = con_signo(); break;
      case 0x74: tam = static_cast<int>(v); break;
      case 0x94: cuenta = static_cast<int>(v); break;
      case 0x84: id = static_cast<int>(v); break;
      case 0x08: usos.push_back(static_cast<int>(v)); break;
      case 0x18: uso_min = static_cast<int>(v); break;
      case 0x28: uso_max = static_cast<int>(v); break;
      case 0xA0: ++profundidad; usos.clear(); break;
      case 0xC0: --profundidad; break;
      case 0x80:
      case 0x90:
      case 0xB0: {
        int& bits = r.bits[{item, id}];
        if (bits == 0) bits = 8;  // the id byte
        if (item == 0x80 && id == 1) {
          std::vector<int> lista;
          if (uso_min >= 0) {
            for (int u = uso_min; u <= uso_max; ++u) lista.push_back(u);
          }
          lista.insert(lista.end(), usos.begin(), usos.end());
          // One usage per field; the last usage covers any fields left over.
          if (lista.empty()) lista.push_back(-1);  // constant padding: no usage
          for (int k = 0; k < cuenta; ++k) {
            if (k < static_cast<int>(lista.size())) {
              r.entrada.push_back({pagina, lista[static_cast<std::size_t>(k)], bits + k * tam, tam,
                                   minimo, maximo, static_cast<int>(v)});
            } else {
              r.entrada.back().tam += tam;  // a run of same-usage fields (vendor padding)
            }
          }
        }
        bits += tam * cuenta;
        usos.clear();
        uso_min = uso_max = -1;
        break;
      }
      default: break;
    }
    i += 1 + n;
  }
  EXPECT_EQ(profundidad, 0);
  return r;
}

TEST(DescriptorDs4, DeclaraLosReportesConSusTamanos) {
  const Declarado d = recorrer(descriptor_ds4());
  const std::map<std::pair<int, int>, int> esperado = {
      {{0x80, DS4_ENTRADA_ID}, static_cast<int>(DS4_ENTRADA_LEN) * 8},
      {{0x90, DS4_SALIDA_ID}, static_cast<int>(DS4_SALIDA_LEN) * 8},
      {{0xB0, DS4_CALIBRACION_ID}, static_cast<int>(DS4_CALIBRACION_LEN) * 8},
      {{0xB0, DS4_MAC_ID}, static_cast<int>(DS4_MAC_LEN) * 8},
      {{0xB0, DS4_EMPAREJADO_ID}, static_cast<int>(DS4_EMPAREJADO_LEN) * 8},
      {{0xB0, DS4_FIRMWARE_ID}, static_cast<int>(DS4_FIRMWARE_LEN) * 8},
  };
  EXPECT_EQ(d.bits, esperado);
  // Sticks, hat, 14 buttons, the counter, then the analog triggers, in report order.
  std::vector<std::pair<int, int>> usos = {{1, 0x30}, {1, 0x31}, {1, 0x32}, {1, 0x35}, {1, 0x39}};
  for (int b = 1; b <= 14; ++b) usos.emplace_back(9, b);
  usos.insert(usos.end(), {{0xFF00, 0x20}, {1, 0x33}, {1, 0x34}, {0xFF00, 0x21}});
  EXPECT_EQ(d.usos_entrada(), usos);
}

// Each field sits where the controller's report builder writes it, with the range a game reads
// it by: byte 0 the id, 1-4 the sticks, byte 5 the hat's low nibble and buttons 1-4, byte 6
// buttons 5-12, byte 7 buttons 13-14 and the counter, bytes 8-9 the analog triggers.
TEST(DescriptorDs4, CadaCampoEnSuBitYConSuRango) {
  const Declarado d = recorrer(descriptor_ds4());
  auto campo = [&](int pagina, int uso) -> std::optional<Campo> {
    for (const Campo& c : d.entrada) {
      if (c.pagina == pagina && c.uso == uso) return c;
    }
    return std::nullopt;
  };
  struct Caso {
    int pagina, uso, bit, tam, minimo, maximo;
  };
  std::vector<Caso> casos = {
      {1, 0x30, 8, 8, 0, 255},   {1, 0x31, 16, 8, 0, 255},     {1, 0x32, 24, 8, 0, 255},
      {1, 0x35, 32, 8, 0, 255},  {1, 0x39, 40, 4, 0, 7},       {0xFF00, 0x20, 58, 6, 0, 63},
      {1, 0x33, 64, 8, 0, 255},  {1, 0x34, 72, 8, 0, 255},     {0xFF00, 0x21, 80, 54 * 8, 0, 255},
  };
  for (int b = 1; b <= 14; ++b) casos.push_back({9, b, 44 + (b - 1), 1, 0, 1});
  for (const Caso& c : casos) {
    const auto f = campo(c.pagina, c.uso);
    ASSERT_TRUE(f) << std::hex << c.pagina << ":" << c.uso;
    EXPECT_EQ(f->bit, c.bit) << std::hex << c.pagina << ":" << c.uso;
    EXPECT_EQ(f->tam, c.tam) << std::hex << c.pagina << ":" << c.uso;
    EXPECT_EQ(f->minimo, c.minimo) << std::hex << c.pagina << ":" << c.uso;
    EXPECT_EQ(f->maximo, c.maximo) << std::hex << c.pagina << ":" << c.uso;
    EXPECT_EQ(f->banderas & 0x03, 0x02) << "data, variable";
  }
  // The hat's rest value (8) is outside 0..7 and must read as "no direction".
  EXPECT_EQ(campo(1, 0x39)->banderas & 0x40, 0x40) << "null state";

  // The report builder agrees: each control lands on the bits its usage is declared at.
  auto bit_puesto = [](const std::array<std::uint8_t, DS4_ENTRADA_LEN>& b, int bit) {
    return (b[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1;
  };
  const std::pair<BotonDs4, int> botones[] = {
      {BotonDs4::DS4_BUTTON_SQUARE, 1},         {BotonDs4::DS4_BUTTON_CROSS, 2},
      {BotonDs4::DS4_BUTTON_CIRCLE, 3},         {BotonDs4::DS4_BUTTON_TRIANGLE, 4},
      {BotonDs4::DS4_BUTTON_SHOULDER_LEFT, 5},  {BotonDs4::DS4_BUTTON_SHOULDER_RIGHT, 6},
      {BotonDs4::DS4_BUTTON_TRIGGER_LEFT, 7},   {BotonDs4::DS4_BUTTON_TRIGGER_RIGHT, 8},
      {BotonDs4::DS4_BUTTON_SHARE, 9},          {BotonDs4::DS4_BUTTON_OPTIONS, 10},
      {BotonDs4::DS4_BUTTON_THUMB_LEFT, 11},    {BotonDs4::DS4_BUTTON_THUMB_RIGHT, 12},
  };
  for (const auto& [flag, uso] : botones) {
    ReporteDs4 r;
    r.botones = static_cast<std::uint16_t>(flag);
    EXPECT_EQ(bit_puesto(reporte_usb_ds4(r, 0), campo(9, uso)->bit), 1) << "button " << uso;
  }
  const std::pair<EspecialDs4, int> especiales[] = {{EspecialDs4::DS4_SPECIAL_BUTTON_PS, 13},
                                                    {EspecialDs4::DS4_SPECIAL_BUTTON_TOUCHPAD, 14}};
  for (const auto& [especial, uso] : especiales) {
    ReporteDs4 r;
    r.especiales = static_cast<std::uint8_t>(especial);
    EXPECT_EQ(bit_puesto(reporte_usb_ds4(r, 0), campo(9, uso)->bit), 1) << "button " << uso;
  }
  ReporteDs4 ejes;
  ejes.bThumbLX = 11;
  ejes.bThumbLY = 22;
  ejes.bThumbRX = 33;
  ejes.bThumbRY = 44;
  ejes.bTriggerL = 55;
  ejes.bTriggerR = 66;
  const auto b = reporte_usb_ds4(ejes, 0);
  const std::pair<int, int> bytes[] = {{0x30, 11}, {0x31, 22}, {0x32, 33}, {0x35, 44}, {0x33, 55}, {0x34, 66}};
  for (const auto& [uso, valor] : bytes) {
    EXPECT_EQ(b[static_cast<std::size_t>(campo(1, uso)->bit / 8)], valor) << std::hex << uso;
  }
}

TEST(ReporteUsbDs4, DisposicionDeBytes) {
  EXPECT_EQ(reporte_usb_ds4(ReporteDs4{}, 0)[5], 0x08) << "cruceta en reposo";
  struct Caso {
    BotonDs4 flag;
    std::size_t byte;
    std::uint8_t bit;
  };
  for (const Caso& c : std::vector<Caso>{
           {BotonDs4::DS4_BUTTON_SQUARE, 5, 4},         {BotonDs4::DS4_BUTTON_CROSS, 5, 5},
           {BotonDs4::DS4_BUTTON_CIRCLE, 5, 6},         {BotonDs4::DS4_BUTTON_TRIANGLE, 5, 7},
           {BotonDs4::DS4_BUTTON_SHOULDER_LEFT, 6, 0},  {BotonDs4::DS4_BUTTON_SHOULDER_RIGHT, 6, 1},
           {BotonDs4::DS4_BUTTON_TRIGGER_LEFT, 6, 2},   {BotonDs4::DS4_BUTTON_TRIGGER_RIGHT, 6, 3},
           {BotonDs4::DS4_BUTTON_SHARE, 6, 4},          {BotonDs4::DS4_BUTTON_OPTIONS, 6, 5},
           {BotonDs4::DS4_BUTTON_THUMB_LEFT, 6, 6},     {BotonDs4::DS4_BUTTON_THUMB_RIGHT, 6, 7},
       }) {
    ReporteDs4 r;
    r.botones = static_cast<std::uint16_t>(c.flag);
    const auto b = reporte_usb_ds4(r, 0);
    EXPECT_EQ(b[c.byte] & ~(c.byte == 5 ? 0x0F : 0x00), 1 << c.bit)
        << "flag " << static_cast<int>(c.flag);
    EXPECT_EQ(b[c.byte == 5 ? 6 : 5] & (c.byte == 5 ? 0xFF : 0xF0), 0);
  }
  ReporteDs4 r;
  r.especiales = static_cast<std::uint8_t>(EspecialDs4::DS4_SPECIAL_BUTTON_TOUCHPAD);
  EXPECT_EQ(reporte_usb_ds4(r, 0x3F)[7], 0x02 | (0x3F << 2));
  r.especiales = static_cast<std::uint8_t>(EspecialDs4::DS4_SPECIAL_BUTTON_PS);
  EXPECT_EQ(reporte_usb_ds4(r, 1)[7], 0x01 | (1 << 2));
  const CrucetaDs4 cruceta[] = {
      CrucetaDs4::DS4_BUTTON_DPAD_NORTH, CrucetaDs4::DS4_BUTTON_DPAD_NORTHEAST,
      CrucetaDs4::DS4_BUTTON_DPAD_EAST,  CrucetaDs4::DS4_BUTTON_DPAD_SOUTHEAST,
      CrucetaDs4::DS4_BUTTON_DPAD_SOUTH, CrucetaDs4::DS4_BUTTON_DPAD_SOUTHWEST,
      CrucetaDs4::DS4_BUTTON_DPAD_WEST,  CrucetaDs4::DS4_BUTTON_DPAD_NORTHWEST,
  };
  for (int h = 0; h < 8; ++h) {
    ReporteDs4 c;
    c.cruceta = cruceta[h];
    EXPECT_EQ(reporte_usb_ds4(c, 0)[5], h);
  }
}

// The kernel's side of one device.
class UhidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // a closed peer must show as an error, not kill the test
    bus = std::make_shared<BusDs4Uhid>([this]() -> int {
      int par[2];
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, par) != 0) return -1;
      nucleo.push_back(par[1]);
      return par[0];
    });
  }
  void TearDown() override {
    for (int fd : nucleo) ::close(fd);
  }

  std::optional<uhid_event> leer(int fd, int ms = 5000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    uhid_event ev{};
    const ssize_t n = ::read(fd, &ev, sizeof ev);
    if (n <= 0) return std::nullopt;
    return ev;
  }
  void mandar(int fd, const uhid_event& ev) {
    ASSERT_EQ(::write(fd, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
  }
  // Asks for report `rnum` as the kernel would; returns the reply.
  uhid_get_report_reply_req pedir(int fd, std::uint32_t id, std::uint8_t rnum,
                                  std::uint8_t rtype = UHID_FEATURE_REPORT) {
    uhid_event ev{};
    ev.type = UHID_GET_REPORT;
    ev.u.get_report.id = id;
    ev.u.get_report.rnum = rnum;
    ev.u.get_report.rtype = rtype;
    mandar(fd, ev);
    auto r = leer(fd);
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    EXPECT_EQ(r->type, UHID_GET_REPORT_REPLY);
    EXPECT_EQ(r->u.get_report_reply.id, id);
    return r->u.get_report_reply;
  }
  // Plugs a controller in and consumes its creation event.
  std::pair<std::unique_ptr<ObjetivoDs4>, uhid_create2_req> enchufar() {
    auto objetivo = bus->crear_objetivo();
    auto ev = leer(nucleo.back());
    EXPECT_TRUE(ev.has_value());
    EXPECT_EQ(ev ? ev->type : 0u, UHID_CREATE2);
    return {std::move(objetivo), ev ? ev->u.create2 : uhid_create2_req{}};
  }

  std::shared_ptr<BusDs4Uhid> bus;
  std::vector<int> nucleo;
};

TEST_F(UhidTest, LaCreacionPresentaUnDualShock4UsbConSuDescriptor) {
  auto [objetivo, c] = enchufar();
  EXPECT_EQ(c.bus, 0x03u);
  EXPECT_EQ(c.vendor, 0x054Cu);
  EXPECT_EQ(c.product, 0x05C4u);
  EXPECT_EQ(c.version, 0x0111u) << "the version games' controller libraries map exactly";
  EXPECT_GT(std::strlen(reinterpret_cast<const char*>(c.name)), 0u);
  const auto d = descriptor_ds4();
  ASSERT_EQ(c.rd_size, d.size());
  EXPECT_EQ(std::memcmp(c.rd_data, d.data(), d.size()), 0);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(c.uniq)), 17u) << "aa:bb:cc:dd:ee:ff";

  // Asked for before anything was sent, the input report is a well-formed neutral one.
  const auto r = pedir(nucleo.back(), 3, DS4_ENTRADA_ID, UHID_INPUT_REPORT);
  EXPECT_EQ(r.err, 0);
  ASSERT_EQ(r.size, DS4_ENTRADA_LEN);
  EXPECT_EQ(std::vector<std::uint8_t>(r.data, r.data + 10),
            (std::vector<std::uint8_t>{0x01, 128, 128, 128, 128, 0x08, 0, 0, 0, 0}));
}

TEST_F(UhidTest, ContestaLasPeticionesDeCaracteristicasDelControlador) {
  auto [objetivo, c] = enchufar();
  const int fd = nucleo.back();
  const std::string uniq(reinterpret_cast<const char*>(c.uniq));

  struct Caso {
    std::uint8_t id;
    std::size_t len;
  };
  std::uint32_t peticion = 7;
  for (const Caso& caso : std::vector<Caso>{{DS4_CALIBRACION_ID, DS4_CALIBRACION_LEN},
                                            {DS4_MAC_ID, DS4_MAC_LEN},
                                            {DS4_EMPAREJADO_ID, DS4_EMPAREJADO_LEN},
                                            {DS4_FIRMWARE_ID, DS4_FIRMWARE_LEN}}) {
    const auto r = pedir(fd, ++peticion, caso.id);
    EXPECT_EQ(r.err, 0) << int(caso.id);
    ASSERT_EQ(r.size, caso.len) << int(caso.id);
    EXPECT_EQ(r.data[0], caso.id);
    if (caso.id == DS4_MAC_ID || caso.id == DS4_EMPAREJADO_ID) {
      char texto[18];
      std::snprintf(texto, sizeof texto, "%02x:%02x:%02x:%02x:%02x:%02x", r.data[6], r.data[5],
                    r.data[4], r.data[3], r.data[2], r.data[1]);
      EXPECT_EQ(texto, uniq) << "address sent last octet first";
    }
    if (caso.id == DS4_CALIBRACION_ID) {
      const auto le = [&](std::size_t o) {
        return static_cast<std::int16_t>(r.data[o] | (r.data[o + 1] << 8));
      };
      // Either layout of the six gyro limits gives non-zero ranges, and so do the speeds and
      // the accelerometer limits.
      for (auto [mas, menos] : std::vector<std::pair<std::size_t, std::size_t>>{
               {7, 9}, {11, 13}, {15, 17}, {7, 13}, {9, 15}, {11, 17}, {23, 25}, {27, 29}, {31, 33}}) {
        EXPECT_NE(le(mas) - le(menos), 0) << mas << "/" << menos;
      }
      EXPECT_NE(le(19) + le(21), 0);
    }
    if (caso.id == DS4_FIRMWARE_ID) {
      EXPECT_NE(r.data[35] | (r.data[36] << 8), 0);
      EXPECT_NE(r.data[41] | (r.data[42] << 8), 0);
    }
  }
  const auto desconocido = pedir(fd, 99, 0x42);
  EXPECT_NE(desconocido.err, 0);

  // A second controller has an address of its own (the kernel refuses a repeated one).
  auto [otro, c2] = enchufar();
  EXPECT_NE(std::string(reinterpret_cast<const char*>(c2.uniq)), uniq);
}

// The game's output reports reach the receiver whole; a calibration given at creation answers the
// kernel's calibration request instead of the fixed one.
TEST_F(UhidTest, EntregaLasSalidasDelJuegoYContestaConLaCalibracionDada) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::uint8_t>> recibidas;
  OpcionesObjetivoDs4 opciones;
  opciones.al_recibir_salida = [&](std::span<const std::uint8_t> r) {
    std::lock_guard<std::mutex> lock(m);
    recibidas.emplace_back(r.begin(), r.end());
    cv.notify_all();
  };
  opciones.calibracion.assign(DS4_CALIBRACION_LEN, 0x5A);
  opciones.calibracion[0] = DS4_CALIBRACION_ID;
  auto objetivo = bus->crear_objetivo(opciones);
  const int fd = nucleo.back();
  ASSERT_EQ(leer(fd)->type, UHID_CREATE2);

  uhid_event ev{};
  ev.type = UHID_OUTPUT;
  ev.u.output.size = 32;
  ev.u.output.data[0] = 0x05;
  ev.u.output.data[4] = 0xC8;  // weak motor
  ev.u.output.data[5] = 0x40;  // strong motor
  mandar(fd, ev);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !recibidas.empty(); }));
    ASSERT_EQ(recibidas[0].size(), 32u);
    EXPECT_EQ(recibidas[0][0], 0x05);
    EXPECT_EQ(recibidas[0][4], 0xC8);
    EXPECT_EQ(recibidas[0][5], 0x40);
  }
  const auto r = pedir(fd, 3, DS4_CALIBRACION_ID);
  ASSERT_EQ(r.size, DS4_CALIBRACION_LEN);
  EXPECT_TRUE(std::equal(opciones.calibracion.begin(), opciones.calibracion.end(), r.data));
  EXPECT_EQ(pedir(fd, 4, DS4_MAC_ID).size, DS4_MAC_LEN) << "the other requests keep their replies";
}

TEST_F(UhidTest, EnviarEscribeElReporteDeEntradaYSoltarLoDestruye) {
  auto [objetivo, c] = enchufar();
  const int fd = nucleo.back();

  // The kernel's start, open, output (lightbar) and set-report events get no reply but the last.
  uhid_event ev{};
  ev.type = UHID_START;
  mandar(fd, ev);
  ev.type = UHID_OPEN;
  mandar(fd, ev);
  ev = {};
  ev.type = UHID_OUTPUT;
  ev.u.output.size = DS4_SALIDA_LEN;
  ev.u.output.data[0] = DS4_SALIDA_ID;
  mandar(fd, ev);
  ev = {};
  ev.type = UHID_SET_REPORT;
  ev.u.set_report.id = 31;
  ev.u.set_report.rnum = 0x13;
  mandar(fd, ev);
  auto resp = leer(fd);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->type, UHID_SET_REPORT_REPLY);
  EXPECT_EQ(resp->u.set_report_reply.id, 31u);

  objetivo->reiniciar();
  objetivo->pulsar(BotonDs4::DS4_BUTTON_CROSS);
  objetivo->pulsar(BotonDs4::DS4_BUTTON_SHOULDER_RIGHT);
  objetivo->pulsar(BotonDs4::DS4_BUTTON_THUMB_RIGHT);
  objetivo->pulsar_especial(EspecialDs4::DS4_SPECIAL_BUTTON_PS);
  objetivo->poner_cruceta(CrucetaDs4::DS4_BUTTON_DPAD_SOUTHWEST);
  objetivo->poner_bytes(1, 2, 250, 255, 128, 7);
  objetivo->enviar();
  objetivo->enviar();

  std::uint8_t contador = 0;
  for (int i = 0; i < 2; ++i) {
    auto in = leer(fd);
    ASSERT_TRUE(in);
    ASSERT_EQ(in->type, UHID_INPUT2);
    ASSERT_EQ(in->u.input2.size, DS4_ENTRADA_LEN);
    const std::uint8_t* b = in->u.input2.data;
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2], 2);
    EXPECT_EQ(b[3], 250);
    EXPECT_EQ(b[4], 255);
    EXPECT_EQ(b[5], 0x05 | 0x20);  // south-west, Cross
    EXPECT_EQ(b[6], 0x02 | 0x80);  // R1, R3
    EXPECT_EQ(b[7] & 0x03, 0x01);  // PS
    EXPECT_EQ(b[8], 128);
    EXPECT_EQ(b[9], 7);
    EXPECT_EQ(b[35] & 0x80, 0x80) << "no finger on the touchpad";
    if (i == 1) {
      EXPECT_EQ(b[7] >> 2, (contador + 1) & 0x3F) << "the counter advances";
    }
    contador = static_cast<std::uint8_t>(b[7] >> 2);
  }
  // The input report can also be read back on request.
  const auto actual = pedir(fd, 5, DS4_ENTRADA_ID, UHID_INPUT_REPORT);
  EXPECT_EQ(actual.size, DS4_ENTRADA_LEN);
  EXPECT_EQ(actual.data[1], 1);

  objetivo->soltar();
  auto fin = leer(fd);
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->type, UHID_DESTROY);
  objetivo->soltar();  // once only
  EXPECT_FALSE(leer(fd, 100));
  EXPECT_THROW(objetivo->enviar(), std::runtime_error);
}

TEST_F(UhidTest, DestruirSinSoltarTambienDesenchufa) {
  auto [objetivo, c] = enchufar();
  objetivo.reset();
  auto fin = leer(nucleo.back());
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->type, UHID_DESTROY);
}

TEST_F(UhidTest, UnFlujoCerradoHaceFallarElEnvioConElErrorDelSistema) {
  auto [objetivo, c] = enchufar();
  ::close(nucleo.back());
  nucleo.pop_back();
  try {
    objetivo->enviar();
    FAIL() << "no fallo";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("/dev/uhid: ", 0), 0u) << e.what();
  }
  EXPECT_THROW(objetivo->soltar(), std::runtime_error);
}

TEST(BusDs4Uhid, SinPermisoLaCreacionFallaConElTextoDelSistema) {
  BusDs4Uhid bus([] {
    errno = EACCES;
    return -1;
  });
  try {
    bus.crear_objetivo();
    FAIL() << "no fallo";
  } catch (const std::runtime_error& e) {
    // The system's text first, then where the access comes from and how to reload it.
    std::string texto = e.what();
    EXPECT_EQ(texto.rfind("/dev/uhid: Permission denied; ", 0), 0u) << texto;
    EXPECT_NE(texto.find("/usr/lib/udev/rules.d/70-quorrel.rules"), std::string::npos) << texto;
    EXPECT_NE(texto.find("udevadm control --reload-rules"), std::string::npos) << texto;
  }
}

}  // namespace
}  // namespace quorrel::plataforma
