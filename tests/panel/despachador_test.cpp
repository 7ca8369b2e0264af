// The dispatcher table is the bridge's whole surface: every method in it is reachable, and a call
// that does not fit the table is refused before the method runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "apoyo/banco_panel.hpp"
#include "panel/despachador.hpp"
#include "panel/filas.hpp"
#include "panel/servicio_perfiles.hpp"

namespace quorrel {
namespace {

using panel::Despachador;
using panel::Tipo;

// A value of each kind that fits it, and one that does not.
Json valido(Tipo t) {
  switch (t) {
    case Tipo::texto:
      return "x";
    case Tipo::cualquiera:
      return 1;
    case Tipo::registro:
      return Json::object();
    case Tipo::lista_o_texto:
      return Json::array();
    case Tipo::booleano_nulo:
      return true;
  }
  return nullptr;
}
Json invalido(Tipo t) { return t == Tipo::texto || t == Tipo::registro ? Json(7) : Json(7.5); }

TEST(Despachador, CadaMetodoDeLaTablaSeAlcanzaConSusArgumentos) {
  prueba::BancoPanel b;
  Despachador d(b.abrir());
  ASSERT_EQ(panel::metodos().size(), 32u);
  for (const auto& m : panel::metodos()) {
    SCOPED_TRACE(std::string(m.nombre));
    Json args = Json::array();
    for (const auto& p : m.parametros) {
      if (!p.defecto) args.push_back(valido(p.tipo));
    }
    const auto r = d.llamar(m.nombre, args);
    EXPECT_TRUE(r.ok()) << r.error;
  }
}

TEST(Despachador, UnaLlamadaQueNoEncajaSeRechazaSinTocarNada) {
  prueba::BancoPanel b;
  Despachador d(b.abrir());
  int probadas = 0;
  for (const auto& m : panel::metodos()) {
    SCOPED_TRACE(std::string(m.nombre));
    Json justos = Json::array();
    for (const auto& p : m.parametros) justos.push_back(valido(p.tipo));
    // One argument too many.
    Json de_mas = justos;
    de_mas.push_back(1);
    EXPECT_EQ(d.llamar(m.nombre, de_mas).estado, 400);
    // Each argument of a kind that does not fit.
    for (std::size_t i = 0; i < m.parametros.size(); ++i) {
      if (m.parametros[i].tipo == Tipo::cualquiera) continue;
      Json malo = justos;
      malo[i] = invalido(m.parametros[i].tipo);
      const auto r = d.llamar(m.nombre, malo);
      EXPECT_EQ(r.estado, 400) << i;
      EXPECT_NE(r.error.find(std::string(m.parametros[i].nombre)), std::string::npos) << r.error;
      ++probadas;
    }
  }
  EXPECT_GT(probadas, 20);
  EXPECT_EQ(d.llamar("set_ajuste", Json::array({"rf_on_ms"})).error,
            "set_ajuste espera 2 argumentos y recibe 1");
  EXPECT_EQ(d.llamar("asignar_disparador", Json::array()).error,
            "asignar_disparador espera 2 a 3 argumentos y recibe 0");
  EXPECT_EQ(d.llamar("borrar_todo", Json::array()).estado, 404);
  EXPECT_EQ(d.llamar("estado", Json::object()).estado, 400);
  EXPECT_EQ(d.llamar_texto("estado", "[1,").estado, 400);
  // Nesting far past what a call needs is refused before anything copies it.
  EXPECT_EQ(d.llamar_texto("set_visor_yolo", std::string(100000, '[') + std::string(100000, ']')).estado, 400);
  EXPECT_EQ(d.llamar_texto("set_ajuste", R"(["rf_on_ms", "lento"])").estado, 400);
  EXPECT_FALSE(b.existe("ajustes.json"));
  EXPECT_FALSE(b.existe("armas.json"));
  EXPECT_FALSE(b.existe("perfiles.json"));
  EXPECT_FALSE(b.api->motor_encendido());
}

// The rows come from several services: a name written twice would leave one command unreachable,
// and a method the page calls that no service serves fails only in front of the player.
TEST(Despachador, CadaMetodoQueLlamaLaPaginaEstaServidoUnaSolaVez) {
  std::set<std::string> servidos;
  for (const auto& m : panel::metodos()) {
    EXPECT_TRUE(servidos.insert(std::string(m.nombre)).second) << m.nombre;
  }
  std::set<std::string> llamados;
  const std::regex llamada(R"(\b(?:orden|llamar)\('([a-z_]+)')");
  const auto pagina = std::filesystem::path(QUORREL_SOURCE_DIR) / "webui";
  for (const auto& e : std::filesystem::directory_iterator(pagina)) {
    if (e.path().extension() != ".js") continue;
    std::ifstream in(e.path());
    std::stringstream texto;
    texto << in.rdbuf();
    const std::string js = texto.str();
    for (std::sregex_iterator it(js.begin(), js.end(), llamada), fin; it != fin; ++it) {
      llamados.insert((*it)[1]);
    }
  }
  EXPECT_GT(llamados.size(), 20u);
  for (const auto& m : llamados) EXPECT_TRUE(servidos.contains(m)) << m;
}

// A row's parameter kinds must match its member's arguments (text or JSON, as many): a mismatch
// is refused when the table is built, not when a player first calls it.
TEST(Despachador, UnaFilaQueNoEncajaConSuMetodoSeRechazaAlConstruirLaTabla) {
  using panel::ServicioPerfiles;
  std::vector<panel::Metodo> filas;
  panel::Filas f(filas);
  EXPECT_THROW(f.orden("x", &ServicioPerfiles::guardar_perfil, {{"n", Tipo::cualquiera, {}}}),
               std::logic_error);
  EXPECT_THROW(f.orden("x", &ServicioPerfiles::guardar_perfil), std::logic_error);
  EXPECT_THROW(f.orden("x", &ServicioPerfiles::guardar_perfil,
                       {{"n", Tipo::texto, {}}, {"m", Tipo::texto, {}}}),
               std::logic_error);
  EXPECT_TRUE(filas.empty());
  f.orden("x", &ServicioPerfiles::guardar_perfil, {{"n", Tipo::texto, {}}});
  EXPECT_EQ(filas.size(), 1u);
}

TEST(Despachador, LosArgumentosPorDefectoYElCuerpoVacio) {
  prueba::BancoPanel b;
  Despachador d(b.abrir());
  EXPECT_TRUE(d.llamar_texto("estado", "").ok());
  EXPECT_TRUE(d.llamar_texto("estado", " \n").ok());
  const auto r = d.llamar_texto("calibrar_retroceso", "[]");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.valor["ai"]["calibrando"].get<bool>());
  const auto l = d.llamar_texto("lanzar_macro", R"(["no existe"])");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l.valor, false);
}

}  // namespace
}  // namespace quorrel
