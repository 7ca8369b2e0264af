// The host side of the kernel tests: boots one Debian kernel (QUORREL_KERNEL: 6.1 or 6.12) in
// qemu with the guest's cases and checks what the guest printed on the serial console. Exits
// 77 (skipped) only when qemu cannot start at all.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "sesion_anfitrion.hpp"

namespace {

using quorrel::kernel::comprobar_sesion_grabada;

std::string g_version;
std::filesystem::path g_trabajo;  // build/kernel-<version>
std::vector<std::string> g_lineas;  // the console, line by line, carriage returns dropped

std::vector<std::string> con_prefijo(const std::string& prefijo) {
  std::vector<std::string> v;
  for (const auto& l : g_lineas) {
    if (l.rfind(prefijo, 0) == 0) v.push_back(l.substr(prefijo.size()));
  }
  return v;
}

std::string juntar(const std::vector<std::string>& v) {
  std::string t;
  for (const auto& l : v) t += "\n  " + l;
  return t;
}

// The verdict of a case, with its mismatches when it failed.
void comprobar_caso(const std::string& caso) {
  const auto veredicto = con_prefijo("QK CASO " + caso + " ");
  ASSERT_EQ(veredicto.size(), 1u) << "the guest gave no verdict for " << caso
                                  << "; its console ends with:" << juntar(con_prefijo(""));
  EXPECT_EQ(veredicto[0], "OK") << juntar(con_prefijo("QK FALLO " + caso + " "))
                                << "\nwhat it saw:" << juntar(con_prefijo("QK INFO " + caso + " "));
}

TEST(KernelQemu, ElGuestLlegaAlFinal) {
  EXPECT_FALSE(con_prefijo("QK FIN").empty()) << "the guest did not finish" << juntar(g_lineas);
  EXPECT_TRUE(con_prefijo("QK FALLO modulos ").empty()) << juntar(con_prefijo("QK FALLO modulos "));
}

TEST(KernelQemu, ElDriverSonyDelKernelLigaElMandoVirtualYDaCadaEstado) {
  comprobar_caso("pad");
  // 6.1 binds the DualShock 4 with hid-sony; 6.12 moved it to hid-playstation.
  const std::string driver = g_version == "6.1" ? "driver=sony" : "driver=playstation";
  const auto info = con_prefijo("QK INFO pad virtual ");
  ASSERT_FALSE(info.empty());
  EXPECT_NE(info[0].find(driver), std::string::npos) << info[0];
  EXPECT_NE(info[0].find("[Wireless Controller 054c:05c4 "), std::string::npos) << info[0];
}

TEST(KernelQemu, LaCadenaEnteraDaLoMismoQueQuorrelSim) {
  comprobar_caso("cadena");
  const auto info = con_prefijo("QK INFO cadena stand-in ");
  ASSERT_FALSE(info.empty());
  EXPECT_NE(info[0].find("driver=playstation"), std::string::npos) << info[0];
}

// quorrel records the chain case's run inside the guest; replayed here, the recording gives the
// game side's frames, in order. On Bluetooth it records states, not reports.
TEST(KernelQemu, LaGrabacionDelInvitadoSeRepiteEnElAnfitrionComoLaVioElJuego) {
  comprobar_sesion_grabada(g_lineas, "cadena", g_trabajo, QUORREL_BIN_DIR);
}
TEST(KernelQemu, LaGrabacionPorBluetoothTambien) {
  comprobar_sesion_grabada(g_lineas, "bluetooth", g_trabajo, QUORREL_BIN_DIR);
}

// The chain case with the stand-in on Bluetooth (0x31 reports with their CRC): the same session
// through the same oracle.
TEST(KernelQemu, LaCadenaPorBluetoothDaLoMismo) {
  comprobar_caso("bluetooth");
  const auto info = con_prefijo("QK INFO bluetooth stand-in ");
  ASSERT_FALSE(info.empty());
  EXPECT_NE(info[0].find("0005:054C:0DF2"), std::string::npos) << info[0];
}

// A game's force-feedback rumble on the virtual pad reaches the stand-in as its own output
// report, and stops when the effect stops and when the chain switches off.
TEST(KernelQemu, LaVibracionDelJuegoLlegaAlMando) { comprobar_caso("vibracion"); }

// The stand-in's gyro, accelerometer and touch contacts reach the virtual pad's motion and
// touchpad nodes in the kernel's units, within the stated tolerance.
TEST(KernelQemu, MovimientoYTactilLleganAlJuego) { comprobar_caso("movimiento"); }

// The chain case's timing check catches a pass made 20 ms slower on purpose.
TEST(KernelQemu, UnPasoMasLentoNoPasaElControlDeTiempos) { comprobar_caso("retraso"); }

// The latency through the kernel, stated with the chain case's timing of each state change.
TEST(KernelQemu, LaLatenciaSeMideYSeDice) {
  comprobar_caso("latencia");
  const auto cifras = con_prefijo("QK LATENCIA ");
  ASSERT_EQ(cifras.size(), 1u);
  std::printf("latencia %s: %s\n", g_version.c_str(), cifras[0].c_str());
  for (const auto& l : con_prefijo("QK INFO cadena timing: ")) std::printf("cadena %s: %s\n", g_version.c_str(), l.c_str());
  for (const auto& l : con_prefijo("QK INFO retraso timing with 20 ms added: ")) {
    std::printf("retraso %s: %s\n", g_version.c_str(), l.c_str());
  }
  RecordProperty("latencia", cifras[0]);
}

// A game that reads its controller through SDL2, once through SDL's own PS4 driver (hidraw) and
// once through the kernel's event nodes: a PS4 controller, every state right, its rumble on the
// stand-in; where SDL's own driver takes the pad, its lightbar, motion and touch too.
TEST(KernelQemu, UnJuegoConSdlLeeElMandoVirtualYLoHaceVibrar) {
  comprobar_caso("sdl");
  for (const auto& l : con_prefijo("QK INFO sdl ")) {
    if (l.find(": SDL reads the pad ") != std::string::npos || l.find(": PAD ") != std::string::npos) {
      std::printf("sdl %s: %s\n", g_version.c_str(), l.c_str());
    }
  }
}

TEST(KernelQemu, OcultarApartaLosNodosDelMandoFisicoYLosDevuelve) { comprobar_caso("ocultacion"); }

// The service as root, the chain as an ordinary user: the pad made through the service, the
// controller hidden from others, hidden again after a re-plug, given back after a SIGKILL.
TEST(KernelQemu, ElServicioEscondeParaUnUsuarioNormalYDevuelveAlMorirSuCliente) {
  comprobar_caso("servicio");
}

// The same with a controller bound to the DualSense driver and joydev loaded: its hidraw node,
// its three input nodes and its joystick node.
TEST(KernelQemu, ElServicioEscondeTodosLosNodosDelDriverSonyConJoydev) { comprobar_caso("servicio_sony"); }

// Lines of the kernel log that speak of a failure in the HID stack or its drivers.
TEST(KernelQemu, ElRegistroDelKernelEstaLimpio) {
  bool dentro = false;
  std::vector<std::string> malas;
  const std::regex hid(R"(hid|uhid|sony|playstation|input|054c)", std::regex::icase);
  const std::regex fallo(R"(error|fail|invalid|unknown|couldn't|unable|warn|bad|too short|mismatch)",
                         std::regex::icase);
  for (const auto& l : g_lineas) {
    if (l == "QK DMESG-INICIO") dentro = true;
    else if (l == "QK DMESG-FIN") dentro = false;
    else if (dentro && std::regex_search(l, hid) && std::regex_search(l, fallo)) malas.push_back(l);
  }
  EXPECT_TRUE(malas.empty()) << juntar(malas);
}

}  // namespace

