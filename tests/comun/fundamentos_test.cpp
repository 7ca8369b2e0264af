#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "comun/archivos.hpp"
#include "comun/numeros.hpp"
#include "mando/pad_state.hpp"

namespace quorrel {
namespace {

TEST(Botones, NombresYConjunto) {
  Botones b{Boton::L1, Boton::SQUARE};
  EXPECT_TRUE(b.contiene("L1"));
  EXPECT_TRUE(b.contiene(Boton::SQUARE));
  EXPECT_FALSE(b.contiene("l1"));
  EXPECT_FALSE(b.contiene("NADA"));
  EXPECT_EQ(b.nombres(), (std::vector<std::string>{"L1", "SQUARE"}));
  EXPECT_EQ(b.cuantos(), 2);
  EXPECT_TRUE(b.incluye(Botones{Boton::L1}));
  EXPECT_FALSE(Botones{Boton::L1}.incluye(b));
  EXPECT_EQ(Botones::de_nombres({"DPAD_RIGHT", "X", "DPAD_RIGHT"}), Botones{Boton::DPAD_RIGHT});
  for (std::size_t i = 0; i < NUM_BOTONES; ++i) {
    EXPECT_EQ(boton_de_nombre(NOMBRES_BOTONES[i]), static_cast<Boton>(i));
  }
}

TEST(Numeros, RedondeoAlPar) {
  struct Caso { double x; int dec; double esperado; };
  const Caso casos[] = {
      {0.5, 0, 0.0}, {1.5, 0, 2.0}, {2.5, 0, 2.0}, {-0.5, 0, -0.0}, {191.5, 0, 192.0},
      {0.125, 2, 0.12}, {0.375, 2, 0.38}, {2.675, 2, 2.67},  // 2.675 is below the tie in binary
  };
  for (const auto& c : casos) {
    if (c.dec == 0) {
      EXPECT_EQ(redondear_par(c.x), c.esperado) << c.x;
    }
    EXPECT_EQ(redondear(c.x, c.dec), c.esperado) << c.x;
  }
  EXPECT_EQ(texto_corto(0.1), "0.1");
  EXPECT_EQ(texto_corto(2.0), "2");
}

TEST(Archivos, EscrituraAtomicaReemplazaSinRestos) {
  auto dir = std::filesystem::temp_directory_path() / ("quorrel_arch_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto destino = dir / "sub" / "a.json";
  escribir_atomico(destino, "uno");
  escribir_atomico(destino, "dos");
  EXPECT_EQ(leer_archivo(destino).value(), "dos");
  int entradas = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "sub")) ++entradas;
  EXPECT_EQ(entradas, 1);  // no temporary file left behind
  EXPECT_FALSE(leer_archivo(dir / "no_existe").has_value());
  // A folder that cannot be written fails loudly and leaves the old file as it was.
  std::filesystem::create_directories(dir / "ro");
  escribir_atomico(dir / "ro" / "b.json", "viejo");
  if (::geteuid() != 0) {
    std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THROW(escribir_atomico(dir / "ro" / "b.json", "nuevo"), std::system_error);
    std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_all);
    EXPECT_EQ(leer_archivo(dir / "ro" / "b.json").value(), "viejo");
  }
  EXPECT_EQ(texto_json(Json{{"nombre", "Pequeño"}, {"n", 1.0}}), "{\n  \"nombre\": \"Pequeño\",\n  \"n\": 1.0\n}");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorrel
