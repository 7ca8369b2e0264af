// The version check against a real TLS server on the loopback address, with a certificate made
// here and trusted for these requests only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mantenimiento/actualizacion.hpp"
#include "comun/json.hpp"
#include "plataforma/archivos.hpp"
#include "apoyo/plataforma_pruebas.hpp"
#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A self-signed certificate for 127.0.0.1, its key and its PEM text.
struct Certificado {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> clave{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
  std::string pem;
};

void extension(X509* cert, int nid, const char* valor) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Certificado hacer_certificado() {
  Certificado c;
  c.clave.reset(EVP_EC_gen("P-256"));
  EXPECT_NE(c.clave, nullptr);
  c.cert.reset(X509_new());
  X509* x = c.cert.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, c.clave.get());
  X509_NAME* nombre = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(nombre, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, nombre);
  extension(x, NID_basic_constraints, "critical,CA:TRUE");
  extension(x, NID_key_usage, "critical,digitalSignature,keyCertSign");
  extension(x, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  EXPECT_GT(X509_sign(x, c.clave.get(), EVP_sha256()), 0);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* datos = nullptr;
  long n = BIO_get_mem_data(bio, &datos);
  c.pem.assign(datos, static_cast<std::size_t>(n));
  BIO_free(bio);
  return c;
}

// One connection at a time; what it answers is set by the test before each request.
class ServidorHttps {
 public:
  enum class Modo { Responder, CallarTrasPeticion, SinSaludoTls };

  explicit ServidorHttps(const Certificado& c) : ctx_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
    SSL_CTX_use_certificate(ctx_.get(), c.cert.get());
    SSL_CTX_use_PrivateKey(ctx_.get(), c.clave.get());
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int uno = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dir.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || ::listen(fd_, 8) != 0) {
      ADD_FAILURE() << "no se pudo escuchar en el bucle local";
    }
    socklen_t largo = sizeof dir;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&dir), &largo);
    puerto_ = ntohs(dir.sin_port);
    hilo_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "https-prueba");
      bucle();
    });
  }
  ~ServidorHttps() {
    parar_ = true;
    hilo_.join();
    ::close(fd_);
  }

  void responder(int estado, std::string cuerpo) {
    std::lock_guard l(m_);
    modo_ = Modo::Responder;
    estado_ = estado;
    cuerpo_ = std::move(cuerpo);
  }
  void modo(Modo m) {
    std::lock_guard l(m_);
    modo_ = m;
  }
  std::string ultima_peticion() {
    std::lock_guard l(m_);
    return peticion_;
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(puerto_) + "/quorrel/version.json"; }

 private:
  // Reads and drops whatever comes until the client goes away or the server stops.
  void esperar_cierre(int c) {
    char buf[4096];
    while (!parar_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) == 0) return;
    }
  }

  void atender(int c) {
    Modo modo;
    int estado;
    std::string cuerpo;
    {
      std::lock_guard l(m_);
      modo = modo_;
      estado = estado_;
      cuerpo = cuerpo_;
    }
    if (modo == Modo::SinSaludoTls) return esperar_cierre(c);
    timeval tv{5, 0};  // a stuck client never holds the server up for long
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), SSL_free);
    SSL_set_fd(ssl.get(), c);
    if (SSL_accept(ssl.get()) != 1) return;
    std::string peticion;
    char buf[4096];
    while (peticion.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl.get(), buf, sizeof buf);
      if (n <= 0) break;
      peticion.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard l(m_);
      peticion_ = peticion;
    }
    if (modo == Modo::CallarTrasPeticion) return esperar_cierre(c);
    std::string respuesta = "HTTP/1.1 " + std::to_string(estado) + (estado < 400 ? " OK" : " Error") +
                            "\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(cuerpo.size()) + "\r\nConnection: close\r\n\r\n" + cuerpo;
    std::size_t hecho = 0;
    while (hecho < respuesta.size()) {
      int n = SSL_write(ssl.get(), respuesta.data() + hecho, static_cast<int>(respuesta.size() - hecho));
      if (n <= 0) break;  // the client stopped reading (a body over its limit)
      hecho += static_cast<std::size_t>(n);
    }
    SSL_shutdown(ssl.get());
  }

  void bucle() {
    while (!parar_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      atender(c);
      ::close(c);
    }
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  int fd_ = -1;
  int puerto_ = 0;
  std::atomic<bool> parar_{false};
  std::mutex m_;
  Modo modo_ = Modo::Responder;
  int estado_ = 200;
  std::string cuerpo_;
  std::string peticion_;
  std::thread hilo_;
};

class ComprobarHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not kill the server's writes
    cert_ = new Certificado(hacer_certificado());
    ca_ = fs::temp_directory_path() / ("quorrel_ca_" + std::to_string(::getpid()) + ".pem");
    escribir_atomico(ca_, cert_->pem);
    servidor_ = new ServidorHttps(*cert_);
  }
  static void TearDownTestSuite() {
    delete servidor_;
    delete cert_;
    fs::remove(ca_);
  }
  static Novedades pedir(std::chrono::milliseconds plazo = 3000ms) {
    return comprobar(*plataforma::red_curl(), servidor_->url(), plazo, ca_);
  }
  static Certificado* cert_;
  static ServidorHttps* servidor_;
  static fs::path ca_;
};
Certificado* ComprobarHttps::cert_ = nullptr;
ServidorHttps* ComprobarHttps::servidor_ = nullptr;
fs::path ComprobarHttps::ca_;

