// libcurl is opened on the first request, not at start: it brings a few dozen libraries (TLS,
// Kerberos, LDAP, SSH...) that only the update check needs. Its header gives the types and
// constants; the functions are looked up by name in the library (its C ABI is stable).
#include <curl/curl.h>
#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::plataforma {

namespace {

using Reloj = std::chrono::steady_clock;

struct FuncionesCurl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
};

// One library file, opened once per process by whoever asks first and never closed (handles and
// the functions stay valid for the whole run).
class BibliotecaCurl {
 public:
  explicit BibliotecaCurl(std::string nombre) : nombre_(std::move(nombre)) {}

  // Throws ErrorRed, every time, when the library or one of its functions is missing.
  const FuncionesCurl& funciones() {
    std::call_once(una_vez_, [this] { cargar(); });
    if (!error_.empty()) throw ErrorRed("no se pudo cargar libcurl: " + error_);
    return f_;
  }

 private:
  template <typename F>
  bool buscar(void* biblioteca, const char* simbolo, F& destino) {
    dlerror();
    void* direccion = dlsym(biblioteca, simbolo);
    if (direccion == nullptr) {
      const char* texto = dlerror();
      error_ = texto ? texto : std::string("falta ") + simbolo;
      return false;
    }
    destino = reinterpret_cast<F>(direccion);
    return true;
  }

  void cargar() {
    void* biblioteca = dlopen(nombre_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (biblioteca == nullptr) {
      const char* texto = dlerror();
      error_ = texto ? texto : nombre_;
      return;
    }
    FuncionesCurl f;
    if (!buscar(biblioteca, "curl_global_init", f.global_init) ||
        !buscar(biblioteca, "curl_easy_init", f.easy_init) ||
        !buscar(biblioteca, "curl_easy_cleanup", f.easy_cleanup) ||
        !buscar(biblioteca, "curl_easy_setopt", f.easy_setopt) ||
        !buscar(biblioteca, "curl_easy_perform", f.easy_perform) ||
        !buscar(biblioteca, "curl_easy_getinfo", f.easy_getinfo) ||
        !buscar(biblioteca, "curl_easy_strerror", f.easy_strerror)) {
      return;  // the handle stays open: closing a half-used library buys nothing
    }
    if (CURLcode r = f.global_init(CURL_GLOBAL_DEFAULT); r != CURLE_OK) {
      error_ = f.easy_strerror(r);
      return;
    }
    f_ = f;
  }

  std::string nombre_;
  std::once_flag una_vez_;
  FuncionesCurl f_;
  std::string error_;
};

BibliotecaCurl& biblioteca_curl(const std::string& nombre) {
  static std::mutex cerrojo;
  // Never destroyed: a request still running in another thread at exit keeps its functions.
  static auto* abiertas = new std::map<std::string, std::unique_ptr<BibliotecaCurl>>;
  std::lock_guard<std::mutex> guarda(cerrojo);
  auto& b = (*abiertas)[nombre];
  if (!b) b = std::make_unique<BibliotecaCurl>(nombre);
  return *b;
}

struct Transferencia {
  const FuncionesCurl* f = nullptr;
  std::size_t limite = 0;
  std::string cuerpo;
  bool cortado = false;
  CURL* curl = nullptr;
  std::chrono::milliseconds plazo{0};
  Reloj::time_point ultima_actividad = Reloj::now();
  curl_off_t visto = -1;
  bool conectado = false;
  bool sin_respuesta = false;
};

std::size_t al_recibir(char* datos, std::size_t tam, std::size_t n, void* usuario) {
  auto* t = static_cast<Transferencia*>(usuario);
  std::size_t total = tam * n;
  std::size_t cabe = t->limite - t->cuerpo.size();
  if (total > cabe) {
    t->cuerpo.append(datos, cabe);
    t->cortado = true;
    return 0;  // stops the transfer: the rest is not read
  }
  t->cuerpo.append(datos, total);
  return total;
}

// Time-out of each wait for data: libcurl only offers a whole-transfer limit and a coarse
// low-speed rule, so silence is measured here from the last byte seen (or from the handshake).
int al_progresar(void* usuario, curl_off_t, curl_off_t dl_ahora, curl_off_t, curl_off_t ul_ahora) {
  auto* t = static_cast<Transferencia*>(usuario);
  auto ahora = Reloj::now();
  curl_off_t visto = dl_ahora + ul_ahora;
  if (!t->conectado) {
    curl_off_t handshake = 0;
    if (t->f->easy_getinfo(t->curl, CURLINFO_APPCONNECT_TIME_T, &handshake) == CURLE_OK && handshake > 0) {
      t->conectado = true;
      t->ultima_actividad = ahora;
    }
  }
  if (visto != t->visto) {
    t->visto = visto;
    t->ultima_actividad = ahora;
  }
  if (t->conectado && ahora - t->ultima_actividad > t->plazo) {
    t->sin_respuesta = true;
    return 1;  // aborts
  }
  return 0;
}

struct LiberarCurl {
  const FuncionesCurl* f;
  void operator()(CURL* c) const { f->easy_cleanup(c); }
};

std::string segundos(std::chrono::milliseconds ms) {
  auto texto = std::to_string(static_cast<double>(ms.count()) / 1000.0);
  while (texto.size() > 1 && texto.back() == '0') texto.pop_back();
  if (!texto.empty() && texto.back() == '.') texto.pop_back();
  return texto;
}

class RedCurl final : public Red {
 public:
  explicit RedCurl(std::string biblioteca) : biblioteca_(std::move(biblioteca)) {}
  RespuestaGet https_get(const PeticionGet& peticion) override;

