#include "plataforma/windows/texto_ancho.hpp"

#include <windows.h>

#include <cerrno>

namespace quorrel::plataforma::windows {

std::wstring ancho(std::string_view texto) {
  if (texto.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
  std::wstring r(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), r.data(), n);
  return r;
}

std::string utf8(std::wstring_view texto) {
  if (texto.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string r(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), r.data(), n, nullptr, nullptr);
  return r;
}

std::error_code codigo_error(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return {ENOENT, std::generic_category()};
    case ERROR_ACCESS_DENIED:
      return {EACCES, std::generic_category()};
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return {EEXIST, std::generic_category()};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return {EBUSY, std::generic_category()};
    case ERROR_DIRECTORY:
      return {ENOTDIR, std::generic_category()};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return {ENOSPC, std::generic_category()};
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return {ENOMEM, std::generic_category()};
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

void fallo(unsigned long error, const std::string& que) { throw std::system_error(codigo_error(error), que); }

}  // namespace quorrel::plataforma::windows
