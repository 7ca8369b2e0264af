#pragma once
// The bridge's whole surface: one table of the methods the page may call, each with its
// parameters, their kinds and defaults. A call names a method and passes a JSON array of
// arguments; both hosts (the window's script bridge and the loopback server) call through here.
//
// A call that does not fit the table (unknown method, too many or too few arguments, an argument
// of the wrong kind, a body that is not a JSON array) is refused before the method runs, so a
// refused call changes nothing. A method that fails outright (a value that cannot be read for a
// setting, a file that cannot be written) gives an error too; no call ever throws.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comun/json.hpp"

namespace quorrel::panel {

class Api;
class Servicios;

// The kind a parameter takes.
enum class Tipo {
  texto,          // a JSON string
  cualquiera,     // any JSON value (read by truth value or as the method says)
  registro,       // an object, or null for an empty one
  lista_o_texto,  // an array, or one string
  booleano_nulo,  // true, false, or null for the default
};

struct Parametro {
  std::string_view nombre;
  Tipo tipo;
  std::optional<Json> defecto;  // absent: required
};

struct Metodo {
  std::string_view nombre;
  std::vector<Parametro> parametros;
  std::function<Json(Servicios& servicios, const std::vector<Json>& args)> llamar;
};

// The table: the rows each service writes (see filas.hpp), service by service.
std::span<const Metodo> metodos();
const Metodo* buscar_metodo(std::string_view nombre);

// The outcome of a call. `estado` tells its class as an HTTP status: 200 done, 400 a call that
// does not fit, 404 an unknown method, 500 a method that failed outright.
struct Respuesta {
  int estado = 200;
  Json valor;          // the method's result, when done
  std::string error;   // the reason, otherwise
  bool ok() const { return estado == 200; }
};

class Despachador {
 public:
  explicit Despachador(Api& api) : _api(api) {}

  Respuesta llamar(std::string_view metodo, const Json& argumentos);
  // The same with the arguments as the text of a JSON array (an empty text is no arguments).
  Respuesta llamar_texto(std::string_view metodo, std::string_view cuerpo);

 private:
  Api& _api;
};

}  // namespace quorrel::panel
