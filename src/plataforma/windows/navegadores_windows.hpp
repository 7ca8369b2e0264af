#pragma once
// The application windows of a Chromium-family browser on Windows, and the pieces of their search
// and start that the tests take one by one.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plataforma/navegadores.hpp"

namespace quorrel::plataforma {

std::shared_ptr<Navegadores> navegadores_windows();

// A registry value by its key ("HKCU\\...", "HKLM\\...", "HKCR\\...") and name (empty: the key's
// default value); empty when it is not there.
using LeerRegistro = std::function<std::optional<std::wstring>(const std::wstring& clave, const std::wstring& valor)>;
// The system's registry so; an expandable text comes back expanded.
std::optional<std::wstring> leer_registro(const std::wstring& clave, const std::wstring& valor);

// The browser for application windows, read through `leer`: the default browser for http when it
// is of the family, else the first of the family in App Paths (the user's, then the machine's)
// whose file `existe`.
std::optional<std::filesystem::path> buscar_navegador_de_aplicacion(
    const LeerRegistro& leer, const std::function<bool(const std::filesystem::path&)>& existe);

// The program of a command line as the registry holds them: quoted or not, its arguments after.
std::filesystem::path programa_de_orden(const std::wstring& orden);

// The browser's arguments for an application window of `url` with its own profile folder.
std::vector<std::wstring> argumentos_de_aplicacion(const std::string& url, const std::filesystem::path& perfil,
                                                   int ancho, int alto);

// Starts `navegador` with `argumentos` in a job of its own. Throws std::system_error when it
// cannot be started.
std::unique_ptr<VentanaNavegador> abrir_ventana_de_aplicacion(const std::filesystem::path& navegador,
                                                              const std::vector<std::wstring>& argumentos);

}  // namespace quorrel::plataforma
