// Changes from several threads at once (the panel's flows, a re-plug, the emergency tool in
// another process are alike to the lock): each change is whole, the record never loses an entry,
// so no node is ever stranded in the hidden folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../apoyo/arbol_dispositivos.hpp"
#include "plataforma/linux/nodos_ocultos_linux.hpp"

namespace quorrel::plataforma {
namespace {

TEST(NodosOcultosHilos, CambiosALaVezNoPierdenNingunNodo) {
  prueba::ArbolDispositivos arbol(false, prueba::carpeta_en_memoria());
  // Two controllers, so that two identities write the record at the same time.
  prueba::HidFalso otro_edge = prueba::edge_fisico();
  otro_edge.padre = "pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.3";
  otro_edge.nombre = "0003:054C:0DF2.0008";
  otro_edge.phys = "usb-0000:00:14.0-4/input3";
  otro_edge.hidraw = {"hidraw6", 245, 6};
  otro_edge.entradas.clear();
  otro_edge.entradas["input27"] = {{"input/event27", 13, 91}, {"input/js2", 13, 2}};
  arbol.enchufar(prueba::edge_fisico());
  arbol.enchufar(otro_edge);
  const auto antes = prueba::ArbolDispositivos::foto(arbol.raices.dev);
  const std::string ids[] = {prueba::ID_EDGE, "HID/VID_054C&PID_0DF2/usb-0000:00:14.0-4/input3"};

  std::vector<std::thread> hilos;
  for (int h = 0; h < 4; ++h) {
    hilos.emplace_back([&, h] {
      const NodosOcultos nodos(arbol.raices);
      for (int i = 0; i < 40; ++i) {
        nodos.ocultar(ids[h % 2]);
        nodos.mostrar(ids[(h + i) % 2]);
      }
    });
  }
  for (auto& t : hilos) t.join();

  const NodosOcultos nodos(arbol.raices);
  for (const auto& id : nodos.ocultos()) nodos.mostrar(id);
  EXPECT_EQ(prueba::ArbolDispositivos::foto(arbol.raices.dev), antes);
  EXPECT_THAT(nodos.ocultos(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quorrel::plataforma
