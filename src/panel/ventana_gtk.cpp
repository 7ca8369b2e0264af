#include "panel/ventana_gtk.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "comun/json.hpp"
#include "plataforma/archivos.hpp"
#include "panel/archivos_pagina.hpp"
#include "panel/despachador.hpp"

namespace quorrel::panel {

namespace {

constexpr const char* ESQUEMA = "quorrel";

// Defines window.quorrel before any page script runs. The reply travels as JSON text, parsed
// here, so that every result reaches the page exactly as the dispatcher built it.
constexpr const char* PUENTE_JS = R"JS((() => {
  const canal = window.webkit.messageHandlers.quorrel;
  const llamar = (metodo, args = []) =>
    canal.postMessage(JSON.stringify({ metodo: String(metodo), args })).then(
      (texto) => JSON.parse(texto),
      (e) => { throw new Error(e && e.message ? e.message : String(e)); });
  Object.defineProperty(window, "quorrel", {
    value: Object.freeze({ llamar }), writable: false, configurable: false });
})();)JS";

// A few threads for bridge calls, joined when the window is gone.
class Trabajadores {
 public:
  explicit Trabajadores(int n) {
    for (int i = 0; i < std::max(1, n); ++i) {
      _hilos.emplace_back([this] {
        for (;;) {
          std::function<void()> tarea;
          {
            std::unique_lock g(_m);
            _cv.wait(g, [this] { return _fin || !_cola.empty(); });
            if (_cola.empty()) return;
            tarea = std::move(_cola.front());
            _cola.pop_front();
          }
          tarea();
        }
      });
    }
  }
  ~Trabajadores() {
    {
      std::lock_guard g(_m);
      _fin = true;
    }
    _cv.notify_all();
    for (auto& h : _hilos) h.join();
  }
  void encargar(std::function<void()> tarea) {
    {
      std::lock_guard g(_m);
      _cola.push_back(std::move(tarea));
    }
    _cv.notify_one();
  }

 private:
  std::mutex _m;
  std::condition_variable _cv;
  std::deque<std::function<void()>> _cola;
  bool _fin = false;
  std::vector<std::thread> _hilos;
};

// A call's answer on its way back to the window's thread.
struct Respuesta_ {
  WebKitScriptMessageReply* respuesta;
  JSCContext* contexto;
  bool ok;
  std::string texto;
};

gboolean devolver(gpointer datos) {
  auto* r = static_cast<Respuesta_*>(datos);
  if (r->ok) {
    JSCValue* v = jsc_value_new_string(r->contexto, r->texto.c_str());
    webkit_script_message_reply_return_value(r->respuesta, v);
    g_object_unref(v);
  } else {
    webkit_script_message_reply_return_error_message(r->respuesta, r->texto.c_str());
  }
  webkit_script_message_reply_unref(r->respuesta);
  g_object_unref(r->contexto);
  delete r;
  return G_SOURCE_REMOVE;
}

class Ventana : public ControlVentana {
 public:
  Ventana(Despachador& d, OpcionesVentana o)
      : _despachador(d), _opciones(std::move(o)), _pagina(_opciones.pagina),
        _trabajadores(_opciones.hilos) {}

  ~Ventana() override {
    if (_contexto) g_object_unref(_contexto);
  }

