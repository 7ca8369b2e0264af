// HTTPS GET on WinHTTP. Certificates are always verified: by the system's store, or, for a test
// that names its own authority (`ca_pruebas`), by a chain built with that file's certificates as
// the only roots and checked with the same SSL policy (host name included) before any byte of
// the answer is read.

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "comun/rutas_utf8.hpp"
#include "plataforma/windows/plataforma_windows.hpp"
#include "plataforma/windows/texto_ancho.hpp"

namespace quorrel::plataforma {

namespace {

using windows::ancho;
using Reloj = std::chrono::steady_clock;

struct Asa {
  HINTERNET h = nullptr;
  explicit Asa(HINTERNET x) : h(x) {}
  Asa(const Asa&) = delete;
  Asa& operator=(const Asa&) = delete;
  ~Asa() {
    if (h) ::WinHttpCloseHandle(h);
  }
};

std::string texto_error(DWORD e) {
  switch (e) {
    case ERROR_WINHTTP_TIMEOUT:
      return "tiempo de espera agotado";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "no se pudo resolver el nombre del servidor";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "no se pudo conectar con el servidor";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "el certificado del servidor no es válido";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "redirección rechazada";
    default: {
      wchar_t* buf = nullptr;
      const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                           FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                       ::GetModuleHandleW(L"winhttp.dll"), e, 0, reinterpret_cast<LPWSTR>(&buf), 0,
                                       nullptr);
      std::string t = n && buf ? windows::utf8(std::wstring_view(buf, n)) : "error " + std::to_string(e);
      if (buf) ::LocalFree(buf);
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
      return t;
    }
  }
}

[[noreturn]] void fallar(const std::string& que) { throw ErrorRed(que); }
[[noreturn]] void fallar_ultimo() { fallar(texto_error(::GetLastError())); }

// The certificates of a PEM file, in a store of their own.
HCERTSTORE almacen_de_pem(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  if (!f) fallar("no se pudo leer " + texto_ruta(ruta));
  const std::string pem = ss.str();
  HCERTSTORE almacen = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!almacen) fallar_ultimo();
  constexpr std::string_view INICIO = "-----BEGIN CERTIFICATE-----", FIN = "-----END CERTIFICATE-----";
  std::size_t desde = 0, hallados = 0;
  while ((desde = pem.find(INICIO, desde)) != std::string::npos) {
    const std::size_t fin = pem.find(FIN, desde);
    if (fin == std::string::npos) break;
    const std::string bloque = pem.substr(desde, fin + FIN.size() - desde);
    desde = fin + FIN.size();
    DWORD n = 0;
    if (!::CryptStringToBinaryA(bloque.data(), static_cast<DWORD>(bloque.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &n, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(n);
    if (::CryptStringToBinaryA(bloque.data(), static_cast<DWORD>(bloque.size()), CRYPT_STRING_BASE64HEADER,
                               der.data(), &n, nullptr, nullptr) &&
        ::CertAddEncodedCertificateToStore(almacen, X509_ASN_ENCODING, der.data(), n, CERT_STORE_ADD_ALWAYS,
                                           nullptr)) {
      ++hallados;
    }
  }
  if (hallados == 0) {
    ::CertCloseStore(almacen, 0);
    fallar(texto_ruta(ruta) + " no tiene certificados");
  }
  return almacen;
}

// The server's certificate against the test's own roots only, with the SSL policy for `host`.
void verificar_con(HINTERNET peticion, const std::filesystem::path& ca, const std::wstring& host) {
  PCCERT_CONTEXT cert = nullptr;
  DWORD n = sizeof cert;
  if (!::WinHttpQueryOption(peticion, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &n) || !cert) {
    fallar("el servidor no presentó certificado");
  }
  HCERTSTORE raices = almacen_de_pem(ca);
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  config.hExclusiveRoot = raices;
  HCERTCHAINENGINE motor = nullptr;
  bool valido = false;
  if (::CertCreateCertificateChainEngine(&config, &motor)) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT cadena = nullptr;
    if (::CertGetCertificateChain(motor, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &cadena)) {
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      std::wstring nombre = host;
      ssl.pwszServerName = nombre.data();
      CERT_CHAIN_POLICY_PARA politica{};
      politica.cbSize = sizeof politica;
      politica.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS estado{};
      estado.cbSize = sizeof estado;
      valido = ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, cadena, &politica, &estado) &&
               estado.dwError == 0;
      ::CertFreeCertificateChain(cadena);
    }
    ::CertFreeCertificateChainEngine(motor);
  }
  ::CertCloseStore(raices, 0);
  ::CertFreeCertificateContext(cert);
  if (!valido) fallar("el certificado del servidor no es válido");
}

std::string segundos(std::chrono::milliseconds ms) {
  auto texto = std::to_string(static_cast<double>(ms.count()) / 1000.0);
  while (texto.size() > 1 && texto.back() == '0') texto.pop_back();
  if (!texto.empty() && texto.back() == '.') texto.pop_back();
  return texto;
}

class RedWinHttp final : public Red {
 public:
  RespuestaGet https_get(const PeticionGet& p) override {
    const std::wstring url = ancho(p.url);
    URL_COMPONENTS partes{};
    partes.dwStructSize = sizeof partes;
    partes.dwHostNameLength = partes.dwUrlPathLength = partes.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &partes)) fallar("dirección no válida: " + p.url);
    if (partes.nScheme != INTERNET_SCHEME_HTTPS) fallar("solo se admiten direcciones https://");
    const std::wstring host(partes.lpszHostName, partes.dwHostNameLength);
    std::wstring ruta(partes.lpszUrlPath, partes.dwUrlPathLength);
    ruta.append(partes.lpszExtraInfo, partes.dwExtraInfoLength);
    if (ruta.empty()) ruta = L"/";

