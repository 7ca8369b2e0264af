#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "comun/rutas_utf8.hpp"
#include "comun/texto.hpp"
#include "plataforma/windows/plataforma_windows.hpp"
#include "plataforma/windows/texto_ancho.hpp"

namespace quorrel::plataforma {

namespace {

class SistemaWindows final : public Sistema {
 public:
  std::optional<std::string> id_maquina() override {
    // The 64-bit view: a 32-bit process would otherwise read the redirected key, without it.
    wchar_t valor[128] = {};
    DWORD largo = sizeof valor;
    const LSTATUS r = ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, valor, &largo);
    if (r != ERROR_SUCCESS) return std::nullopt;
    std::string id = windows::utf8(valor);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t' || id.back() == '\r' || id.back() == '\n')) id.pop_back();
    std::size_t i = 0;
    while (i < id.size() && (id[i] == ' ' || id[i] == '\t')) ++i;
    id.erase(0, i);
    if (id.empty()) return std::nullopt;
    return id;
  }

  std::optional<std::uint64_t> direccion_hardware() override {
    ULONG largo = 16 * 1024;
    std::vector<unsigned char> buf;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    for (int intento = 0; intento < 3 && r == ERROR_BUFFER_OVERFLOW; ++intento) {
      buf.resize(largo);
      r = ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                 nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &largo);
    }
    if (r != NO_ERROR) return std::nullopt;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
      if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->PhysicalAddressLength != 6) continue;
      std::uint64_t mac = 0;
      for (ULONG i = 0; i < 6; ++i) mac = mac << 8 | a->PhysicalAddress[i];
      if (mac != 0) return mac;
    }
    return std::nullopt;
  }

  std::optional<std::string> variable(const std::string& nombre) override {
    const std::wstring n = windows::ancho(nombre);
    const DWORD largo = ::GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (largo == 0) return std::nullopt;
    std::wstring v(largo, L'\0');
    const DWORD escrito = ::GetEnvironmentVariableW(n.c_str(), v.data(), largo);
    if (escrito == 0 || escrito >= largo) return std::nullopt;
    v.resize(escrito);
    return windows::utf8(v);
  }

  Modulo cargar_modulo(const std::filesystem::path& ruta, const char* simbolo) override {
    Modulo m;
    HMODULE abierto = ::LoadLibraryExW(ruta.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (abierto == nullptr) {
      m.error = windows::codigo_error(::GetLastError()).message();
      return m;
    }
    m.cargado = true;
    m.entrada = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(::GetProcAddress(abierto, simbolo)));
    return m;
  }

  bool es_administrador() override {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administradores = nullptr;
    if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                    &administradores)) {
      return false;
    }
    BOOL miembro = FALSE;
    // With UAC the group is in the token but only for denying until the program is elevated;
    // CheckTokenMembership counts it only when it is enabled.
    if (!::CheckTokenMembership(nullptr, administradores, &miembro)) miembro = FALSE;
    ::FreeSid(administradores);
    return miembro != FALSE;
  }

  // The holder is a named mutex of the session; its pid and panel address are in the user's own
  // folder, which only the user (and the machine's administrators) can read: the address carries
  // the panel's token.
  Instancia tomar_instancia() override {
    std::lock_guard<std::mutex> lock(_m);
    Instancia r;
    const auto carpeta = variable("LOCALAPPDATA");
    if (!carpeta || carpeta->empty()) {
      r.tomada = true;  // no profile folder: nothing to share the check through
      return r;
    }
    _archivo = ruta_utf8(*carpeta) / "Quorrel" / "instancia";
    // One name per user folder: the user's own, whatever the session, and a test's its own.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : *carpeta) h = (h ^ static_cast<unsigned char>(std::tolower(c))) * 16777619u;
    char nombre[32];
    std::snprintf(nombre, sizeof nombre, "Quorrel-%08x", static_cast<unsigned>(h));
    _instancia = std::make_unique<InstanciaUnica>(nombre);
    if (_instancia->primera()) {
      r.tomada = true;
      escribir({});
      return r;
    }
    _instancia.reset();
    std::ifstream in(_archivo);
    std::string pid, direccion;
    if (in && std::getline(in, pid)) {
      char* fin = nullptr;
      const long n = std::strtol(pid.c_str(), &fin, 10);
      if (fin && *fin == '\0' && n > 0) r.dueno = n;
      if (std::getline(in, direccion) && !direccion.empty()) r.direccion = direccion;
    }
    return r;
  }

  void publicar_direccion(const std::string& direccion) override {
    std::lock_guard<std::mutex> lock(_m);
    if (_instancia) escribir(direccion);
  }

 private:
  void escribir(const std::string& direccion) {
    std::error_code ec;
    std::filesystem::create_directories(_archivo.parent_path(), ec);
    std::ofstream out(_archivo, std::ios::binary | std::ios::trunc);
    out << ::GetCurrentProcessId() << "\n" << direccion << "\n";
  }

  std::mutex _m;
  std::unique_ptr<InstanciaUnica> _instancia;
  std::filesystem::path _archivo;
};

}  // namespace

std::shared_ptr<Sistema> sistema_windows() {
  static const std::shared_ptr<Sistema> unico = std::make_shared<SistemaWindows>();
  return unico;
}

std::shared_ptr<Sistema> sistema_windows_propio() { return std::make_shared<SistemaWindows>(); }

InstanciaUnica::InstanciaUnica(const std::string& nombre) {
  HANDLE m = ::CreateMutexW(nullptr, TRUE, windows::ancho("Local\\" + nombre).c_str());
  if (m == nullptr) return;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(m);
    return;
  }
  _mutex = m;
  _primera = true;
}

InstanciaUnica::~InstanciaUnica() {
  if (_mutex) {
    ::ReleaseMutex(static_cast<HANDLE>(_mutex));
    ::CloseHandle(static_cast<HANDLE>(_mutex));
  }
}

}  // namespace quorrel::plataforma
