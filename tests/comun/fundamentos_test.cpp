#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

#include "apoyo/entorno.hpp"
#include "comun/json.hpp"
#include "plataforma/archivos.hpp"
#include "comun/numeros.hpp"
#include "mando/pad_state.hpp"
#include "apoyo/plataforma_pruebas.hpp"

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
  if (pruebas::modos_cuentan()) {
    std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THROW(escribir_atomico(dir / "ro" / "b.json", "nuevo"), std::system_error);
    std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_all);
    EXPECT_EQ(leer_archivo(dir / "ro" / "b.json").value(), "viejo");
  }
#ifdef _WIN32
  // No modes here: a read-only file is what refuses its replacement, and it stays as it was.
  std::filesystem::permissions(dir / "ro" / "b.json", std::filesystem::perms::owner_read);
  EXPECT_THROW(escribir_atomico(dir / "ro" / "b.json", "nuevo"), std::system_error);
  std::filesystem::permissions(dir / "ro" / "b.json", std::filesystem::perms::owner_all);
  EXPECT_EQ(leer_archivo(dir / "ro" / "b.json").value(), "viejo");
#endif
  EXPECT_EQ(texto_json(Json{{"nombre", "Pequeño"}, {"n", 1.0}}), "{\n  \"nombre\": \"Pequeño\",\n  \"n\": 1.0\n}");
  std::filesystem::remove_all(dir);
}

TEST(Json, ProfundidadLimitadaYMotivosSinCodigo) {
  auto anidado = [](int niveles) { return std::string(niveles, '[') + std::string(niveles, ']'); };
  EXPECT_NO_THROW(analizar_json(anidado(PROFUNDIDAD_MAXIMA_JSON)));
  const std::string objetos = R"({"a":)" + std::string("{\"b\":1}") + "}";
  EXPECT_EQ(analizar_json(objetos)["a"]["b"], 1);
  struct Caso { std::string texto; std::optional<std::size_t> byte; std::string motivo; };
  const Caso casos[] = {
      {anidado(PROFUNDIDAD_MAXIMA_JSON + 1), std::nullopt, "mas de 64 niveles anidados"},
      {"{\"M\": {\"nota\": " + anidado(60000) + "}}", std::nullopt, "mas de 64 niveles anidados"},
      {R"({"a": tru})", 10, "parse error at line 1, column 10: syntax error while parsing value"},
      // In our words: the library's text would leak its internals into a message.
      {"[1e999]", std::nullopt, "un numero fuera del rango de un real"},
  };
  for (const auto& c : casos) {
    try {
      (void)analizar_json(c.texto);
      ADD_FAILURE() << c.motivo;
    } catch (const JsonInvalido& e) {
      EXPECT_EQ(e.byte(), c.byte) << c.motivo;
      EXPECT_EQ(std::string(e.what()).rfind(c.motivo, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace quorrel