    Asa sesion(::WinHttpOpen(ancho(p.user_agent).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!sesion.h) {
      // Systems before 8.1 lack the automatic proxy: the default one.
      sesion.h = ::WinHttpOpen(ancho(p.user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (!sesion.h) fallar_ultimo();
    const int plazo = static_cast<int>(p.plazo.count());
    ::WinHttpSetTimeouts(sesion.h, plazo, plazo, plazo, plazo);
    DWORD politica = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    ::WinHttpSetOption(sesion.h, WINHTTP_OPTION_REDIRECT_POLICY, &politica, sizeof politica);

    Asa conexion(::WinHttpConnect(sesion.h, host.c_str(), partes.nPort, 0));
    if (!conexion.h) fallar_ultimo();
    Asa peticion(::WinHttpOpenRequest(conexion.h, L"GET", ruta.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!peticion.h) fallar_ultimo();
    if (!p.ca_pruebas.empty()) {
      // The system's store does not know the test's authority: WinHTTP is told to let an
      // unknown root through, and the chain is then checked against that authority alone.
      DWORD banderas = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      ::WinHttpSetOption(peticion.h, WINHTTP_OPTION_SECURITY_FLAGS, &banderas, sizeof banderas);
    }
    const auto inicio = Reloj::now();
    if (!::WinHttpSendRequest(peticion.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(peticion.h, nullptr)) {
      const DWORD e = ::GetLastError();
      if (e == ERROR_WINHTTP_TIMEOUT) {
        fallar("tiempo de espera agotado: el servidor no envio datos en " + segundos(p.plazo) + " s");
      }
      fallar(texto_error(e));
    }
    if (!p.ca_pruebas.empty()) verificar_con(peticion.h, p.ca_pruebas, host);

    RespuestaGet r;
    DWORD estado = 0, n = sizeof estado;
    ::WinHttpQueryHeaders(peticion.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &estado, &n, WINHTTP_NO_HEADER_INDEX);
    r.estado = static_cast<long>(estado);
    if (r.estado >= 400) fallar("error HTTP " + std::to_string(r.estado));
    char buf[16384];
    for (;;) {
      if (Reloj::now() - inicio > p.plazo_total) {
        fallar("tiempo de espera agotado: la respuesta no terminó en " + segundos(p.plazo_total) + " s");
      }
      DWORD leidos = 0;
      if (!::WinHttpReadData(peticion.h, buf, sizeof buf, &leidos)) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_WINHTTP_TIMEOUT) {
          fallar("tiempo de espera agotado: el servidor no envio datos en " + segundos(p.plazo) + " s");
        }
        fallar(texto_error(e));
      }
      if (leidos == 0) break;
      const std::size_t cabe = p.limite_bytes - r.cuerpo.size();
      if (leidos > cabe) {
        r.cuerpo.append(buf, cabe);
        r.cortado = true;
        break;  // the rest is not read
      }
      r.cuerpo.append(buf, leidos);
    }
    return r;
  }
};

}  // namespace

std::shared_ptr<Red> red_winhttp() { return std::make_shared<RedWinHttp>(); }

}  // namespace quorrel::plataforma
