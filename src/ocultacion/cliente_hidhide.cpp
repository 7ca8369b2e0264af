#include "ocultacion/cliente_hidhide.hpp"

#include <cstdio>
#include <utility>

#include "comun/json.hpp"
#include "comun/numeros.hpp"
#include "comun/texto.hpp"
#include "plataforma/procesos.hpp"

namespace quorrel {

namespace {

constexpr std::size_t MAX_SALIDA_EN_ERROR = 200;  // characters of a bad device list in its message

std::string unir(const std::vector<std::string>& partes) {
  std::string r;
  for (const auto& p : partes) {
    if (!r.empty()) r += ' ';
    r += p;
  }
  return r;
}

}  // namespace

HidHideNoInstalado::HidHideNoInstalado()
    : std::runtime_error(std::string("no se encuentra HidHideCLI.exe. Instala HidHide (") +
                         URL_AYUDA_OCULTAR + ").") {}

HidHide::HidHide() : HidHide(OpcionesHidHide{}) {}

HidHide::HidHide(OpcionesHidHide opciones) : _opciones(std::move(opciones)) {}

std::unique_ptr<Ocultacion> HidHide::copia() const { return std::make_unique<HidHide>(*this); }

std::filesystem::path HidHide::ruta_cli() const {
  for (const auto& ruta : _opciones.rutas) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(ruta, ec)) return ruta;
  }
  throw HidHideNoInstalado();
}

bool HidHide::es_administrador() const {
  if (!_opciones.es_administrador) return false;
  try {
    return _opciones.es_administrador();
  } catch (...) {
    return false;
  }
}

std::string HidHide::_ejecutar(const std::vector<std::string>& argumentos, bool modifica) const {
  if (modifica && !es_administrador()) throw HidHideSinPermisos();
  auto cli = ruta_cli();
  // A bare file name is the file found here, not a program of that name somewhere on PATH.
  if (!cli.has_parent_path()) cli = std::filesystem::path(".") / cli;
  std::vector<std::string> argv{cli.string()};
  argv.insert(argv.end(), argumentos.begin(), argumentos.end());
  if (!_opciones.procesos) throw std::runtime_error("no hay con qué ejecutar HidHideCLI");
  auto r = _opciones.procesos->ejecutar(argv, _opciones.limite);
  if (r.agotado) {
    throw std::runtime_error("HidHideCLI " + unir(argumentos) + " no termino en " +
                             texto_corto(static_cast<double>(_opciones.limite.count()) / 1000.0) +
                             " s y se ha detenido");
  }
  if (r.codigo != 0) {
    std::string detalle(recortar(r.errores));
    if (detalle.empty()) detalle = recortar(r.salida);
    throw std::runtime_error("HidHideCLI " + unir(argumentos) + " fallo (" +
                             std::to_string(r.codigo) + "): " + detalle);
  }
  return r.salida;
}

std::vector<Json> HidHide::dispositivos_de_juego() const {
  return leer_dispositivos_de_juego(_ejecutar({"--dev-gaming"}, false));
}

std::vector<Json> leer_dispositivos_de_juego(std::string_view texto) {
  const std::string salida(recortar(texto));
  if (salida.empty()) return {};
  Json grupos;
  try {
    grupos = analizar_json(salida);
  } catch (const JsonInvalido&) {  // a syntax error, a number beyond a double's range, too deep
    throw std::runtime_error("HidHide devolvio algo que no es JSON: " +
                             primeros_caracteres(salida, MAX_SALIDA_EN_ERROR));
  }
  if (!grupos.is_array()) {
    throw std::runtime_error("HidHide devolvio algo que no es una lista de grupos: " +
                             primeros_caracteres(salida, MAX_SALIDA_EN_ERROR));
  }
  std::vector<Json> dispositivos;
  for (const auto& grupo : grupos) {
    if (!grupo.is_object()) continue;
    auto nombre = grupo.find("friendlyName");
    std::string nombre_grupo =
        (nombre != grupo.end() && nombre->is_string()) ? nombre->get<std::string>() : "";
    auto lista = grupo.find("devices");
    if (lista == grupo.end() || !lista->is_array()) continue;
    for (const auto& d : *lista) {
      if (!d.is_object()) continue;
      Json copia = d;
      copia["friendlyName"] = nombre_grupo;
      dispositivos.push_back(std::move(copia));
    }
  }
  return dispositivos;
}

bool HidHide::ocultacion_activa() const {
  return _ejecutar({"--cloak-state"}, false).find("--cloak-on") != std::string::npos;
}

std::vector<std::string> HidHide::_lista(const std::string& consulta,
                                         const std::string& prefijo) const {
  const std::string salida = _ejecutar({consulta}, false);
  std::vector<std::string> r;
  std::size_t inicio = 0;
  while (inicio < salida.size()) {
    std::size_t fin = salida.find('\n', inicio);
    if (fin == std::string::npos) fin = salida.size();
    std::string linea(recortar(std::string_view(salida).substr(inicio, fin - inicio)));
    inicio = fin + 1;
    if (linea.rfind(prefijo, 0) != 0) continue;
    auto abre = linea.find('"');
    if (abre == std::string::npos) continue;
    auto cierra = linea.find('"', abre + 1);
    r.push_back(linea.substr(abre + 1, cierra == std::string::npos ? std::string::npos
                                                                   : cierra - abre - 1));
  }
  return r;
}

std::vector<std::string> HidHide::dispositivos_ocultos() const {
  return _lista("--dev-list", "--dev-hide");
}

std::vector<std::string> HidHide::aplicaciones_autorizadas() const {
  return _lista("--app-list", "--app-reg");
}

void HidHide::autorizar_app(const std::string& ruta_exe) const {
  _ejecutar({"--app-reg", ruta_exe}, true);
}

void HidHide::desautorizar_app(const std::string& ruta_exe) const {
  _ejecutar({"--app-unreg", ruta_exe}, true);
}

void HidHide::ocultar_dispositivo(const std::string& ruta_instancia) const {
  _ejecutar({"--dev-hide", ruta_instancia}, true);
}

void HidHide::mostrar_dispositivo(const std::string& ruta_instancia) const {
  _ejecutar({"--dev-unhide", ruta_instancia}, true);
}

void HidHide::activar_ocultacion(bool activar) const {
  _ejecutar({activar ? "--cloak-on" : "--cloak-off"}, true);
}

}  // namespace quorrel
