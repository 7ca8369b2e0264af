// The loopback server: the page's files, the bridge at POST /api/<metodo>, and every refusal of
// what does not come from this machine's own page.

#include <gtest/gtest.h>
// The library brings each system's socket headers (Winsock on Windows).
#include <httplib.h>
#ifdef _WIN32
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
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
#include "apoyo/plataforma_pruebas.hpp"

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
#ifndef _WIN32
    // (On Windows links are made, where the system lets them, by the page folder's own test.)
    fs::create_symlink(banco.dir.raiz / "secreto.txt", pagina / "fuga.txt");
    fs::create_directory_symlink(banco.dir.raiz, pagina / "afuera");
#endif
    banco.escribir("ajustes.json", AJUSTES);
    despachador = std::make_unique<panel::Despachador>(banco.abrir());
    servidor = std::make_unique<ServidorWeb>(
        *despachador, ServidorWeb::Opciones{0, pagina, [this](const std::string& l) {
                                              std::lock_guard g(m);
                                              registro.push_back(l);
                                            },
                                            pruebas::archivos_reales(), pruebas::nativa().aleatorio, pruebas::nativa().conexiones});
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
  ServidorWeb otro(*despachador, ServidorWeb::Opciones{0, banco.dir.raiz, {}, pruebas::archivos_reales(),
                                                       pruebas::nativa().aleatorio, pruebas::nativa().conexiones});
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
  std::vector<Caso> casos = {
      {"sin token", "POST", "/api/set_ajuste", false, {}, cambio, 401},
      {"token ajeno", "POST", "/api/set_ajuste", false,
       {{panel::CABECERA_TOKEN, std::string(32, 'a')}}, cambio, 401},
      {"Host ajeno", "POST", "/api/set_ajuste", true, {{"Host", "quorrel.example:" + puerto}},
       cambio, 421},
      {"Host sin puerto", "GET", "/", false, {{"Host", "localhost"}}, "", 421},
      {"POST fuera de /api/", "POST", "/", false, {}, "x", 400},
      {"Origin ajeno", "POST", "/api/set_ajuste", true, {{"Origin", "http://quorrel.example"}},
       cambio, 403},
      {"Origin de otro puerto", "POST", "/api/set_ajuste", true,
       {{"Origin", "http://127.0.0.1:1"}}, cambio, 403},
      {"ruta con ..", "GET", "/%2e%2e/secreto.txt", false, {}, "", 404},
      {"ruta con .. dentro", "GET", "/js/../../secreto.txt", false, {}, "", 404},
      {"cuerpo de mas de 1 MiB", "POST", "/api/set_ajuste", true, {},
       "[\"rf_on_ms\", \"" + std::string(panel::CUERPO_MAXIMO, '9') + "\"]", 413},
      {"JSON roto", "POST", "/api/set_ajuste", true, {}, R"(["rf_on_ms", 99)", 400},
      {"metodo desconocido", "POST", "/api/borrar_todo", true, {}, "[]", 404},
      {"aridad", "POST", "/api/set_ajuste", true, {}, R"(["rf_on_ms"])", 400},
      {"tipo", "POST", "/api/set_ajuste", true, {}, R"([5, 99])", 400},
      {"GET a la API", "GET", "/api/estado", true, {}, "", 405},
  };
#ifndef _WIN32
  casos.push_back({"enlace que sale", "GET", "/fuga.txt", false, {}, "", 404});
  casos.push_back({"carpeta enlazada que sale", "GET", "/afuera/secreto.txt", false, {}, "", 404});
#endif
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

// A raw connection to the server, for what a well-behaved client never sends: made with the
// system's socket call, used through the platform's connection seam.
class Conexion {
 public:
  explicit Conexion(int puerto) : _red(pruebas::nativa().conexiones) {
    const auto z = ::socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
    if (z == INVALID_SOCKET) return;
#else
    if (z < 0) return;
#endif
    _zocalo = static_cast<plataforma::Zocalo>(z);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(puerto));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    conectada = ::connect(z, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~Conexion() {
    if (_zocalo != -1) _red->cerrar(_zocalo);
  }
  Conexion(const Conexion&) = delete;
  Conexion& operator=(const Conexion&) = delete;

  bool enviar(const std::string& t) {
    std::size_t hecho = 0;
    while (conectada && hecho < t.size()) {
      const long n = _red->enviar(_zocalo, t.data() + hecho, t.size() - hecho);
      if (n <= 0) return false;
      hecho += static_cast<std::size_t>(n);
    }
    return conectada;
  }
  // What the server sends until it closes or `plazo` passes.
  std::string recibir(std::chrono::milliseconds plazo = std::chrono::milliseconds(5000)) {
    std::string r;
    const auto fin = std::chrono::steady_clock::now() + plazo;
    char b[4096];
    while (conectada && std::chrono::steady_clock::now() < fin) {
      if (_red->esperar_lectura(_zocalo, std::chrono::milliseconds(50)) <= 0) continue;
      const long n = _red->recibir(_zocalo, b, sizeof(b));
      if (n <= 0) break;
      r.append(b, static_cast<std::size_t>(n));
    }
    return r;
  }
  bool conectada = false;

 private:
  std::shared_ptr<plataforma::Conexiones> _red;
  plataforma::Zocalo _zocalo = -1;
};

// The most memory the process has held so far, in kB.
long memoria_maxima_kb() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS c{};
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &c, sizeof c);
  return static_cast<long>(c.PeakWorkingSetSize / 1024);
