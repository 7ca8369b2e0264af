#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "comun/json.hpp"
#include "plataforma/archivos.hpp"
#include "mantenimiento/serial_pc.hpp"
#include "mantenimiento/sha256.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

plataforma::Sistema& sis() {
  static const auto s = pruebas::nativa().sistema;
  return *s;
}

// What the machine tells about itself, as a test sets it.
class SistemaFijo final : public plataforma::Sistema {
 public:
  SistemaFijo(std::optional<std::string> id, std::optional<std::uint64_t> mac) : _id(id), _mac(mac) {}
  std::optional<std::string> id_maquina() override { return _id; }
  std::optional<std::uint64_t> direccion_hardware() override { return _mac; }
  bool es_administrador() override { return false; }
  std::optional<std::string> variable(const std::string&) override { return std::nullopt; }

 private:
  std::optional<std::string> _id;
  std::optional<std::uint64_t> _mac;
};

TEST(SerialPc, LaIdentidadVieneDelIdDeMaquinaLuegoDeLaDireccionYSinoDelAzar) {
  SistemaFijo con_id("abc123", 42);
  SistemaFijo vacio(std::string(), 0x0011223344ULL);
  SistemaFijo sin_id(std::nullopt, 0x0011223344ULL);
  SistemaFijo nada(std::nullopt, std::nullopt);
  EXPECT_EQ(serial_interno::_machine_id(con_id), "abc123");
  EXPECT_EQ(serial_interno::_machine_id(vacio), std::to_string(0x0011223344ULL));  // an empty id is none
  EXPECT_EQ(serial_interno::_machine_id(sin_id), std::to_string(0x0011223344ULL));
  const std::string azar = serial_interno::_machine_id(nada);
  EXPECT_FALSE(azar.empty());
  EXPECT_EQ(serial_interno::_machine_id(nada), azar);  // the random node holds for the process
  EXPECT_NE(serial_pc(con_id), serial_pc(sin_id));
  EXPECT_EQ(serial_pc(sin_id), serial_pc(vacio));
}

TEST(SerialPc, SerialEstableDeOchoDigitosHex) {
  auto sn = serial_pc(sis());
  ASSERT_EQ(sn.size(), LARGO_SERIAL);
  for (char c : sn) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << sn;
  EXPECT_EQ(serial_pc(sis()), sn);
  EXPECT_FALSE(serial_interno::_machine_id(sis()).empty());
  EXPECT_EQ(serial_interno::_machine_id(sis()), serial_interno::_machine_id(sis()));  // even the random fallback holds for the process
}

TEST(SerialPc, NombreConSerial) {
  struct Caso { const char* ruta; std::optional<std::string_view> sn; const char* esperado; };
  const Caso casos[] = {
      {"/opt/q/Quorrel.exe", "ABCDEF12", "/opt/q/Quorrel-ABCDEF12.exe"},
      {"/opt/q/Quorrel-ABCDEF12.exe", "ABCDEF12", "/opt/q/Quorrel-ABCDEF12.exe"},   // own serial
      {"/opt/q/Quorrel-00112233.exe", "ABCDEF12", "/opt/q/Quorrel-ABCDEF12.exe"},   // other serial
      {"/opt/q/Quorrel-abcdef12.exe", "ABCDEF12", "/opt/q/Quorrel-abcdef12-ABCDEF12.exe"},  // lower case
      {"/opt/q/Quorrel-00112233-44556677.exe", "ABCDEF12", "/opt/q/Quorrel-00112233-ABCDEF12.exe"},
      {"/opt/q/Quorrel-0011223.exe", "ABCDEF12", "/opt/q/Quorrel-0011223-ABCDEF12.exe"},  // 7 digits
      {"/opt/q/-00112233.exe", "ABCDEF12", "/opt/q/-00112233-ABCDEF12.exe"},  // nothing before it
      {"/opt/q/Quorrel.exe", "", "/opt/q/Quorrel.exe"},                       // empty serial
      {"/opt/q/quorrel", "ABCDEF12", "/opt/q/quorrel-ABCDEF12"},              // no extension
      {"/opt/q/quorrel-00112233", "ABCDEF12", "/opt/q/quorrel-ABCDEF12"},
      {"/opt/q.d/quorrel.tar.gz", "ABCDEF12", "/opt/q.d/quorrel.tar-ABCDEF12.gz"},  // last dot
      {"/opt/q/Quorrel.exe", "abcdef12", "/opt/q/Quorrel-ABCDEF12.exe"},      // given serial upper-cased
      {"Quorrel.exe", "ABCDEF12", "Quorrel-ABCDEF12.exe"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(nombre_con_serial(sis(), c.ruta, c.sn), fs::path(c.esperado)) << c.ruta;
  }
  EXPECT_EQ(nombre_con_serial(sis(), "/opt/q/Quorrel.exe"), fs::path("/opt/q/Quorrel-" + serial_pc(sis()) + ".exe"));
}

TEST(SerialPc, MismaRutaALaManeraDeWindows) {
  using serial_interno::misma_ruta;
  EXPECT_TRUE(misma_ruta("/opt/q/QUORREL-ABCDEF12.EXE", "/opt/q/quorrel-abcdef12.exe"));
  EXPECT_TRUE(misma_ruta("C:/q/Quorrel.exe", "c:\\q\\quorrel.exe"));
  EXPECT_FALSE(misma_ruta("/opt/q/Quorrel.exe", "/opt/q/Quorrel-ABCDEF12.exe"));
}

TEST(SerialPc, SoloElEjecutableDeLaAplicacion) {
  using serial_interno::es_ejecutable_de_la_aplicacion;
  for (const char* si : {"/opt/q/Quorrel.exe", "/opt/q/Quorrel-ABCDEF12.exe", "/opt/q/quorrel",
                         "/opt/q/quorrel-00112233", "QUORREL.EXE"}) {
    EXPECT_TRUE(es_ejecutable_de_la_aplicacion(si)) << si;
  }
  // Tools and test programs linked with the same library keep their names in any build.
  for (const char* no : {"/opt/q/quorrel-sim", "/b/tests/serial_pc_test", "/opt/q/Quorrel-abcdef12.exe",
                         "/opt/q/Quorrel-ABCDEF12-00112233.exe", "/opt/q/MiQuorrel.exe", "/opt/q/"}) {
    EXPECT_FALSE(es_ejecutable_de_la_aplicacion(no)) << no;
  }
}

class Renombrar : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quorrel_serial_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path crear(const std::string& nombre, const std::string& contenido) {
    escribir_atomico(dir_ / nombre, contenido);
    return dir_ / nombre;
  }
  fs::path dir_;
};