 private:
  std::string biblioteca_;
};

}  // namespace

RespuestaGet RedCurl::https_get(const PeticionGet& peticion) {
  const FuncionesCurl& f = biblioteca_curl(biblioteca_).funciones();
  std::unique_ptr<CURL, LiberarCurl> curl(f.easy_init(), LiberarCurl{&f});
  if (!curl) throw ErrorRed("no se pudo iniciar el cliente HTTPS");
  CURL* c = curl.get();
  auto poner = [&f, c](CURLoption opcion, auto valor) {
    CURLcode r = f.easy_setopt(c, opcion, valor);
    if (r != CURLE_OK) throw ErrorRed(std::string("no se pudo preparar la peticion: ") + f.easy_strerror(r));
  };

  Transferencia t;
  t.f = &f;
  t.limite = peticion.limite_bytes;
  t.curl = c;
  t.plazo = peticion.plazo;
  char error[CURL_ERROR_SIZE] = {};

  poner(CURLOPT_URL, peticion.url.c_str());
  poner(CURLOPT_PROTOCOLS_STR, "https");
  poner(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  poner(CURLOPT_FOLLOWLOCATION, 1L);
  poner(CURLOPT_MAXREDIRS, 5L);
  poner(CURLOPT_NOSIGNAL, 1L);
  poner(CURLOPT_ERRORBUFFER, error);
  if (!peticion.user_agent.empty()) poner(CURLOPT_USERAGENT, peticion.user_agent.c_str());
  poner(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(peticion.plazo.count()));
  poner(CURLOPT_TIMEOUT_MS, static_cast<long>(peticion.plazo_total.count()));
  poner(CURLOPT_SSL_VERIFYPEER, 1L);
  poner(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!peticion.ca_pruebas.empty()) {
    poner(CURLOPT_CAINFO, peticion.ca_pruebas.c_str());
    poner(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  poner(CURLOPT_WRITEFUNCTION, &al_recibir);
  poner(CURLOPT_WRITEDATA, &t);
  poner(CURLOPT_XFERINFOFUNCTION, &al_progresar);
  poner(CURLOPT_XFERINFODATA, &t);
  poner(CURLOPT_NOPROGRESS, 0L);

  CURLcode r = f.easy_perform(c);
  if (r != CURLE_OK && !(r == CURLE_WRITE_ERROR && t.cortado)) {
    if (t.sin_respuesta) {
      throw ErrorRed("tiempo de espera agotado: el servidor no envio datos en " + segundos(peticion.plazo) + " s");
    }
    std::string texto = error[0] ? std::string(error) : std::string(f.easy_strerror(r));
    throw ErrorRed(texto);
  }
  RespuestaGet respuesta;
  f.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &respuesta.estado);
  if (respuesta.estado >= 400) throw ErrorRed("error HTTP " + std::to_string(respuesta.estado));
  respuesta.cuerpo = std::move(t.cuerpo);
  respuesta.cortado = t.cortado;
  return respuesta;
}

std::shared_ptr<Red> red_curl(const std::string& biblioteca) { return std::make_shared<RedCurl>(biblioteca); }

}  // namespace quorrel::plataforma
