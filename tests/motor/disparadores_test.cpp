#include <gtest/gtest.h>

#include <random>

#include "motor/disparadores.hpp"
#include "motor/etapas.hpp"

namespace quorrel {
namespace {

using namespace disparadores;
using Nombres = std::vector<std::string>;
using Claves = std::set<std::string>;

Botones pulsa(std::initializer_list<Boton> b) { return Botones(b); }

TEST(Disparadores, OrdenClaveYSeparar) {
  EXPECT_EQ(ordenar({"SQUARE", "zeta", "L1", "Alfa", "FN_RIGHT", "L2"}),
            (Nombres{"L2", "L1", "SQUARE", "FN_RIGHT", "Alfa", "zeta"}));
  struct Caso { const char* clave; Nombres botones; std::string canonica; };
  const Caso casos[] = {
      {"SQUARE+L1", {"L1", "SQUARE"}, "L1+SQUARE"},
      {"L1++SQUARE", {"L1", "SQUARE"}, "L1+SQUARE"},
      {"+SQUARE+", {"SQUARE"}, "SQUARE"},
      {"SQUARE+SQUARE", {"SQUARE"}, "SQUARE"},
      {"square+L1", {"L1", "square"}, "L1+square"},  // case-sensitive: an unknown name
      {" L1", {" L1"}, " L1"},                        // no trimming
      {"", {}, ""},
      {"+", {}, ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(separar(c.clave), c.botones) << c.clave;
    EXPECT_EQ(clave(separar(c.clave)), c.canonica) << c.clave;
  }
  EXPECT_TRUE(pasa_por_defecto({"L1", "SQUARE"}));
  EXPECT_FALSE(pasa_por_defecto({"L1", "L1"}));
  EXPECT_FALSE(pasa_por_defecto({"L1"}));
  EXPECT_FALSE(pasa_por_defecto({"L1", ""}));  // an empty name is no button, as in a key
  EXPECT_EQ(CONOCIDOS.size(), 21u);
  for (auto n : ORDEN) EXPECT_TRUE(boton_de_nombre(n).has_value()) << n;
}

TEST(Disparadores, FormasDelValor) {
  EXPECT_EQ(macro_de("YY"), "YY");
  EXPECT_EQ(macro_de(Json::parse(R"({"macro": "A", "pasa": true})")), "A");
  EXPECT_EQ(macro_de(Json::parse(R"({"pasa": true})")), "");
  EXPECT_EQ(macro_de(Json::parse(R"({"macro": null})")), "");
  EXPECT_EQ(macro_de(nullptr), "");
  EXPECT_EQ(macro_de(3), "");

  struct Caso { Nombres botones; std::optional<bool> pasa; std::string esperado; };
  const Caso casos[] = {
      {{"SQUARE"}, std::nullopt, R"("A")"},
      {{"SQUARE"}, false, R"("A")"},
      {{"SQUARE"}, true, R"({"macro":"A","pasa":true})"},
      {{"L1", "SQUARE"}, std::nullopt, R"("A")"},
      {{"L1", "SQUARE"}, true, R"("A")"},
      {{"L1", "SQUARE"}, false, R"({"macro":"A","pasa":false})"},
  };
  for (const auto& c : casos) EXPECT_EQ(valor("A", c.botones, c.pasa).dump(), c.esperado);
}

TEST(Disparadores, NormalizarOrdenaYSaltaLoVacio) {
  Json mapa = Json::parse(R"({
      "FN_LEFT": "Rapid Fire",
      "SQUARE+L1": {"macro": "B"},
      "R1": {"macro": "C", "pasa": 1},
      "": "X", "+": "X", "CROSS": "", "CIRCLE": null, "DPAD_UP": {"pasa": true},
      "CROSS+R1+L1": {"macro": "D", "pasa": null},
      "L1+CROSS": {"macro": "E", "pasa": false},
      "TRIANGLE": "F",
      "FN_LEFT+RARO": "G"
  })");
  ListaDisparadores lista = normalizar(mapa);
  struct Esperado { std::string clave; std::string macro; bool pasa; };
  const std::vector<Esperado> esperados = {
      {"L1+R1+CROSS", "D", true}, {"FN_LEFT+RARO", "G", true}, {"L1+CROSS", "E", false},
      {"L1+SQUARE", "B", true},   {"FN_LEFT", "Rapid Fire", false}, {"R1", "C", true},
      {"TRIANGLE", "F", false},
  };
  ASSERT_EQ(lista.size(), esperados.size());
  for (std::size_t i = 0; i < lista.size(); ++i) {
    EXPECT_EQ(lista[i].clave(), esperados[i].clave) << i;
    EXPECT_EQ(lista[i].macro(), esperados[i].macro) << i;
    EXPECT_EQ(lista[i].pasa(), esperados[i].pasa) << i;
  }
  EXPECT_TRUE(lista[1].tiene_desconocidos());
  EXPECT_EQ(lista[3].mascara(), pulsa({Boton::L1, Boton::SQUARE}));
  EXPECT_TRUE(normalizar(Json::array()).empty());
  // Ties keep the map's order.
  ListaDisparadores empate = normalizar(Json::parse(R"({"R1+L1": "X", "L1+R1": "Y"})"));
  ASSERT_EQ(empate.size(), 2u);
  EXPECT_EQ(empate[0].macro(), "X");
  EXPECT_EQ(empate[1].macro(), "Y");
}

TEST(Disparadores, CoberturaYRetencion) {
  ListaDisparadores lista = normalizar(Json::parse(R"({
      "SQUARE": "A", "L1+SQUARE": "B", "R1+SQUARE": "C",
      "L2+CROSS": {"macro": "D", "pasa": false}, "FN_LEFT+RARO": "E", "TRIANGLE": "nadie"
  })"));
  struct Caso { Botones pulsados; Claves efectivos; Botones tragados; };
  const Caso casos[] = {
      {pulsa({Boton::SQUARE}), {"SQUARE"}, pulsa({Boton::SQUARE})},
      // The combination covers the single button, which is still withheld (it is complete).
      {pulsa({Boton::L1, Boton::SQUARE}), {"L1+SQUARE"}, pulsa({Boton::SQUARE})},
      // Overlapping combinations do not cover each other.
      {pulsa({Boton::L1, Boton::R1, Boton::SQUARE}), {"L1+SQUARE", "R1+SQUARE"},
       pulsa({Boton::SQUARE})},
      // Partly held: nothing effective, nothing withheld.
      {pulsa({Boton::L2}), {}, {}},
      {pulsa({Boton::L2, Boton::CROSS}), {"L2+CROSS"}, pulsa({Boton::L2, Boton::CROSS})},
      // A name the controller never reports can never be complete.
      {pulsa({Boton::FN_LEFT}), {}, {}},
      // A target that is nothing still withholds its single button.
      {pulsa({Boton::TRIANGLE}), {"TRIANGLE"}, pulsa({Boton::TRIANGLE})},
      {{}, {}, {}},
  };
  std::vector<bool> banderas;
  for (const auto& c : casos) {
    EXPECT_EQ(efectivos(lista, c.pulsados), c.efectivos) << c.pulsados.bits();
    EXPECT_EQ(tragados(lista, c.pulsados), c.tragados) << c.pulsados.bits();
    efectivos(lista, c.pulsados, banderas);
    ASSERT_EQ(banderas.size(), lista.size());
    Claves por_banderas;
    for (std::size_t i = 0; i < lista.size(); ++i) {
      if (banderas[i]) por_banderas.insert(lista[i].clave());
    }
    EXPECT_EQ(por_banderas, c.efectivos);
  }
}

TEST(Disparadores, AsignarYQuitarDevuelvenMapasNuevos) {
  const Json mapa = Json::parse(R"({"FN_LEFT": "A", "L1+SQUARE": "B", "R1": "C"})");
  const Json copia = mapa;
  Json r = asignar(mapa, "A", {"SQUARE", "L1"});
  EXPECT_EQ(r.dump(), R"({"L1+SQUARE":"A","R1":"C"})");
  EXPECT_EQ(mapa, copia);

  struct Caso { Nombres botones; std::optional<bool> pasa; std::string esperado; };
  const Caso casos[] = {
      {{"CROSS"}, std::nullopt, R"({"L1+SQUARE":"B","R1":"C","CROSS":"A"})"},
      {{"CROSS"}, true, R"({"L1+SQUARE":"B","R1":"C","CROSS":{"macro":"A","pasa":true}})"},
      {{"R1"}, std::nullopt, R"({"L1+SQUARE":"B","R1":"A"})"},
      // Re-binding to the same key moves it last: the old entry went with step one.
      {{"FN_LEFT"}, std::nullopt, R"({"L1+SQUARE":"B","R1":"C","FN_LEFT":"A"})"},
      {{}, std::nullopt, R"({"L1+SQUARE":"B","R1":"C"})"},
      // An empty name drops out of the key, so it must not make the binding a combination.
      {{"CROSS", ""}, true, R"({"L1+SQUARE":"B","R1":"C","CROSS":{"macro":"A","pasa":true}})"},
  };
  for (const auto& c : casos) EXPECT_EQ(asignar(mapa, "A", c.botones, c.pasa).dump(), c.esperado);

  // A hand-written key in another order is the same key: it takes the new target in its place.
  Json escrito = Json::parse(R"({"SQUARE+L1": "B", "R1": "C"})");
  EXPECT_EQ(asignar(escrito, "A", {"L1", "SQUARE"}).dump(), R"({"L1+SQUARE":"A","R1":"C"})");

  Json con_largo = Json::parse(R"({"FN_LEFT": "A", "L1": {"macro": "A", "pasa": true}, "R1": "C"})");
  EXPECT_EQ(quitar(con_largo, "A").dump(), R"({"R1":"C"})");
  EXPECT_EQ(con_largo.size(), 3u);
  EXPECT_EQ(quitar(con_largo, "Z"), con_largo);

  auto d = de_macro(Json::parse(R"({"SQUARE": "A", "R1+L1": "A"})"), "A");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->clave(), "L1+R1");  // first in parsed order: combinations first
  EXPECT_FALSE(de_macro(mapa, "Z").has_value());
}

TEST(Disparadores, DesconocidosYAccionesApp) {
  EXPECT_EQ(desconocidos({"L1", "ZZ", "AA", "ZZ"}), (Nombres{"AA", "ZZ"}));
  EXPECT_TRUE(desconocidos({"FN_LEFT", "MUTE"}).empty());
  EXPECT_TRUE(es_accion_app("@visor"));
  EXPECT_TRUE(es_accion_app("@lo_que_sea"));
  EXPECT_FALSE(es_accion_app("visor"));
  EXPECT_FALSE(es_accion_app(""));
  const Nombres nombres = {"@apagar", "@arma_siguiente", "@arma_anterior", "@calibrar", "@visor",
                           "@perfil_siguiente"};
  ASSERT_EQ(ACCIONES_APP.size(), nombres.size());
  for (std::size_t i = 0; i < nombres.size(); ++i) EXPECT_EQ(ACCIONES_APP[i].nombre, nombres[i]);
  ASSERT_NE(accion_app("@calibrar"), nullptr);
  EXPECT_EQ(accion_app("@calibrar")->titulo, "Calibrar retroceso");
  EXPECT_EQ(accion_app("@apagar")->descripcion,
            "Para el motor y devuelve el mando al juego, como el interruptor de la cara. Para "
            "volver a encender hace falta la cara (con la cadena apagada el mando no se lee).");
  EXPECT_EQ(accion_app("@nada"), nullptr);
}

// ---- The index against the linear rules, over random tables ----

// A random trigger map over a few buttons, so that bindings overlap, cover each other and share
// masks: keys of one to four names, some written out of order or with empty pieces (two keys for
// one mask), some with a name the controller never reports, both value forms.
Json mapa_al_azar(std::mt19937& azar, const std::vector<std::string_view>& botones) {
  std::uniform_int_distribution<int> tamano(0, 70), cuantos(1, 4), dado(0, 9);
  std::uniform_int_distribution<std::size_t> cual(0, botones.size() - 1);
  Json mapa = Json::object();
  const int n = tamano(azar);
  for (int i = 0; i < n; ++i) {
    std::string clave_;
    for (int k = cuantos(azar); k > 0; --k) {
      if (!clave_.empty()) clave_ += dado(azar) == 0 ? "++" : "+";
      clave_ += dado(azar) == 0 ? std::string("RARO") : std::string(botones[cual(azar)]);
    }
    const std::string macro = "M" + std::to_string(i);
    const int forma = dado(azar);
    mapa[clave_] = forma < 5   ? Json(macro)
                   : forma < 8 ? Json{{"macro", macro}, {"pasa", forma == 6}}
                               : Json{{"macro", macro}, {"pasa", nullptr}};
  }
  return mapa;
}

TEST(IndiceDisparadores, IgualQueLasReglasLinealesEnTablasAlAzar) {
  std::mt19937 azar(20261221);
  const std::vector<std::string_view> botones = {"L1", "R1", "L2", "SQUARE", "CROSS",
                                                 "TRIANGLE", "DPAD_UP", "FN_LEFT"};
  std::uniform_int_distribution<std::uint32_t> bits(0, (1u << NUM_BOTONES) - 1);
  std::uniform_int_distribution<int> dado(0, 3);
  Botones de_la_tabla;
  for (auto b : botones) de_la_tabla.poner(*boton_de_nombre(b));

  for (int tabla = 0; tabla < 400; ++tabla) {
    const ListaDisparadores lista = normalizar(mapa_al_azar(azar, botones));
    IndiceDisparadores indice(lista);
    for (int toque = 0; toque < 40; ++toque) {
      // Mostly the table's buttons, now and then any of the controller's.
      Botones pulsados(bits(azar));
      if (dado(azar) != 0) pulsados = pulsados & de_la_tabla;
      indice.consultar(pulsados);
      std::vector<std::size_t> esperados;
      for (std::size_t i = 0; i < lista.size(); ++i) {
        if (es_efectivo(lista, i, pulsados)) esperados.push_back(i);
      }
      ASSERT_EQ(indice.efectivos(), esperados) << "tabla " << tabla << ", botones " << pulsados.bits();
      ASSERT_EQ(indice.tragados(), tragados(lista, pulsados)) << "tabla " << tabla;
    }
  }
}

// The edges the engine acts on, over random presses and maps changed on the way, against the
// per-binding comparison of each tick with the one before.
TEST(IndiceDisparadores, FlancosIgualQueComparandoCadaDisparador) {
  std::mt19937 azar(7);
  const std::vector<std::string_view> botones = {"L1", "R1", "SQUARE", "CROSS", "TRIANGLE"};
  std::uniform_int_distribution<std::uint32_t> bits(0, (1u << NUM_BOTONES) - 1);
  std::uniform_int_distribution<int> dado(0, 29);
  Botones de_la_tabla;
  for (auto b : botones) de_la_tabla.poner(*boton_de_nombre(b));

  FlancosDisparadores flancos;
  Json mapa = mapa_al_azar(azar, botones);
  ListaDisparadores lista = normalizar(mapa);
  std::vector<bool> antes(lista.size(), false);
  for (int tick = 0; tick < 6000; ++tick) {
    if (dado(azar) == 0) {
      // A new map: a key effective before stays effective under its new binding.
      mapa = dado(azar) < 10 ? mapa : mapa_al_azar(azar, botones);
      ListaDisparadores nueva = normalizar(mapa);
      std::vector<bool> seguian(nueva.size(), false);
      for (std::size_t i = 0; i < nueva.size(); ++i) {
        for (std::size_t j = 0; j < lista.size(); ++j) {
          if (antes[j] && lista[j].clave() == nueva[i].clave()) seguian[i] = true;
        }
      }
      lista = std::move(nueva);
      antes = std::move(seguian);
      flancos.revisar();
    }
    const Botones pulsados = Botones(bits(azar)) & de_la_tabla;
    ASSERT_EQ(flancos.actualizar(mapa, pulsados), lista);
    std::vector<std::pair<std::size_t, Flanco>> esperados, vistos;
    for (std::size_t i = 0; i < lista.size(); ++i) {
      const bool ahora = es_efectivo(lista, i, pulsados);
      if (ahora != antes[i]) esperados.emplace_back(i, ahora ? Flanco::nuevo : Flanco::roto);
      antes[i] = ahora;
    }
    for (const auto& c : flancos.cambios()) vistos.emplace_back(c.posicion, c.flanco);
    ASSERT_EQ(vistos, esperados) << "tick " << tick;
    ASSERT_EQ(flancos.tragados(), tragados(lista, pulsados));
  }
}

}  // namespace
}  // namespace quorrel
