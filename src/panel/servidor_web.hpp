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
// - bodies over 1 MiB are refused, counted as they arrive whatever their framing, and compressed
//   request bodies are refused unread; a body is read only after the token has been checked;
// - a bounded number of connections is served at once, each with short time-outs for its
//   headers and its body; under pressure, connections that are idle or slow are shed first;
// - static files are served only from the page folder (no "..", no symbolic link leading out).
// Every refusal is a 4xx answer with {"error": text}, logged once (at most LINEAS_RECHAZO lines
// each 10 s, then one summary line).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "plataforma/aleatorio.hpp"
#include "plataforma/archivos.hpp"
#include "plataforma/conexiones.hpp"

namespace quorrel::panel {

class Despachador;

inline constexpr std::size_t CUERPO_MAXIMO = 1024 * 1024;
inline constexpr const char* CABECERA_TOKEN = "X-Quorrel-Token";

// Whether a Host header names this server at `puerto`: 127.0.0.1 or localhost with the port, or
// without it when the port is 80 (browsers leave the default port out).
bool host_admitido(const std::string& host, int puerto);

// Keeps refusals from flooding the log: at most `lineas` each `ventana`; the lines held back are
// told in one summary once the window has ended.
class LimiteRegistro {
 public:
  using Reloj = std::chrono::steady_clock;
  explicit LimiteRegistro(std::size_t lineas = 20,
                          Reloj::duration ventana = std::chrono::seconds(10));
  // Whether a line at `t` may be written.
  bool admitir(Reloj::time_point t);
  // The summary of the window that ended by `t` with lines held back, once; else empty.
  std::string resumen(Reloj::time_point t);

 private:
  std::size_t _lineas;
  Reloj::duration _ventana;
  Reloj::time_point _inicio{};
  bool _abierta = false;
  std::size_t _escritas = 0;
  std::size_t _retenidas = 0;
};

class ServidorWeb {
 public:
  struct Opciones {
    int puerto = 0;                  // 0: a free port
    std::filesystem::path pagina;    // the folder of index.html and its files
    // One line per refused request; empty: standard error.
    std::function<void(const std::string&)> registro;
    std::shared_ptr<plataforma::Archivos> archivos;    // reads the page's files (required)
    std::shared_ptr<plataforma::Aleatorio> aleatorio;  // the session's token (required)
    std::shared_ptr<plataforma::Conexiones> conexiones;  // the connections' sockets (required)
  };

  // Binds the port now. Throws std::runtime_error when it cannot ("el puerto N ya está en uso"
  // when another program holds it), std::invalid_argument without the files or the random source.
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
