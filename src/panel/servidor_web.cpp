#include "panel/servidor_web.hpp"

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "comun/json.hpp"
#include "plataforma/archivos.hpp"
#include "panel/archivos_pagina.hpp"
#include "panel/despachador.hpp"
#include "plataforma/aleatorio.hpp"

namespace quorrel::panel {


std::string token_aleatorio(plataforma::Aleatorio& aleatorio, std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  aleatorio.bytes(b);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string t;
  t.reserve(bytes * 2);
  for (auto x : b) {
    t += HEX[x >> 4];
    t += HEX[x & 0xF];
  }
  return t;
}

namespace {

// Compares in time that does not depend on where the texts differ.
bool mismo_secreto(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

}  // namespace

struct ServidorWeb::Impl {
  Despachador& despachador;
  Opciones opciones;
  CarpetaPagina pagina;
  std::string token;
  httplib::Server servidor;
  int puerto = 0;
  // The library's stop does nothing until its loop runs: a stop asked before must be kept.
  std::atomic<bool> parada{false};
  std::atomic<bool> sirviendo{false};

  Impl(Despachador& d, Opciones o)
      : despachador(d), opciones(std::move(o)), pagina(opciones.pagina) {}

  void registrar(const std::string& linea) {
    if (opciones.registro) {
      opciones.registro(linea);
    } else {
      static std::mutex m;
      std::lock_guard g(m);
      std::cerr << linea << std::endl;
    }
  }

  static void negar(httplib::Response& res, int estado, const std::string& texto) {
    res.status = estado;
    res.set_content(Json{{"error", texto}}.dump(), "application/json; charset=utf-8");
  }

  bool host_valido(const std::string& host) const {
    const std::string p = ":" + std::to_string(puerto);
    return host == "127.0.0.1" + p || host == "localhost" + p;
  }
  bool origen_valido(const std::string& origen) const {
    const std::string p = ":" + std::to_string(puerto);
    return origen == "http://127.0.0.1" + p || origen == "http://localhost" + p;
  }

  // Runs before the body is read: the checks that apply to every request.
  httplib::Server::HandlerResponse previo(const httplib::Request& req, httplib::Response& res) {
    if (!host_valido(req.get_header_value("Host"))) {
      negar(res, 421, "cabecera Host no admitida");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") && !origen_valido(req.get_header_value("Origin"))) {
      negar(res, 403, "origen no admitido");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.rfind("/api/", 0) == 0) {
      if (req.method != "POST") {
        res.set_header("Allow", "POST");
        negar(res, 405, "el panel solo acepta POST en /api/");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!mismo_secreto(req.get_header_value(CABECERA_TOKEN), token)) {
        negar(res, 401, "falta el token del panel o no es el de esta sesion");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void api(const httplib::Request& req, httplib::Response& res) {
    const std::string metodo = req.matches.size() > 1 ? req.matches[1].str() : "";
    const Respuesta r = despachador.llamar_texto(metodo, req.body);
    res.set_header("Cache-Control", "no-store");
    if (r.ok()) {
      res.status = 200;
      res.set_content(r.valor.dump(-1, ' ', false, Json::error_handler_t::replace),
                      "application/json; charset=utf-8");
    } else {
      negar(res, r.estado, r.error);
    }
  }

  void archivo(const httplib::Request& req, httplib::Response& res) {
    const auto real = pagina.resolver(req.path);
    const auto contenido = real ? plataforma::leer_archivo(*opciones.archivos, *real) : std::nullopt;
    if (!contenido) {
      negar(res, 404, "no existe " + req.path);
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(*contenido, tipo_de(*real));
  }
};

ServidorWeb::ServidorWeb(Despachador& despachador, Opciones opciones)
    : _impl(std::make_unique<Impl>(despachador, std::move(opciones))) {
  Impl& i = *_impl;
  if (!i.opciones.archivos || !i.opciones.aleatorio) {
    throw std::invalid_argument("el servidor del panel necesita archivos y azar");
  }
  i.token = token_aleatorio(*i.opciones.aleatorio, 16);
  i.servidor.set_payload_max_length(CUERPO_MAXIMO);
  // An idle connection kept open by a browser holds up stopping for at most this long.
  i.servidor.set_keep_alive_timeout(1);
  // Small answers go out at once rather than waiting for the peer's acknowledgement.
  i.servidor.set_tcp_nodelay(true);
  i.servidor.set_pre_routing_handler(
      [&i](const httplib::Request& q, httplib::Response& r) { return i.previo(q, r); });
  i.servidor.Post(R"(/api/([A-Za-z0-9_]+))",
                  [&i](const httplib::Request& q, httplib::Response& r) { i.api(q, r); });
  i.servidor.Get(R"(/.*)",
                 [&i](const httplib::Request& q, httplib::Response& r) { i.archivo(q, r); });
  // Refusals made by the library itself (a body too large, an unknown route) get a JSON body
  // like every other.
  i.servidor.set_error_handler([](const httplib::Request&, httplib::Response& r) {
    if (!r.body.empty()) return;
    const char* texto = r.status == 413   ? "el cuerpo pasa de 1 MiB"
                        : r.status == 404 ? "no existe esa ruta"
                                          : "peticion rechazada";
    Impl::negar(r, r.status, texto);
  });
  i.servidor.set_logger([&i](const httplib::Request& q, const httplib::Response& r) {
    if (r.status >= 400) {
      std::string motivo;
      try {
        const Json j = analizar_json(r.body);
        if (j.is_object() && j.contains("error") && j["error"].is_string()) motivo = j["error"];
      } catch (const JsonInvalido&) {
        // a refusal body the library wrote itself: the status says enough
      }
      i.registrar("panel-web: rechazado " + q.method + " " + q.path + " (" +
                  std::to_string(r.status) + "): " + motivo);
    }
  });
  const int deseado = i.opciones.puerto;
  if (deseado == 0) {
    i.puerto = i.servidor.bind_to_any_port("127.0.0.1");
  } else {
    i.puerto = i.servidor.bind_to_port("127.0.0.1", deseado) ? deseado : -1;
  }
  if (i.puerto <= 0) {
    throw std::runtime_error("no se pudo escuchar en 127.0.0.1:" + std::to_string(deseado));
  }
}

ServidorWeb::~ServidorWeb() { parar(); }

int ServidorWeb::puerto() const { return _impl->puerto; }
const std::string& ServidorWeb::token() const { return _impl->token; }
std::string ServidorWeb::direccion() const {
  return "http://127.0.0.1:" + std::to_string(_impl->puerto) + "/#" + _impl->token;
}
void ServidorWeb::servir() {
  Impl& i = *_impl;
  i.sirviendo = true;
  if (!i.parada) i.servidor.listen_after_bind();
  i.sirviendo = false;
}

void ServidorWeb::parar() {
  Impl& i = *_impl;
  i.parada = true;
  // servir either sees the request and never listens, or is about to listen: then the stop is
  // given once the loop runs. Not waiting for the loop to end keeps this callable from a handler.
  while (i.sirviendo) {
    if (i.servidor.is_running()) {
      i.servidor.stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace quorrel::panel
