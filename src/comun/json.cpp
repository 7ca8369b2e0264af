#include "comun/json.hpp"

namespace quorrel {

namespace {

// Thrown from inside the reader's callback, which has no way of its own to stop the parse.
struct DemasiadoProfundo {};

}  // namespace

Json analizar_json(std::string_view texto) {
  auto vigilar = [](int profundidad, Json::parse_event_t evento, Json&) {
    // `profundidad` counts the containers around the one that opens.
    if ((evento == Json::parse_event_t::object_start || evento == Json::parse_event_t::array_start) &&
        profundidad >= PROFUNDIDAD_MAXIMA_JSON) {
      throw DemasiadoProfundo{};
    }
    return true;
  };
  try {
    return Json::parse(texto, vigilar);
  } catch (const DemasiadoProfundo&) {
    throw JsonInvalido("mas de " + std::to_string(PROFUNDIDAD_MAXIMA_JSON) + " niveles anidados",
                       std::nullopt);
  } catch (const Json::parse_error& e) {
    throw JsonInvalido(mensaje_sin_codigo(e), e.byte);
  } catch (const Json::exception& e) {
    throw JsonInvalido(mensaje_sin_codigo(e), std::nullopt);
  }
}

std::string texto_json(const Json& valor) {
  return valor.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string mensaje_sin_codigo(const std::exception& e) {
  std::string s = e.what();
  if (s.rfind("[json.exception.", 0) == 0) {
    const auto fin = s.find("] ");
    if (fin != std::string::npos) s.erase(0, fin + 2);
  }
  return s;
}

}  // namespace quorrel
