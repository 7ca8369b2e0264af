#pragma once
// Reading JSON text into the ordered documents user files are kept in, in time linear in the
// text. The library's own reader looks every key up one by one in the object being built, so an
// object of n keys costs n*n/2 comparisons (200,000 keys: tens of seconds); this reader keeps an
// index beside each large object while it is being built.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorrel {

// Parses `texto` as one JSON document, as nlohmann::ordered_json::parse does: same values, key
// order as written, a repeated key keeps its first place and its last value, and the same
// exceptions (nlohmann::json::exception) with the same texts for malformed input.
nlohmann::ordered_json leer_json(std::string_view texto);

// Appends a member to the object `objeto` without looking for `clave` first: for copying the
// members of one object into another, whose keys are known to be distinct. (The indexing
// operator looks every key up, which makes copying n members cost n*n/2 comparisons.)
void anadir_sin_buscar(nlohmann::ordered_json& objeto, std::string clave,
                       nlohmann::ordered_json valor);

}  // namespace quorrel