TEST_F(ComprobarHttps, DocumentoLeido) {
  std::string ene(800, 'x');
  std::string enes;  // 800 two-byte characters: the cut counts characters, not bytes
  for (int i = 0; i < 800; ++i) enes += "\xC3\xB1";
  struct Caso {
    const char* nombre;
    Json doc;
    Novedades esperado;
  };
  const Caso casos[] = {
      {"mas nueva",
       {{"version", "99.0.0"}, {"url", "https://ejemplo.org/bajar"}, {"notas", "arreglos"}, {"aviso", "hola"}, {"otro", 1}},
       {true, "99.0.0", "https://ejemplo.org/bajar", "arreglos", "hola", ""}},
      {"mas vieja", {{"version", "0.0.1"}, {"url", "https://ejemplo.org/"}},
       {false, "0.0.1", "https://ejemplo.org/", "", "", ""}},
      {"sin version", {{"aviso", "mantenimiento"}}, {false, "", "", "", "mantenimiento", ""}},
      {"miembros que no son texto", {{"version", 99}, {"url", nullptr}, {"notas", 1.5}, {"aviso", true}},
       {true, "99", "", "1.5", "true", ""}},
      {"notas largas", {{"version", "0.0.1"}, {"notas", ene}, {"aviso", enes}},
       {false, "0.0.1", "", std::string(500, 'x'), enes.substr(0, 1000), ""}},
  };
  for (const auto& c : casos) {
    servidor_->responder(200, c.doc.dump());
    EXPECT_EQ(pedir(), c.esperado) << c.nombre << ": " << pedir().fallo;
  }
  auto peticion = servidor_->ultima_peticion();
  EXPECT_EQ(peticion.rfind("GET /quorrel/version.json HTTP/1.1\r\n", 0), 0u) << peticion;
  EXPECT_NE(peticion.find("\r\nUser-Agent: Quorrel/" + std::string(APP_VERSION) + "\r\n"), std::string::npos) << peticion;
}

TEST_F(ComprobarHttps, RespuestasQueNoSirven) {
  // Valid JSON that only fits whole: exactly the limit is read, one byte more is cut and fails.
  auto relleno = [](std::size_t total) {
    std::string base = R"({"version":"99.0.0","relleno":")";
    return base + std::string(total - base.size() - 2, 'x') + "\"}";
  };
  servidor_->responder(200, relleno(65536));
  EXPECT_TRUE(pedir().hay_version);

  struct Caso { const char* nombre; int estado; std::string cuerpo; std::string fallo_contiene; };
  const Caso casos[] = {
      {"lista", 200, R"([{"version":"99.0.0"}])", "el servidor no devolvio un objeto"},
      {"texto suelto", 200, R"("99.0.0")", "el servidor no devolvio un objeto"},
      {"mas del limite", 200, relleno(65537), ""},
      {"mucho mas del limite", 200, relleno(300000), ""},
      {"JSON roto", 200, R"({"version": )", ""},
      {"UTF-8 roto", 200, "{\"version\": \"9\xff\"}", ""},
      {"vacio", 200, "", ""},
      {"error HTTP", 404, R"({"version":"99.0.0"})", "404"},
      {"error del servidor", 503, "", "503"},
  };
  for (const auto& c : casos) {
    servidor_->responder(c.estado, c.cuerpo);
    auto r = pedir();
    EXPECT_FALSE(r.hay_version) << c.nombre;
    EXPECT_EQ(r.version + r.url + r.notas + r.aviso, "") << c.nombre;
    EXPECT_FALSE(r.fallo.empty()) << c.nombre;
    EXPECT_NE(r.fallo.find(c.fallo_contiene), std::string::npos) << c.nombre << ": " << r.fallo;
    EXPECT_LE(r.fallo.size(), 300u) << c.nombre;  // a short text for the panel, never the document
  }
}

TEST_F(ComprobarHttps, CertificadoNoConfiableFalla) {
  servidor_->responder(200, R"({"version":"99.0.0"})");
  // Without the test's CA the platform's store does not know this certificate.
  auto r = comprobar(*plataforma::red_curl(), servidor_->url(), 3000ms);
  EXPECT_FALSE(r.hay_version);
  EXPECT_FALSE(r.fallo.empty());
  EXPECT_NE(r.fallo.find("certificate"), std::string::npos) << r.fallo;
}

TEST_F(ComprobarHttps, ServidorQueNoContesta) {
  struct Caso { const char* nombre; ServidorHttps::Modo modo; };
  const Caso casos[] = {
      {"tras la peticion", ServidorHttps::Modo::CallarTrasPeticion},
      {"sin saludo TLS", ServidorHttps::Modo::SinSaludoTls},
  };
  for (const auto& c : casos) {
    servidor_->modo(c.modo);
    auto inicio = std::chrono::steady_clock::now();
    auto r = pedir(300ms);
    auto tardo = std::chrono::steady_clock::now() - inicio;
    EXPECT_FALSE(r.hay_version) << c.nombre;
    EXPECT_FALSE(r.fallo.empty()) << c.nombre;
    // Bounded by the given time-out (plus the client's coarse polling), well below the default.
    EXPECT_LT(tardo, 5500ms) << c.nombre;
  }
  servidor_->responder(200, R"({"version":"99.0.0"})");
}

TEST(ComprobarSinServidor, ConexionRechazadaYDireccionMala) {
  // A loopback port that nobody listens on: refused at once.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
  socklen_t largo = sizeof dir;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&dir), &largo);
  int puerto = ntohs(dir.sin_port);
  ::close(s);
  for (std::string url : {"https://127.0.0.1:" + std::to_string(puerto) + "/quorrel/version.json",
                          std::string("http://127.0.0.1:1/quorrel/version.json"),  // not HTTPS
                          std::string("no es una direccion")}) {
    auto r = comprobar(*plataforma::red_curl(), url, 2000ms);
    EXPECT_FALSE(r.hay_version) << url;
    EXPECT_FALSE(r.fallo.empty()) << url;
  }
}

}  // namespace
}  // namespace quorrel
