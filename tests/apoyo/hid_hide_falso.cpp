// The hiding tool's command-line client, faked for the tests and built for every system they run
// on: it answers in the client's formats from state files in its own folder, applies changes to
// them and records every call. The files it reads and writes are described in
// apoyo/hid_hide_falso.hpp, which installs copies of it.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#endif

namespace {

namespace fs = std::filesystem;

fs::path carpeta;

bool existe(const std::string& nombre) { return fs::exists(carpeta / nombre); }

std::string leer(const std::string& nombre) {
  std::ifstream in(carpeta / nombre, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lineas(const std::string& nombre) {
  std::vector<std::string> r;
  std::istringstream in(leer(nombre));
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

void guardar(const std::string& nombre, const std::vector<std::string>& ls) {
  std::ofstream out(carpeta / nombre, std::ios::binary | std::ios::trunc);
  for (const auto& l : ls) out << l << '\n';
}

void anadir(const std::string& nombre, const std::string& texto) {
  std::ofstream(carpeta / nombre, std::ios::binary | std::ios::app) << texto;
}

void poner(const std::string& nombre, const std::string& valor) {
  auto ls = lineas(nombre);
  for (const auto& l : ls) {
    if (l == valor) return;
  }
  ls.push_back(valor);
  guardar(nombre, ls);
}

void quitar(const std::string& nombre, const std::string& valor) {
  std::vector<std::string> quedan;
  for (auto& l : lineas(nombre)) {
    if (l != valor) quedan.push_back(std::move(l));
  }
  guardar(nombre, quedan);
}

void escribir(std::FILE* f, const std::string& texto) { std::fwrite(texto.data(), 1, texto.size(), f); }

void lista(const std::string& nombre, const std::string& prefijo) {
  for (const auto& l : lineas(nombre)) escribir(stdout, prefijo + " \"" + l + "\"\n");
}

std::string sin_blancos_finales(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

int principal(const fs::path& propio, const std::vector<std::string>& args) {
  carpeta = propio.parent_path();
  std::string linea;
  for (const auto& a : args) linea += "[" + a + "]";
  anadir("llamadas.log", linea + "\n");
  const std::string op = args.empty() ? "" : args[0];
  const std::string valor = args.size() > 1 ? args[1] : "";
  if (existe("cuelga" + op)) std::this_thread::sleep_for(std::chrono::seconds(30));
  if (existe("errores" + op)) escribir(stderr, leer("errores" + op));
  if (existe("salida" + op)) {
    escribir(stdout, leer("salida" + op));
  } else if (op == "--dev-gaming") {
    if (existe("gaming.json")) escribir(stdout, leer("gaming.json"));
  } else if (op == "--cloak-state") {
    escribir(stdout, sin_blancos_finales(leer("cloak")) == "on" ? "--cloak-on\n" : "--cloak-off\n");
  } else if (op == "--dev-list") {
    lista("ocultos", "--dev-hide");
  } else if (op == "--app-list") {
    lista("apps", "--app-reg");
  } else if (op == "--dev-hide") {
    poner("ocultos", valor);
  } else if (op == "--dev-unhide") {
    quitar("ocultos", valor);
  } else if (op == "--app-reg") {
    poner("apps", valor);
  } else if (op == "--app-unreg") {
    quitar("apps", valor);
  } else if (op == "--cloak-on" || op == "--cloak-off") {
    guardar("cloak", {op == "--cloak-on" ? "on" : "off"});
  } else {
    escribir(stderr, "opcion desconocida: " + op + "\n");
    return 9;
  }
  std::fflush(stdout);
  if (existe("codigo" + op)) {
    try {
      return std::stoi(leer("codigo" + op));
    } catch (const std::exception&) {
      return 1;
    }
  }
  return 0;
}

#ifdef _WIN32
std::string utf8(const wchar_t* texto) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, texto, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, texto, -1, s.data(), n, nullptr, nullptr);
  s.pop_back();
  return s;
}
#endif

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Bytes as written: no "\r" before each "\n".
  ::_setmode(::_fileno(stdout), O_BINARY);
  ::_setmode(::_fileno(stderr), O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  return principal(fs::path(argv[0]), args);
}
#else
int main(int argc, char** argv) {
  return principal(fs::path(argv[0]), std::vector<std::string>(argv + 1, argv + argc));
}
#endif
