// The loopback server: the page's files, the bridge at POST /api/<metodo>, and every refusal of
// what does not come from this machine's own page.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/banco_panel.hpp"
#include "panel/despachador.hpp"
#include "panel/servidor_web.hpp"
#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using panel::ServidorWeb;

const std::string AJUSTES = R"({"rf_on_ms": 22.0})";

class ServidorWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path pagina = banco.dir.raiz / "pagina";
    fs::create_directories(pagina / "js");
    std::ofstream(pagina / "index.html") << "<!doctype html><title>p</title>";
    std::ofstream(pagina / "js" / "a.js") << "export const a = 1;";
    std::ofstream(banco.dir.raiz / "secreto.txt") << "secreto";
    fs::create_symlink(banco.dir.raiz / "secreto.txt", pagina / "fuga.txt");
    fs::create_directory_symlink(banco.dir.raiz, pagina / "afuera");
    banco.escribir("ajustes.json", AJUSTES);
    despachador = std::make_unique<panel::Despachador>(banco.abrir());
    servidor = std::make_unique<ServidorWeb>(
        *despachador, ServidorWeb::Opciones{0, pagina, [this](const std::string& l) {
                                              std::lock_guard g(m);
                                              registro.push_back(l);
                                            },
                                            plataforma::archivos_posix(), plataforma::aleatorio_linux()});
    hilo = std::thread([this] { servidor->servir(); });
    cliente = std::make_unique<httplib::Client>("127.0.0.1", servidor->puerto());
  }
  void TearDown() override {
    servidor->parar();
    hilo.join();
  }

  httplib::Headers con_token(httplib::Headers h = {}) {
    h.emplace(panel::CABECERA_TOKEN, servidor->token());
    return h;
  }
  std::vector<std::string> lineas() {
    std::lock_guard g(m);
    return registro;
  }

  prueba::BancoPanel banco;
  std::unique_ptr<panel::Despachador> despachador;
  std::unique_ptr<ServidorWeb> servidor;
  std::thread hilo;
  std::unique_ptr<httplib::Client> cliente;
  std::mutex m;
  std::vector<std::string> registro;
};

// A stop asked before the server has begun to listen (a signal during start-up) is kept: the
// server then answers nothing and returns at once instead of waiting on its socket for ever.
TEST_F(ServidorWebTest, UnaParadaAntesDeEscucharSeCumple) {
  ServidorWeb otro(*despachador, ServidorWeb::Opciones{0, banco.dir.raiz, {}, plataforma::archivos_posix(),
                                                       plataforma::aleatorio_linux()});
  otro.parar();
  auto sirviendo = std::async(std::launch::async, [&] { otro.servir(); });
  const bool volvio = sirviendo.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!volvio) otro.parar();  // listening by now: this stop frees the thread
  EXPECT_TRUE(volvio);
}

TEST_F(ServidorWebTest, SirveLaPaginaYLlamaAlPuente) {
  EXPECT_EQ(servidor->token().size(), 32u);
  EXPECT_EQ(servidor->direccion(),
            "http://127.0.0.1:" + std::to_string(servidor->puerto()) + "/#" + servidor->token());

  auto r = cliente->Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  r = cliente->Get("/js/a.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "export const a = 1;");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  httplib::Headers propio{{"Origin", "http://127.0.0.1:" + std::to_string(servidor->puerto())}};
  r = cliente->Post("/api/set_ajuste", con_token(propio), R"(["rf_on_ms", 30])", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Json::parse(r->body)["config"]["rf_on_ms"], 30.0);
  EXPECT_EQ(Json::parse(banco.leer("ajustes.json"))["rf_on_ms"], 30.0);

  r = cliente->Post("/api/telemetria", con_token({{"Host", "localhost:" + std::to_string(servidor->puerto())}}), "",
                    "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"motor":false})");
  EXPECT_TRUE(lineas().empty());
}

struct Caso {
  const char* nombre;
  const char* metodo;
  std::string ruta;
  bool token;
  httplib::Headers cabeceras;
  std::string cuerpo;
  int estado;
};

TEST_F(ServidorWebTest, CadaRechazoEsUn4xxConSuErrorUnaLineaYNadaCambia) {
  const std::string puerto = std::to_string(servidor->puerto());
  const std::string cambio = R"(["rf_on_ms", 99])";
  const std::vector<Caso> casos = {
      {"sin token", "POST", "/api/set_ajuste", false, {}, cambio, 401},
      {"token ajeno", "POST", "/api/set_ajuste", false,
       {{panel::CABECERA_TOKEN, std::string(32, 'a')}}, cambio, 401},
      {"Host ajeno", "POST", "/api/set_ajuste", true, {{"Host", "quorrel.example:" + puerto}},
       cambio, 421},
      {"Host sin puerto", "GET", "/", false, {{"Host", "localhost"}}, "", 421},
      {"Origin ajeno", "POST", "/api/set_ajuste", true, {{"Origin", "http://quorrel.example"}},
       cambio, 403},
      {"Origin de otro puerto", "POST", "/api/set_ajuste", true,
       {{"Origin", "http://127.0.0.1:1"}}, cambio, 403},
      {"ruta con ..", "GET", "/%2e%2e/secreto.txt", false, {}, "", 404},
      {"ruta con .. dentro", "GET", "/js/../../secreto.txt", false, {}, "", 404},
      {"enlace que sale", "GET", "/fuga.txt", false, {}, "", 404},
      {"carpeta enlazada que sale", "GET", "/afuera/secreto.txt", false, {}, "", 404},
      {"cuerpo de mas de 1 MiB", "POST", "/api/set_ajuste", true, {},
       "[\"rf_on_ms\", \"" + std::string(panel::CUERPO_MAXIMO, '9') + "\"]", 413},
      {"JSON roto", "POST", "/api/set_ajuste", true, {}, R"(["rf_on_ms", 99)", 400},
      {"metodo desconocido", "POST", "/api/borrar_todo", true, {}, "[]", 404},
      {"aridad", "POST", "/api/set_ajuste", true, {}, R"(["rf_on_ms"])", 400},
      {"tipo", "POST", "/api/set_ajuste", true, {}, R"([5, 99])", 400},
      {"GET a la API", "GET", "/api/estado", true, {}, "", 405},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto cab = c.token ? con_token(c.cabeceras) : c.cabeceras;
    const auto r = std::string(c.metodo) == "GET"
                       ? cliente->Get(c.ruta, cab)
                       : cliente->Post(c.ruta, cab, c.cuerpo, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.estado);
    const Json j = Json::parse(r->body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r->body;
    EXPECT_FALSE(j["error"].get<std::string>().empty());
    EXPECT_EQ(r->body.find("secreto\""), std::string::npos);
  }
  EXPECT_EQ(banco.leer("ajustes.json"), AJUSTES);
  // The server logs a request after it has answered it: the last line may still be on its way.
  for (int i = 0; i < 500 && lineas().size() < casos.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto l = lineas();
  EXPECT_EQ(l.size(), casos.size());
  for (const auto& linea : l) {
    EXPECT_EQ(linea.find(servidor->token()), std::string::npos) << linea;
  }
}

TEST(TokenAleatorio, SonDieciseisBytesDistintosCadaVez) {
  auto azar = plataforma::aleatorio_linux();
  const auto a = panel::token_aleatorio(*azar);
  const auto b = panel::token_aleatorio(*azar);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace quorrel
