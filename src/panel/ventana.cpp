// The window mode's side of the window module: loads it, and answers its calls with the
// dispatcher and the page folder.

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "comun/json.hpp"
#include "panel/anfitrion_ventana.hpp"
#include "panel/archivos_pagina.hpp"
#include "panel/despachador.hpp"
#include "panel/ventana_gtk.hpp"
#include "plataforma/archivos.hpp"

namespace quorrel::panel {

namespace {

class Anfitrion : public AnfitrionVentana {
 public:
  Anfitrion(Despachador& d, OpcionesVentana o)
      : _despachador(d), _opciones(std::move(o)), _pagina(_opciones.pagina) {}

  bool atender(const std::string& texto, std::string& respuesta) override {
    Json pedido;
    try {
      pedido = analizar_json(texto);
    } catch (const JsonInvalido&) {
    }
    if (!pedido.is_object() || !pedido.contains("metodo") || !pedido["metodo"].is_string()) {
      respuesta = "llamada mal formada";
      return false;
    }
    const Json args = pedido.contains("args") ? pedido["args"] : Json::array();
    const Respuesta res = _despachador.llamar(pedido["metodo"].get<std::string>(), args);
    respuesta =
        res.ok() ? res.valor.dump(-1, ' ', false, Json::error_handler_t::replace) : res.error;
    return res.ok();
  }

  bool archivo_pagina(const std::string& ruta, std::string& contenido,
                      std::string& tipo) override {
    const auto real = _pagina.resolver(ruta);
    auto leido = real ? plataforma::leer_archivo(*_opciones.archivos, *real) : std::nullopt;
    if (!leido) return false;
    contenido = std::move(*leido);
    tipo = tipo_de(*real);
    return true;
  }

  void cargada(ControlVentana& control) override {
    if (_opciones.al_cargar) _opciones.al_cargar(control);
  }

  void cerrada() override {
    if (_opciones.al_cerrar) _opciones.al_cerrar();
  }

  bool pedido_cierre() override { return _opciones.pedido_cierre && _opciones.pedido_cierre(); }

  int hilos() override { return _opciones.hilos; }

 private:
  Despachador& _despachador;
  OpcionesVentana _opciones;
  CarpetaPagina _pagina;
};

[[maybe_unused]] std::filesystem::path modulo_junto_al_programa(plataforma::Archivos& archivos) {
  const auto programa = archivos.ejecutable();
  const std::filesystem::path carpeta = programa ? programa->parent_path() : ".";
  return carpeta / ".." / "lib" / "quorrel" / MODULO_VENTANA;
}

constexpr const char* OTRO_MODO =
    " Prueba quorrel --panel-web para usar el panel en el navegador.\n";

}  // namespace

int ejecutar_ventana(Despachador& despachador, OpcionesVentana opciones) {
  if (!opciones.archivos) throw std::invalid_argument("la ventana del panel necesita archivos");
  if (!opciones.sistema) throw std::invalid_argument("la ventana del panel necesita el sistema");
#ifdef _WIN32
  // Windows has no window host of the program's own: the entry opens the panel in an application
  // window of the browser instead and never comes here.
  (void)despachador;
  std::cerr << "no se puede abrir la ventana: en Windows el panel se abre en el navegador "
               "(quorrel sin opciones lo abre en una ventana propia del navegador)." << OTRO_MODO;
  return 1;
#else
  const std::filesystem::path modulo =
      opciones.modulo.empty() ? modulo_junto_al_programa(*opciones.archivos) : opciones.modulo;
  const auto cargado = opciones.sistema->cargar_modulo(modulo, ENTRADA_VENTANA);
  if (!cargado.cargado) {
    std::cerr << "no se puede abrir la ventana: no se pudo cargar su módulo " << modulo.string()
              << " (" << cargado.error << "); reinstala Quorrel para recuperarlo." << OTRO_MODO;
    return 1;
  }
  auto entrada = reinterpret_cast<EntradaVentana>(cargado.entrada);
  if (entrada == nullptr) {
    std::cerr << "no se puede abrir la ventana: " << modulo.string()
              << " no es el módulo de la ventana de Quorrel; reinstala Quorrel." << OTRO_MODO;
    return 1;
  }
  Anfitrion anfitrion(despachador, std::move(opciones));
  switch (entrada(VERSION_ANFITRION, &anfitrion)) {
    case VENTANA_CERRADA:
      return 0;
    case VENTANA_SIN_PANTALLA:
      std::cerr << "no se puede abrir la ventana: no hay pantalla (DISPLAY)." << OTRO_MODO;
      return 1;
    default:
      std::cerr << "no se puede abrir la ventana: el módulo " << modulo.string()
                << " es de otra versión de Quorrel; reinstala Quorrel." << OTRO_MODO;
      return 1;
  }
#endif
}

}  // namespace quorrel::panel
