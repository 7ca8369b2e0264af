#pragma once
// How user files are read and written: UTF-8 JSON, two-space indent, non-ASCII as itself,
// replaced atomically so that a crash or a full disk never leaves half a file behind.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorrel {

using Json = nlohmann::ordered_json;

// Writes `contenido` to a temporary file in the same folder, flushes it to disk and renames it
// over `destino`. Creates the folder if missing. Throws std::system_error on failure, leaving
// any previous file untouched.
void escribir_atomico(const std::filesystem::path& destino, std::string_view contenido);

// The text form of a user file: two-space indent, non-ASCII unescaped. Invalid UTF-8 in texts
// is replaced rather than failing the save.
std::string texto_json(const Json& valor);

// Reads a whole file. Absent when it does not exist or cannot be read.
std::optional<std::string> leer_archivo(const std::filesystem::path& ruta);

// Prints one warning line, "AVISO: " followed by the text, on standard output.
void aviso(std::string_view texto);

}  // namespace quorrel
