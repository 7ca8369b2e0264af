// The command-line table every program's entry reads its flags through.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/linea_comandos.hpp"
#include "mantenimiento/version_programa.hpp"

namespace quorrel::app {
namespace {

using ::testing::HasSubstr;

struct Caso {
  std::vector<std::string> argumentos;
  Resultado resultado;
  std::string salida;   // a piece of standard output ("" = nothing)
  std::string errores;  // a piece of standard error ("" = nothing)
  std::string datos;    // value taken by --datos
  bool simulado;
};

class LineaComandos : public ::testing::TestWithParam<Caso> {};

TEST_P(LineaComandos, LeeLaTabla) {
  const Caso& c = GetParam();
  std::string datos;
  bool simulado = false;
  const Opcion filas[] = {
      {"--simulado", "", "usa un mando simulado",
       [&](std::string_view) {
         simulado = true;
         return std::string();
       }},
      {"--datos", "CARPETA", "lee y guarda en CARPETA",
       [&](std::string_view v) {
         if (v == "mala") return std::string("no es una carpeta");
         datos = std::string(v);
         return std::string();
       }},
  };
  const Programa programa{"prueba", "hace pruebas", [] { return std::string("en ningun sitio"); }};
  std::vector<const char*> argv{"prueba"};
  for (const auto& a : c.argumentos) argv.push_back(a.c_str());
  std::ostringstream salida, errores;
  EXPECT_EQ(leer_opciones(programa, filas, static_cast<int>(argv.size()), argv.data(), salida, errores),
            c.resultado);
  if (c.salida.empty()) {
    EXPECT_EQ(salida.str(), "");
  } else {
    EXPECT_THAT(salida.str(), HasSubstr(c.salida));
  }
  if (c.errores.empty()) {
    EXPECT_EQ(errores.str(), "");
  } else {
    EXPECT_THAT(errores.str(), HasSubstr(c.errores));
    // Every refusal shows how the program is called.
    EXPECT_THAT(errores.str(), HasSubstr("uso: prueba [--simulado] [--datos CARPETA] (mas en 'prueba --help')"));
  }
  EXPECT_EQ(datos, c.datos);
  EXPECT_EQ(simulado, c.simulado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LineaComandos,
    ::testing::Values(
        Caso{{}, Resultado::seguir, "", "", "", false},
        Caso{{"--simulado", "--datos", "d"}, Resultado::seguir, "", "", "d", true},
        Caso{{"--datos=con espacio"}, Resultado::seguir, "", "", "con espacio", false},
        Caso{{"--datos", "--simulado"}, Resultado::seguir, "", "", "--simulado", false},
        Caso{{"--version"}, Resultado::terminar, "prueba " + std::string(APP_VERSION) + "\n", "", "", false},
        // --help answers even beside a flag that would be refused, and takes nothing.
        Caso{{"--simulado", "--nada", "-h"}, Resultado::terminar, "  --datos CARPETA  lee y guarda en CARPETA\n", "", "", false},
        Caso{{"--nada"}, Resultado::uso_erroneo, "", "prueba: opcion desconocida: --nada\n", "", false},
        Caso{{"suelto"}, Resultado::uso_erroneo, "", "prueba: argumento de mas: suelto\n", "", false},
        Caso{{"--datos"}, Resultado::uso_erroneo, "", "prueba: falta el valor de --datos (CARPETA)\n", "", false},
        Caso{{"--simulado=si"}, Resultado::uso_erroneo, "", "prueba: --simulado no lleva valor\n", "", false},
        Caso{{"--datos", "mala"}, Resultado::uso_erroneo, "", "prueba: --datos: no es una carpeta\n", "", false},
        // A flag holding bytes that would garble the terminal is named with them escaped.
        Caso{{"--x\x1b[2J\xff"}, Resultado::uso_erroneo, "", "opcion desconocida: --x\\x1b[2J\\xff\n", "", false}));

// A program that takes arguments besides its flags gets them in order, wherever they stand; an
// unknown flag is still refused, and so is an argument the program refuses, with the synopsis
// naming the arguments.
TEST(LineaComandos, LosArgumentosSueltosLleganEnOrden) {
  bool entera = false;
  const Opcion filas[] = {{"--entera", "", "compara entera", [&](std::string_view) {
                             entera = true;
                             return std::string();
                           }}};
  const Programa programa{"prueba", "hace pruebas", {}, {}, "CAPTURA [PLANTILLA...]"};
  const auto leer = [&](std::vector<const char*> argv, std::vector<std::string>& sueltos,
                        std::string& errores) {
    argv.insert(argv.begin(), "prueba");
    std::ostringstream salida, e;
    const auto r = leer_opciones(programa, filas, static_cast<int>(argv.size()), argv.data(), salida,
                                 e, [&](std::string_view a) {
                                   if (a == "roto.png") return std::string("no se puede leer");
                                   sueltos.emplace_back(a);
                                   return std::string();
                                 });
    errores = e.str();
    return r;
  };
  std::vector<std::string> sueltos;
  std::string errores;
  EXPECT_EQ(leer({"a.png", "--entera", "b.png", "-"}, sueltos, errores), Resultado::seguir);
  EXPECT_EQ(sueltos, (std::vector<std::string>{"a.png", "b.png", "-"}));
  EXPECT_TRUE(entera);
  EXPECT_EQ(errores, "");

  sueltos.clear();
  EXPECT_EQ(leer({"a.png", "--nada"}, sueltos, errores), Resultado::uso_erroneo);
  EXPECT_THAT(errores, HasSubstr("prueba: opcion desconocida: --nada\n"
                                 "uso: prueba [--entera] CAPTURA [PLANTILLA...] (mas en"));
  EXPECT_EQ(leer({"roto.png"}, sueltos, errores), Resultado::uso_erroneo);
  EXPECT_THAT(errores, HasSubstr("prueba: no se puede leer\n"));
}

TEST(LineaComandos, LaAyudaDiceQueHaceSusOpcionesYDondeGuarda) {
  const Opcion filas[] = {{"--puerto", "N", "escucha en el puerto N", {}}};
  const Programa programa{"prueba", "hace pruebas", [] { return std::string("en /algun/sitio"); },
                          "nota final"};
  EXPECT_EQ(texto_ayuda(programa, filas),
            "prueba " + std::string(APP_VERSION) +
            ": hace pruebas\n"
            "\n"
            "uso: prueba [--puerto N]\n"
            "\n"
            "opciones:\n"
            "  --puerto N  escucha en el puerto N\n"
            "  --help      muestra esta ayuda y termina\n"
            "  --version   muestra la version y termina\n"
            "\n"
            "datos: en /algun/sitio\n"
            "\n"
            "nota final\n");
}

}  // namespace
}  // namespace quorrel::app
