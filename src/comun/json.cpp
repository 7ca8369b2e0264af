#include "comun/json.hpp"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorrel {

namespace {

// Thrown from inside the builder, which has no way of its own to stop the parse.
struct DemasiadoProfundo {};

using Objeto = Json::object_t;
using Miembros = Objeto::Container;

// Below this many keys a plain scan is cheaper than an index.
constexpr std::size_t CLAVES_SIN_INDICE = 16;

// Builds the document as the library's DOM reader does, but appends each new key straight to the
// object's storage after one look-up in the object's own index (the library's reader looks every
// key up one by one in the object it builds, so n keys cost n*n/2 comparisons: 200,000 keys,
// tens of seconds), and refuses nesting deeper than PROFUNDIDAD_MAXIMA_JSON.
class Constructor : public nlohmann::json_sax<Json> {
 public:
  explicit Constructor(Json& raiz) : _raiz(raiz) {}

  bool null() override { return valor(nullptr); }
  bool boolean(bool v) override { return valor(v); }
  bool number_integer(number_integer_t v) override { return valor(v); }
  bool number_unsigned(number_unsigned_t v) override { return valor(v); }
  bool number_float(number_float_t v, const string_t&) override { return valor(v); }
  bool string(string_t& v) override { return valor(std::move(v)); }
  bool binary(binary_t& v) override { return valor(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    abrir();
    _pila.push_back({lugar_nuevo(Json::value_t::object), nullptr});
    return true;
  }

  bool key(string_t& clave) override {
    Abierto& a = _pila.back();
    Miembros& m = *a.valor->get_ptr<Objeto*>();
    std::size_t pos = m.size();
    if (a.indice) {
      auto [it, nueva] = a.indice->try_emplace(clave, m.size());
      if (!nueva) pos = it->second;
    } else {
      for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i].first == clave) {
          pos = i;
          break;
        }
      }
    }
    if (pos == m.size()) {
      m.emplace_back(std::move(clave), Json());
      if (!a.indice && m.size() > CLAVES_SIN_INDICE) {
        a.indice = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        a.indice->reserve(m.size() * 2);
        for (std::size_t i = 0; i < m.size(); ++i) a.indice->emplace(m[i].first, i);
      }
    }
    _siguiente = &m[pos].second;
    return true;
  }

  bool end_object() override {
    _pila.pop_back();
    return true;
  }

  bool start_array(std::size_t) override {
    abrir();
    _pila.push_back({lugar_nuevo(Json::value_t::array), nullptr});
    return true;
  }

  bool end_array() override {
    _pila.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The library's reader throws the exception it is handed; so does this one, so that callers
    // see the same error kinds and texts.
    if (const auto* p = dynamic_cast<const nlohmann::detail::parse_error*>(&e)) throw *p;
    if (const auto* o = dynamic_cast<const nlohmann::detail::out_of_range*>(&e)) throw *o;
    throw nlohmann::detail::other_error::create(501, e.what(), nullptr);
  }

 private:
  struct Abierto {
    Json* valor;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> indice;
  };

  // `_pila` holds the containers around the one that opens.
  void abrir() const {
    if (_pila.size() >= static_cast<std::size_t>(PROFUNDIDAD_MAXIMA_JSON)) throw DemasiadoProfundo{};
  }

  // Where the next value goes: the root, the slot of the last key, or the end of an array.
  Json* lugar_nuevo(Json v) {
    if (_pila.empty()) {
      _raiz = std::move(v);
      return &_raiz;
    }
    Json* padre = _pila.back().valor;
    if (padre->is_array()) {
      auto& lista = *padre->get_ptr<Json::array_t*>();
      lista.push_back(std::move(v));
      return &lista.back();
    }
    *_siguiente = std::move(v);
    return _siguiente;
  }

  template <class T>
  bool valor(T&& v) {
    lugar_nuevo(Json(std::forward<T>(v)));
    return true;
  }

  Json& _raiz;
  std::vector<Abierto> _pila;
  Json* _siguiente = nullptr;
};


}  // namespace

Json analizar_json(std::string_view texto) {
  Json raiz;
  Constructor c(raiz);
  try {
    Json::sax_parse(texto, &c);
  } catch (const DemasiadoProfundo&) {
    throw JsonInvalido("mas de " + std::to_string(PROFUNDIDAD_MAXIMA_JSON) + " niveles anidados",
                       std::nullopt);
  } catch (const Json::parse_error& e) {
    throw JsonInvalido(mensaje_sin_codigo(e), e.byte);
  } catch (const Json::exception&) {
    // The reader's one other refusal (its own text would quote the library's internals).
    throw JsonInvalido("un numero fuera del rango de un real", std::nullopt);
  }
  return raiz;
}

void anadir_sin_buscar(Json& objeto, std::string clave, Json valor) {
  Miembros& m = *objeto.get_ptr<Objeto*>();
  m.emplace_back(std::move(clave), std::move(valor));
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