int main(int argc, char** argv) {
  const char* v = std::getenv("QUORREL_KERNEL");
  g_version = v ? v : (argc > 1 ? argv[1] : "6.12");
  const std::string trabajo = std::filesystem::absolute("kernel-" + g_version).string();
  g_trabajo = trabajo;
  const std::string registro = trabajo + "/consola.log";
  std::filesystem::create_directories(trabajo);
  const std::string orden = std::string("bash ") + QUORREL_KERNEL_DIR + "/arrancar.sh " + g_version +
                            " " + QUORREL_BIN_DIR + " " + trabajo + " " + registro + " pad cadena bluetooth vibracion movimiento retraso ocultacion latencia sdl servicio servicio_sony";
  const int r = std::system(orden.c_str());
  if (WIFEXITED(r) && WEXITSTATUS(r) == 77) {
    std::printf("SKIPPED: qemu cannot start on this machine\n");
    return 77;
  }
  if (!WIFEXITED(r) || WEXITSTATUS(r) != 0) {
    std::fprintf(stderr, "the boot of %s failed (%s)\n", g_version.c_str(), orden.c_str());
  }
  std::ifstream f(registro);
  for (std::string l; std::getline(f, l);) {
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
    g_lineas.push_back(l);
  }
  std::printf("console: %s\n", registro.c_str());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
