#include "panel/despachador.hpp"

#include <exception>

#include "panel/api.hpp"
#include "panel/filas.hpp"
#include "panel/servicios.hpp"

namespace quorrel::panel {

namespace {

const std::vector<Metodo>& tabla() {
  static const std::vector<Metodo> m = [] {
    std::vector<Metodo> filas;
    Filas f(filas);
    Servicios::filas(f);
    return filas;
  }();
  return m;
}

bool encaja(Tipo tipo, const Json& v) {
  switch (tipo) {
    case Tipo::texto:
      return v.is_string();
    case Tipo::cualquiera:
      return true;
    case Tipo::registro:
      return v.is_object() || v.is_null();
    case Tipo::lista_o_texto:
      return v.is_array() || v.is_string();
    case Tipo::booleano_nulo:
      return v.is_boolean() || v.is_null();
  }
  return false;
}

const char* nombre_tipo(Tipo tipo) {
  switch (tipo) {
    case Tipo::texto:
      return "un texto";
    case Tipo::cualquiera:
      return "un valor";
    case Tipo::registro:
      return "un objeto";
    case Tipo::lista_o_texto:
      return "una lista o un texto";
    case Tipo::booleano_nulo:
      return "true, false o null";
  }
  return "";
}

Respuesta fallo(int estado, std::string texto) {
  Respuesta r;
  r.estado = estado;
  r.error = std::move(texto);
  return r;
}

}  // namespace

std::span<const Metodo> metodos() { return tabla(); }

const Metodo* buscar_metodo(std::string_view nombre) {
  for (const auto& m : tabla()) {
    if (m.nombre == nombre) return &m;
  }
  return nullptr;
}

Respuesta Despachador::llamar(std::string_view metodo, const Json& argumentos) {
  const Metodo* m = buscar_metodo(metodo);
  if (!m) return fallo(404, "método desconocido: " + std::string(metodo));
  if (!argumentos.is_array()) {
    return fallo(400, "los argumentos de " + std::string(metodo) + " tienen que ser una lista");
  }
  const std::size_t dados = argumentos.size();
  std::size_t obligatorios = 0;
  for (const auto& p : m->parametros) {
    if (!p.defecto) ++obligatorios;
  }
  if (dados < obligatorios || dados > m->parametros.size()) {
    std::string rango = obligatorios == m->parametros.size()
                            ? std::to_string(obligatorios)
                            : std::to_string(obligatorios) + " a " +
                                  std::to_string(m->parametros.size());
    return fallo(400, std::string(metodo) + " espera " + rango + " argumentos y recibe " +
                          std::to_string(dados));
  }
  std::vector<Json> args;
  args.reserve(m->parametros.size());
  for (std::size_t i = 0; i < m->parametros.size(); ++i) {
    const Parametro& p = m->parametros[i];
    const Json& v = i < dados ? argumentos[i] : *p.defecto;
    if (!encaja(p.tipo, v)) {
      return fallo(400, "el argumento " + std::string(p.nombre) + " de " + std::string(metodo) +
                            " tiene que ser " + nombre_tipo(p.tipo));
    }
    args.push_back(v);
  }
  try {
    Respuesta r;
    r.valor = m->llamar(*_api._s, args);
    return r;
  } catch (const ErrorDeLlamada& e) {
    return fallo(400, e.what());
  } catch (const std::exception& e) {
    return fallo(500, std::string(metodo) + ": " + e.what());
  } catch (...) {
    return fallo(500, std::string(metodo) + ": error desconocido");
  }
}

Respuesta Despachador::llamar_texto(std::string_view metodo, std::string_view cuerpo) {
  if (!buscar_metodo(metodo)) return fallo(404, "método desconocido: " + std::string(metodo));
  Json args = Json::array();
  bool blanco = true;
  for (char c : cuerpo) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') blanco = false;
  }
  if (!blanco) {
    try {
      args = analizar_json(cuerpo);
    } catch (const JsonInvalido& e) {
      return fallo(400, std::string("el cuerpo no es JSON válido: ") + e.what());
    }
  }
  return llamar(metodo, args);
}

}  // namespace quorrel::panel
