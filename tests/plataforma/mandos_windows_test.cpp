// The controller and the virtual bus on Windows, as far as a machine without the bus driver and
// without a controller runs them (wine in CI): the enumeration answers whatever devices there
// are, opening what is no controller fails with a clear text, and a missing bus is said in the
// bus's own words, up to the message the panel shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "apoyo/carpeta_temporal.hpp"
#include "cadena/virtual_pad.hpp"
#include "plataforma/reportes_hid.hpp"
#include "plataforma/windows/plataforma_windows.hpp"

namespace quorrel::plataforma {
namespace {

TEST(HidWindows, EnumeraLoQueHayYCadaEntradaTieneRutaEInstancia) {
  // Wine lists its own virtual devices, or none: either way the call answers, and what it lists
  // can be told apart and handed to the hiding tool.
  const auto lista = hid_win32()->enumerar();
  for (const auto& d : lista) {
    EXPECT_FALSE(d.path.empty());
    EXPECT_FALSE(d.instancia.empty()) << d.path;
    EXPECT_EQ(d.interface_number, reportes_hid::numero_interfaz(d.path)) << d.path;
  }
  std::cout << lista.size() << " dispositivos HID en este sistema\n";
}

TEST(HidWindows, AbrirLoQueNoEsUnMandoFallaConSuTexto) {
  prueba::CarpetaTemporal tmp("hid_windows");
  const auto archivo = tmp.raiz / "no_es_hid.bin";
  std::ofstream(archivo) << "x";
  struct Caso {
    std::string ruta;
    std::string texto;  // part of the message
  };
  const Caso casos[] = {
      {R"(\\?\hid#vid_054c&pid_0ce6#9&ffff&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})", ""},
      {(tmp.raiz / "falta" / "mando").string(), ""},
      {"", ""},
      // A file opens, but it has no HID capabilities.
      {archivo.string(), "no es un dispositivo HID"},
  };
  for (const auto& c : casos) {
    try {
      hid_win32()->abrir(c.ruta);
      ADD_FAILURE() << "se abrió " << c.ruta;
    } catch (const ErrorAperturaHid& e) {
      EXPECT_GT(std::string(e.what()).size(), 5u) << c.ruta;
      EXPECT_NE(std::string(e.what()).find(c.texto), std::string::npos) << e.what();
    }
  }
}

TEST(BusWindows, SinElBusElMandoVirtualNoSeCreaYSeDicePorQue) {
  try {
    bus_vigem_win32()->crear_objetivo();
    FAIL() << "no hay bus en esta máquina";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no se encontró el bus ViGEmBus");
  }
  // As the chain and the panel see it.
  VirtualPad pad(bus_vigem_win32());
  try {
    pad.connect();
    FAIL();
  } catch (const ViGEmNoDisponible& e) {
    EXPECT_STREQ(e.what(),
                 "no se pudo crear el mando virtual: no se encontró el bus ViGEmBus. Comprueba que "
                 "ViGEmBus este instalado.");
  }
  EXPECT_FALSE(pad.connected());
}

TEST(BusWindows, ElRegistroDeLaPlataformaUsaLosDispositivosReales) {
  const Plataforma p = plataforma_windows();
  EXPECT_EQ(p.hid, hid_win32());
  EXPECT_EQ(p.bus, bus_vigem_win32());
}

}  // namespace
}  // namespace quorrel::plataforma