  void abrir() {
    _contexto = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(_contexto, ESQUEMA, &Ventana::servir_archivo, this,
                                           nullptr);
    WebKitSecurityManager* seguridad = webkit_web_context_get_security_manager(_contexto);
    webkit_security_manager_register_uri_scheme_as_secure(seguridad, ESQUEMA);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(seguridad, ESQUEMA);

    WebKitUserContentManager* contenido = webkit_user_content_manager_new();
    WebKitUserScript* puente = webkit_user_script_new(
        PUENTE_JS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(contenido, puente);
    webkit_user_script_unref(puente);
    g_signal_connect(contenido, "script-message-with-reply-received::quorrel",
                     G_CALLBACK(&Ventana::mensaje), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(contenido, "quorrel",
                                                                          nullptr);

    _vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", _contexto,
                                          "user-content-manager", contenido, nullptr));
    g_object_unref(contenido);
    WebKitSettings* ajustes = webkit_web_view_get_settings(_vista);
    webkit_settings_set_enable_developer_extras(ajustes, FALSE);
    GdkRGBA fondo;
    gdk_rgba_parse(&fondo, FONDO_VENTANA);
    webkit_web_view_set_background_color(_vista, &fondo);
    g_signal_connect(_vista, "load-changed", G_CALLBACK(&Ventana::carga), this);
    g_signal_connect(_vista, "context-menu", G_CALLBACK(&Ventana::sin_menu), nullptr);

    _ventana = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(_ventana, TITULO_VENTANA);
    gtk_window_set_default_size(_ventana, ANCHO_VENTANA, ALTO_VENTANA);
    GdkGeometry minimo{};
    minimo.min_width = ANCHO_MINIMO;
    minimo.min_height = ALTO_MINIMO;
    gtk_window_set_geometry_hints(_ventana, nullptr, &minimo, GDK_HINT_MIN_SIZE);
    // The window's own background matches the page's until the page paints.
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string regla = std::string("window { background-color: ") + FONDO_VENTANA + "; }";
    gtk_css_provider_load_from_data(css, regla.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(_ventana)),
                                   GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(_ventana), GTK_WIDGET(_vista));
    g_signal_connect(_ventana, "destroy", G_CALLBACK(&Ventana::destruida), this);
    // A failure to subscribe the screen check is harmless: the window opens anyway.
    g_signal_connect(_ventana, "map-event", G_CALLBACK(&Ventana::mostrada), this);