#else
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
#endif
}

std::string cabecera_host(int puerto) { return "Host: 127.0.0.1:" + std::to_string(puerto) + "\r\n"; }

// Bodies are refused from their headers when they can be, and counted as they arrive when they
// cannot: a refused body is never read whole, let alone kept.
TEST_F(ServidorWebTest, LosCuerposSeRechazanAntesDeLeerlos) {
  const int p = servidor->puerto();
  const std::string token = std::string(panel::CABECERA_TOKEN) + ": " + servidor->token() + "\r\n";
  struct CasoCabeceras {
    const char* nombre;
    std::string cabeceras;
    const char* estado;
  };
  // Only the headers are sent: each answer comes without the body it announces.
  const std::vector<CasoCabeceras> casos = {
      {"sin token", "Content-Length: 900000\r\n", " 401 "},
      {"comprimido", token + "Content-Encoding: gzip\r\nContent-Length: 204800\r\n", " 415 "},
      {"longitud de mas", token + "Content-Length: 67108864\r\n", " 413 "},
      {"cuerpo en una ruta de archivos", "", " 400 "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Conexion con(p);
    const std::string ruta = std::string(c.nombre) == std::string("cuerpo en una ruta de archivos")
                                 ? "GET / HTTP/1.1\r\nContent-Length: 5000\r\n"
                                 : "POST /api/set_ajuste HTTP/1.1\r\n";
    ASSERT_TRUE(con.enviar(ruta + cabecera_host(p) + c.cabeceras + "\r\n"));
    const std::string r = con.recibir();
    EXPECT_NE(r.find(c.estado), std::string::npos) << r;
    EXPECT_NE(r.find("{\"error\""), std::string::npos) << r;
  }

  // A chunked body has no length up front: the server stops it at 1 MiB and closes, so most of
  // 64 MiB cannot even be sent, and the process does not grow by what was offered.
  const long antes = memoria_maxima_kb();
  Conexion con(p);
  ASSERT_TRUE(con.enviar("POST /api/set_ajuste HTTP/1.1\r\n" + cabecera_host(p) + token +
                         "Transfer-Encoding: chunked\r\n\r\n"));
  const std::string trozo = "10000\r\n" + std::string(0x10000, '9') + "\r\n";
  std::size_t enviados = 0;
  while (enviados < 64u * 1024 * 1024 && con.enviar(trozo)) enviados += 0x10000;
  EXPECT_LT(enviados, 32u * 1024 * 1024);
  EXPECT_LT(memoria_maxima_kb() - antes, 24 * 1024) << "kB";
  EXPECT_EQ(banco.leer("ajustes.json"), AJUSTES);
}

// Bytes that are not UTF-8 are the client's fault: a 400 with a JSON reason, never a 500 that
// carries the library's exception text.
TEST_F(ServidorWebTest, ElUtf8InvalidoEsUn400) {
  for (const auto& [ruta, cuerpo] : std::vector<std::pair<std::string, std::string>>{
           {"/%FF%FE", ""}, {"/api/set_ajuste", "[\"rf_on_ms\", \"\xC3\x28\"]"}}) {
    SCOPED_TRACE(ruta);
    const auto r = cuerpo.empty() ? cliente->Get(ruta) : cliente->Post(ruta, con_token(), cuerpo, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(Json::parse(r->body, nullptr, false).is_object()) << r->body;
    EXPECT_FALSE(r->has_header("EXCEPTION_WHAT"));
  }
}

// A page on another origin can choose the path it makes the browser ask for: what reaches the
// terminal is one escaped line, and a flood of refusals is capped.
TEST_F(ServidorWebTest, ElRegistroEscapaLaRutaYSeLimita) {
  const auto r = cliente->Get("/%1b%5b2J%0dpanel:%20http://127.0.0.1:1/%23forjado%0a");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  for (int i = 0; i < 500 && lineas().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(lineas().size(), 1u);
  const std::string l = lineas()[0];
  EXPECT_EQ(l.find_first_of("\x1b\r\n"), std::string::npos) << l;
  EXPECT_NE(l.find("\\x1b[2J\\rpanel: http://127.0.0.1:1/#forjado\\n"), std::string::npos) << l;

  for (int i = 0; i < 40; ++i) ASSERT_TRUE(cliente->Get("/no-existe"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(lineas().size(), 20u);
}

TEST(LimiteRegistro, CuentaLoRetenidoYLoResumeAlAcabarLaVentana) {
  panel::LimiteRegistro limite(3, std::chrono::seconds(10));
  const auto t0 = panel::LimiteRegistro::Reloj::time_point{} + std::chrono::hours(1);
  int admitidas = 0;
  for (int i = 0; i < 8; ++i) admitidas += limite.admitir(t0 + std::chrono::seconds(i));
  EXPECT_EQ(admitidas, 3);
  EXPECT_EQ(limite.resumen(t0 + std::chrono::seconds(9)), "");
  EXPECT_EQ(limite.resumen(t0 + std::chrono::seconds(10)), "5 peticiones rechazadas más en los últimos 10 s");
  EXPECT_EQ(limite.resumen(t0 + std::chrono::seconds(11)), "");
  EXPECT_TRUE(limite.admitir(t0 + std::chrono::seconds(12)));
  // A window with nothing held back ends without a summary.
  EXPECT_EQ(limite.resumen(t0 + std::chrono::seconds(30)), "");
}

TEST(HostAdmitido, ElPuertoPorDefectoPuedeFaltar) {
  struct CasoHost {
    const char* host;
    int puerto;
    bool admitido;
  };
  for (const auto& c : std::vector<CasoHost>{{"127.0.0.1:47001", 47001, true},
                                             {"localhost:47001", 47001, true},
                                             {"127.0.0.1", 47001, false},
                                             {"127.0.0.1:80", 80, true},
                                             {"127.0.0.1", 80, true},
                                             {"localhost", 80, true},
                                             {"quorrel.example", 80, false},
                                             {"127.0.0.1:8080", 80, false},
                                             {"", 80, false}}) {
    EXPECT_EQ(panel::host_admitido(c.host, c.puerto), c.admitido) << c.host << " " << c.puerto;
  }
}

// The port is this run's alone: a second program on it fails and says why.
TEST_F(ServidorWebTest, UnPuertoOcupadoEsUnError) {
  try {
    ServidorWeb otro(*despachador, ServidorWeb::Opciones{servidor->puerto(), banco.dir.raiz, {},
                                                         pruebas::archivos_reales(), pruebas::nativa().aleatorio, pruebas::nativa().conexiones});
    ADD_FAILURE() << "the second server bound the same port";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "el puerto " + std::to_string(servidor->puerto()) + " ya está en uso");
  }
}

// Connections that send nothing, or a byte now and then, cannot hold the workers: a page polling
// meanwhile gets every answer, promptly.
TEST_F(ServidorWebTest, LasConexionesLentasNoParanAlQueConsulta) {
  const int p = servidor->puerto();
  std::vector<std::unique_ptr<Conexion>> inactivas;
  for (int i = 0; i < 300; ++i) inactivas.push_back(std::make_unique<Conexion>(p));
  std::atomic<bool> fin{false};
  std::thread lentas([&] {
    std::vector<std::unique_ptr<Conexion>> c;
    for (int i = 0; i < 14; ++i) {
      c.push_back(std::make_unique<Conexion>(p));
      c.back()->enviar("POST /api/telemetria HTTP/1.1\r\n");
    }
    while (!fin) {
      for (auto& x : c) x->enviar("X");
      for (int i = 0; i < 20 && !fin; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  std::vector<double> ms;
  int fallos = 0;
  for (int i = 0; i < 150; ++i) {
    httplib::Client c("127.0.0.1", p);
    c.set_read_timeout(10, 0);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = c.Post("/api/telemetria", con_token(), "", "application/json");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r || r->status != 200) ++fallos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fin = true;
  lentas.join();
  std::sort(ms.begin(), ms.end());
  const double p99 = ms[ms.size() * 99 / 100];
  std::cout << "consulta con 300 conexiones inactivas y 14 lentas: mediana " << ms[ms.size() / 2]
            << " ms, p99 " << p99 << " ms, max " << ms.back() << " ms\n";
  EXPECT_EQ(fallos, 0);
  // 50 ms on an idle machine; the bound leaves room for a loaded one.
  EXPECT_LT(p99, 500.0);
}

TEST(TokenAleatorio, SonDieciseisBytesDistintosCadaVez) {
  auto azar = pruebas::nativa().aleatorio;
  const auto a = panel::token_aleatorio(*azar);
  const auto b = panel::token_aleatorio(*azar);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace quorrel
