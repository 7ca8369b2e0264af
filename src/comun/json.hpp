#pragma once
// JSON as the user files and the command lines carry it: members in insertion order, read with a
// nesting limit, written with a two-space indent and non-ASCII characters as themselves.

#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorrel {

using Json = nlohmann::ordered_json;

// Deeper documents are refused where text is read: copying, comparing and writing a value recurse
// once per level, so an unbounded depth would let one file or line overflow the stack.
inline constexpr int PROFUNDIDAD_MAXIMA_JSON = 64;

// A text that is not a JSON document we take. `what()` is the reader's reason without the JSON
// library's bracketed code.
class JsonInvalido : public std::runtime_error {
 public:
  JsonInvalido(const std::string& motivo, std::optional<std::size_t> byte)
      : std::runtime_error(motivo), _byte(byte) {}
  // Where the reader stopped, for syntax errors; absent for a number out of range or a document
  // nested too deep.
  std::optional<std::size_t> byte() const { return _byte; }

 private:
  std::optional<std::size_t> _byte;
};

// The one way text becomes JSON. Throws JsonInvalido for malformed text, a number beyond the range
// of a double and nesting deeper than PROFUNDIDAD_MAXIMA_JSON levels.
Json analizar_json(std::string_view texto);

// The text form of a user file: two-space indent, non-ASCII unescaped. Invalid UTF-8 in texts is
// replaced rather than failing the save.
std::string texto_json(const Json& valor);

// An error's text without the JSON library's bracketed code ("[json.exception.parse_error.101] ").
std::string mensaje_sin_codigo(const std::exception& e);

}  // namespace quorrel
