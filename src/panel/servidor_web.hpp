#pragma once
// The loopback web server: the panel page for a browser, and the bridge at POST /api/<metodo>.
//
// It is a door into the controller chain, so it opens only to this machine's own browser:
// - bound to 127.0.0.1 only;
// - every API call carries the run's token (128 random bits, hexadecimal) in the header
//   "X-Quorrel-Token"; the page reads it from the address's fragment, which never reaches a
//   server or its log;
// - a Host header other than 127.0.0.1:PORT or localhost:PORT is refused (DNS rebinding), and so
//   is an Origin, when present, other than the server's own;
// - bodies over 1 MiB are refused;
// - static files are served only from the page folder (no "..", no symbolic link leading out).
// Every refusal is a 4xx answer with {"error": text}, logged once.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "plataforma/aleatorio.hpp"
#include "plataforma/archivos.hpp"

namespace quorrel::panel {

class Despachador;

inline constexpr std::size_t CUERPO_MAXIMO = 1024 * 1024;
inline constexpr const char* CABECERA_TOKEN = "X-Quorrel-Token";

class ServidorWeb {
 public:
  struct Opciones {
    int puerto = 0;                  // 0: a free port
    std::filesystem::path pagina;    // the folder of index.html and its files
    // One line per refused request; empty: standard error.
    std::function<void(const std::string&)> registro;
    std::shared_ptr<plataforma::Archivos> archivos;    // reads the page's files (required)
    std::shared_ptr<plataforma::Aleatorio> aleatorio;  // the session's token (required)
  };

  // Binds the port now. Throws std::runtime_error when it cannot, std::invalid_argument without
  // the files or the random source.
  ServidorWeb(Despachador& despachador, Opciones opciones);
  ServidorWeb(const ServidorWeb&) = delete;
  ServidorWeb& operator=(const ServidorWeb&) = delete;
  ~ServidorWeb();

  int puerto() const;
  const std::string& token() const;
  // "http://127.0.0.1:<puerto>/#<token>": what the page is opened with.
  std::string direccion() const;

  // Answers requests until `parar` (from any thread, or a signal's thread); at once when
  // `parar` came first.
  void servir();
  void parar();

  struct Impl;

 private:
  std::unique_ptr<Impl> _impl;
};

// `bytes` random bytes from `aleatorio`, as lower-case hexadecimal.
std::string token_aleatorio(plataforma::Aleatorio& aleatorio, std::size_t bytes = 16);

}  // namespace quorrel::panel