TEST_F(Renombrar, ElEjecutableDistribuidoTomaSuSerial) {
  auto exe = crear("Quorrel.exe", "nuevo");
  auto viejo = crear("Quorrel-ABCDEF12.exe", "viejo");  // an older version left by an update
  auto destino = renombrar_exe_con_serial(sis(), pruebas::disco(), exe, true, "ABCDEF12");
  ASSERT_TRUE(destino.has_value());
  EXPECT_EQ(*destino, viejo);
  EXPECT_FALSE(fs::exists(exe));
  EXPECT_EQ(leer_archivo(viejo).value(), "nuevo");  // the installed copy replaced the older one
  // From the second start on nothing happens.
  EXPECT_FALSE(renombrar_exe_con_serial(sis(), pruebas::disco(), *destino, true, "ABCDEF12").has_value());
  EXPECT_TRUE(fs::exists(*destino));
}

TEST_F(Renombrar, SinRenombrarEnDesarrolloNiSinSerial) {
  auto exe = crear("Quorrel.exe", "x");
  EXPECT_FALSE(renombrar_exe_con_serial(sis(), pruebas::disco(), exe, false, "ABCDEF12").has_value());
  EXPECT_FALSE(renombrar_exe_con_serial(sis(), pruebas::disco(), exe, true, "").has_value());
  EXPECT_TRUE(fs::exists(exe));
  // This test program is not the application: the running executable keeps its name.
  EXPECT_FALSE(renombrar_exe_con_serial(sis(), pruebas::disco()).has_value());
}

TEST_F(Renombrar, UnRechazoSeAnunciaYNoFalla) {
  auto exe = crear("Quorrel.exe", "x");
  // A folder in the way refuses the rename even to an administrator.
  crear("Quorrel-ABCDEF12.exe/dentro", "y");
  ::testing::internal::CaptureStdout();
  auto destino = renombrar_exe_con_serial(sis(), pruebas::disco(), exe, true, "ABCDEF12");
  auto salida = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(destino.has_value());
  EXPECT_EQ(salida.rfind("[serial_pc] no se pudo renombrar el ejecutable: ", 0), 0u) << salida;
  EXPECT_GT(salida.size(), std::string("[serial_pc] no se pudo renombrar el ejecutable: \n").size());
  EXPECT_EQ(leer_archivo(exe).value(), "x");
}

TEST(SerialPc, ArranqueSoloRenombrarPideSalir) {
  char prog[] = "quorrel";
  char sw[] = "--solo-renombrar";
  char otro[] = "--simulado";
  char* con[] = {prog, sw, nullptr};
  char* sin[] = {prog, otro, nullptr};
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(arranque_serial(sis(), pruebas::disco(), 2, con));
  EXPECT_FALSE(arranque_serial(sis(), pruebas::disco(), 2, sin));
  // Neither a development build nor, in a distribution build, this test program renames itself.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// The published test vectors, across the one-block and two-block paddings and many blocks.
TEST(Sha256, VectoresConocidos) {
  struct Caso { std::string datos, hex; };
  const Caso casos[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : casos) {
    const auto d = mantenimiento::sha256(c.datos);
    std::string hex;
    for (auto b : d) {
      hex.push_back("0123456789abcdef"[b >> 4]);
      hex.push_back("0123456789abcdef"[b & 15]);
    }
    EXPECT_EQ(hex, c.hex) << c.datos.size() << " bytes";
  }
}

// The serial is the first digits of the salted hash: the same on every platform and release.
TEST(SerialPc, ValorFijoDeUnaMaquinaDada) {
  SistemaFijo maquina(std::string("0123456789abcdef0123456789abcdef"), std::nullopt);
  EXPECT_EQ(serial_pc(maquina), "21454DF6");
}

}  // namespace
}  // namespace quorrel
