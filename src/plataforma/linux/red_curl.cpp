#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel::plataforma {

namespace {

using Reloj = std::chrono::steady_clock;

struct Transferencia {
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
    if (curl_easy_getinfo(t->curl, CURLINFO_APPCONNECT_TIME_T, &handshake) == CURLE_OK && handshake > 0) {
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

void iniciar_curl() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct LiberarCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

template <typename T>
void poner(CURL* c, CURLoption opcion, T valor) {
  CURLcode r = curl_easy_setopt(c, opcion, valor);
  if (r != CURLE_OK) throw ErrorRed(std::string("no se pudo preparar la peticion: ") + curl_easy_strerror(r));
}

std::string segundos(std::chrono::milliseconds ms) {
  auto texto = std::to_string(static_cast<double>(ms.count()) / 1000.0);
  while (texto.size() > 1 && texto.back() == '0') texto.pop_back();
  if (!texto.empty() && texto.back() == '.') texto.pop_back();
  return texto;
}

class RedCurl final : public Red {
 public:
  RespuestaGet https_get(const PeticionGet& peticion) override;
};

}  // namespace

RespuestaGet RedCurl::https_get(const PeticionGet& peticion) {
  iniciar_curl();
  std::unique_ptr<CURL, LiberarCurl> curl(curl_easy_init());
  if (!curl) throw ErrorRed("no se pudo iniciar el cliente HTTPS");
  CURL* c = curl.get();

  Transferencia t;
  t.limite = peticion.limite_bytes;
  t.curl = c;
  t.plazo = peticion.plazo;
  char error[CURL_ERROR_SIZE] = {};

  poner(c, CURLOPT_URL, peticion.url.c_str());
  poner(c, CURLOPT_PROTOCOLS_STR, "https");
  poner(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  poner(c, CURLOPT_FOLLOWLOCATION, 1L);
  poner(c, CURLOPT_MAXREDIRS, 5L);
  poner(c, CURLOPT_NOSIGNAL, 1L);
  poner(c, CURLOPT_ERRORBUFFER, error);
  if (!peticion.user_agent.empty()) poner(c, CURLOPT_USERAGENT, peticion.user_agent.c_str());
  poner(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(peticion.plazo.count()));
  poner(c, CURLOPT_TIMEOUT_MS, static_cast<long>(peticion.plazo_total.count()));
  poner(c, CURLOPT_SSL_VERIFYPEER, 1L);
  poner(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!peticion.ca_pruebas.empty()) {
    poner(c, CURLOPT_CAINFO, peticion.ca_pruebas.c_str());
    poner(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  poner(c, CURLOPT_WRITEFUNCTION, &al_recibir);
  poner(c, CURLOPT_WRITEDATA, &t);
  poner(c, CURLOPT_XFERINFOFUNCTION, &al_progresar);
  poner(c, CURLOPT_XFERINFODATA, &t);
  poner(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode r = curl_easy_perform(c);
  if (r != CURLE_OK && !(r == CURLE_WRITE_ERROR && t.cortado)) {
    if (t.sin_respuesta) {
      throw ErrorRed("tiempo de espera agotado: el servidor no envio datos en " + segundos(peticion.plazo) + " s");
    }
    std::string texto = error[0] ? std::string(error) : std::string(curl_easy_strerror(r));
    throw ErrorRed(texto);
  }
  RespuestaGet respuesta;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &respuesta.estado);
  if (respuesta.estado >= 400) throw ErrorRed("error HTTP " + std::to_string(respuesta.estado));
  respuesta.cuerpo = std::move(t.cuerpo);
  respuesta.cortado = t.cortado;
  return respuesta;
}

std::shared_ptr<Red> red_curl() { return std::make_shared<RedCurl>(); }

}  // namespace quorrel::plataforma