    webkit_web_view_load_uri(_vista, (std::string(ESQUEMA) + "://panel/index.html").c_str());
    gtk_widget_show_all(GTK_WIDGET(_ventana));
  }

  // The calls still running finish before the window's threads are joined; later ones are
  // refused, so that nothing switches the engine on again after the close flow.
  void terminar() {
    std::unique_lock g(_cerrada_m);
    _cerrada = true;
  }

  void ejecutar_js(const std::string& cuerpo,
                   std::function<void(bool, const std::string&)> listo) override {
    auto* f = new std::function<void(bool, const std::string&)>(std::move(listo));
    webkit_web_view_call_async_javascript_function(
        _vista, cuerpo.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* origen, GAsyncResult* res, gpointer datos) {
          auto* fn = static_cast<std::function<void(bool, const std::string&)>*>(datos);
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(origen), res, &error);
          if (v) {
            char* json = jsc_value_to_json(v, 0);
            (*fn)(true, json ? json : "null");
            g_free(json);
            g_object_unref(v);
          } else {
            (*fn)(false, error ? error->message : "error desconocido");
            if (error) g_error_free(error);
          }
          delete fn;
        },
        f);
  }

  Rect geometria() const override {
    Rect r;
    gtk_window_get_position(_ventana, &r.izquierda, &r.arriba);
    gtk_window_get_size(_ventana, &r.ancho, &r.alto);
    return r;
  }

  void mover(int x, int y) override { gtk_window_move(_ventana, x, y); }

  void cerrar() override {
    if (!_cerrada_vista) gtk_window_close(_ventana);
  }

 private:
  static void servir_archivo(WebKitURISchemeRequest* peticion, gpointer datos) {
    auto* self = static_cast<Ventana*>(datos);
    const char* ruta = webkit_uri_scheme_request_get_path(peticion);
    const auto real = self->_pagina.resolver(ruta ? ruta : "");
    const auto contenido = real ? plataforma::leer_archivo(*self->_opciones.archivos, *real) : std::nullopt;
    if (!contenido) {
      GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no existe %s", ruta ? ruta : "");
      webkit_uri_scheme_request_finish_error(peticion, e);
      g_error_free(e);
      return;
    }
    const auto largo = static_cast<gssize>(contenido->size());
    GInputStream* flujo = g_memory_input_stream_new_from_data(
        g_memdup2(contenido->data(), contenido->size()), largo, g_free);
    webkit_uri_scheme_request_finish(peticion, flujo, largo, tipo_de(*real));
    g_object_unref(flujo);
  }

  static gboolean mensaje(WebKitUserContentManager*, JSCValue* valor,
                          WebKitScriptMessageReply* respuesta, gpointer datos) {
    auto* self = static_cast<Ventana*>(datos);
    std::string texto;
    if (jsc_value_is_string(valor)) {
      char* s = jsc_value_to_string(valor);
      texto = s ? s : "";
      g_free(s);
    }
    auto* r = new Respuesta_{webkit_script_message_reply_ref(respuesta),
                             JSC_CONTEXT(g_object_ref(jsc_value_get_context(valor))), false, ""};
    self->_trabajadores.encargar([self, r, texto = std::move(texto)] {
      self->atender(*r, texto);
      g_main_context_invoke(nullptr, &devolver, r);
    });
    return TRUE;
  }

  void atender(Respuesta_& r, const std::string& texto) {
    std::shared_lock g(_cerrada_m);
    if (_cerrada) {
      r.texto = "la ventana se esta cerrando";
      return;
    }
    Json pedido;
    try {
      pedido = analizar_json(texto);
    } catch (const JsonInvalido&) {
    }
    if (!pedido.is_object() || !pedido.contains("metodo") || !pedido["metodo"].is_string()) {
      r.texto = "llamada mal formada";
      return;
    }
    const Json args = pedido.contains("args") ? pedido["args"] : Json::array();
    const Respuesta res = _despachador.llamar(pedido["metodo"].get<std::string>(), args);
    r.ok = res.ok();
    r.texto = res.ok() ? res.valor.dump(-1, ' ', false, Json::error_handler_t::replace) : res.error;
  }

  static void carga(WebKitWebView*, WebKitLoadEvent evento, gpointer datos) {
    auto* self = static_cast<Ventana*>(datos);
    if (evento != WEBKIT_LOAD_FINISHED || self->_cargada) return;
    self->_cargada = true;
    if (self->_opciones.al_cargar) self->_opciones.al_cargar(*self);
  }

  static gboolean sin_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) {
    return TRUE;
  }

  static gboolean mostrada(GtkWidget*, GdkEvent*, gpointer datos) {
    // Any failure of the check is ignored: it must never stop the window from opening.
    try {
      static_cast<Ventana*>(datos)->asegurar_en_pantalla();
    } catch (...) {
    }
    return FALSE;
  }

  void asegurar_en_pantalla() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(_ventana));
    if (!display) return;
    std::vector<Rect> pantallas;
    GdkMonitor* primaria = gdk_display_get_primary_monitor(display);
    const auto anadir = [&](GdkMonitor* m) {
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      pantallas.push_back(Rect{g.x, g.y, g.width, g.height});
    };
    if (primaria) anadir(primaria);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (m && m != primaria) anadir(m);
    }
    if (auto p = posicion_en_pantalla(geometria(), pantallas)) mover(p->x, p->y);
  }

  static void destruida(GtkWidget*, gpointer datos) {
    auto* self = static_cast<Ventana*>(datos);
    self->_cerrada_vista = true;
    self->terminar();
    if (self->_opciones.al_cerrar) self->_opciones.al_cerrar();
    gtk_main_quit();
  }

  Despachador& _despachador;
  OpcionesVentana _opciones;
  CarpetaPagina _pagina;
  std::shared_mutex _cerrada_m;
  bool _cerrada = false;
  bool _cargada = false;
  bool _cerrada_vista = false;  // the window is gone
  WebKitWebContext* _contexto = nullptr;
  WebKitWebView* _vista = nullptr;
  GtkWindow* _ventana = nullptr;
  Trabajadores _trabajadores;  // last: joined first, while the rest still exists
};

}  // namespace

int ejecutar_ventana(Despachador& despachador, OpcionesVentana opciones) {
  if (!opciones.archivos) throw std::invalid_argument("la ventana del panel necesita archivos");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "no se puede abrir la ventana: no hay pantalla (DISPLAY). Prueba quorrel "
                 "--panel-web para usar el panel en el navegador.\n";
    return 1;
  }
  Ventana v(despachador, std::move(opciones));
  v.abrir();
  // An interrupt from the keyboard closes the window as its close button would.
  const auto cerrar = [](gpointer d) -> gboolean {
    static_cast<Ventana*>(d)->cerrar();
    return G_SOURCE_CONTINUE;
  };
  const guint int_id = g_unix_signal_add(SIGINT, cerrar, &v);
  const guint term_id = g_unix_signal_add(SIGTERM, cerrar, &v);
  gtk_main();
  g_source_remove(int_id);
  g_source_remove(term_id);
  v.terminar();
  // Answers still queued for the window's thread are delivered before the view goes away.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return 0;
}

}  // namespace quorrel::panel
