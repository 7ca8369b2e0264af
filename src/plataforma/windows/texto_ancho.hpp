#pragma once
// UTF-8 and the wide (UTF-16) text of the Windows calls, one way and the other, and the system's
// error codes as the portable ones where they have a match.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quorrel::plataforma::windows {

std::wstring ancho(std::string_view utf8);
std::string utf8(std::wstring_view ancho);

// GetLastError()'s code: the portable error (so "No such file or directory" reads the same as on
// other systems) where there is one, the system's own otherwise.
std::error_code codigo_error(unsigned long error);
[[noreturn]] void fallo(unsigned long error, const std::string& que);

}  // namespace quorrel::plataforma::windows
