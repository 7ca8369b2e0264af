#include "mantenimiento/actualizacion.hpp"

#include <algorithm>
#include <exception>

#include "comun/texto.hpp"
#include "mantenimiento/version_texto.hpp"
#include "plataforma/red.hpp"

namespace quorrel {

namespace {

// Base address of the maker's site, chosen by the build; empty disables the check.
constexpr std::string_view URL_BASE_VERSION = QUORREL_URL_VERSION;

// A member's text: texts as they are, null and a missing member as empty, anything else in its
// JSON form (numbers as written, true/false, lists and objects compact).
std::string texto_de(const Json& doc, const char* clave) {
  auto it = doc.find(clave);
  if (it == doc.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

constexpr std::size_t MAX_CARACTERES_FALLO = 300;

Novedades fallida(std::string texto) {
  Novedades n;
  if (texto.empty()) texto = "error desconocido";
  // Texts of the facilities may quote what they read; the panel gets a short line.
  n.fallo = primeros_caracteres(texto, MAX_CARACTERES_FALLO);
  return n;
}

}  // namespace

std::string url_version() {
  std::string_view base = URL_BASE_VERSION;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return {};
  return std::string(base) + std::string(RUTA_DOCUMENTO_VERSION);
}

std::string user_agent_version() { return "Quorrel/" + std::string(APP_VERSION); }

Json Novedades::a_json() const {
  Json j = Json::object();
  j["hay_version"] = hay_version;
  j["version"] = version;
  j["url"] = url;
  j["notas"] = notas;
  j["aviso"] = aviso;
  j["fallo"] = fallo;
  return j;
}

Novedades leer_novedades(std::string_view documento) {
  Json doc;
  try {
    doc = analizar_json(documento);
  } catch (const JsonInvalido& e) {
    return fallida("el documento de version no es JSON valido (" +
                   (e.byte() ? "byte " + std::to_string(*e.byte()) : std::string(e.what())) + ")");
  }
  if (!doc.is_object()) return fallida("el servidor no devolvio un objeto");
  Novedades n;
  n.version = texto_de(doc, "version");
  n.hay_version = es_mas_nueva(n.version, APP_VERSION);
  n.url = texto_de(doc, "url");
  n.notas = primeros_caracteres(texto_de(doc, "notas"), MAX_CARACTERES_NOTA);
  n.aviso = primeros_caracteres(texto_de(doc, "aviso"), MAX_CARACTERES_NOTA);
  return n;
}

Novedades comprobar(plataforma::Red& red, std::string_view url, std::chrono::milliseconds timeout,
                    const std::filesystem::path& ca_pruebas) {
  if (url.empty()) return {};
  try {
    plataforma::PeticionGet peticion;
    peticion.url = std::string(url);
    peticion.user_agent = user_agent_version();
    peticion.limite_bytes = LIMITE_DOCUMENTO_VERSION;
    peticion.plazo = timeout;
    peticion.plazo_total = std::max(timeout * 5, timeout);
    peticion.ca_pruebas = ca_pruebas;
    // A cut document is parsed as it is and fails, as a broken one would.
    return leer_novedades(red.https_get(peticion).cuerpo);
  } catch (const std::exception& e) {
    return fallida(e.what());
  } catch (...) {
    return fallida({});
  }
}

bool es_mas_nueva(std::string_view remota, std::string_view local) {
  if (remota.empty()) return false;
  auto numeros = [](std::string_view texto) {
    std::vector<long long> v;
    for (auto pieza : version_interno::partir(texto, '.')) {
      v.push_back(version_interno::numero_entero(pieza).value_or(0));
    }
    return v;
  };
  return version_interno::mayor(numeros(remota), numeros(local));
}

}  // namespace quorrel
