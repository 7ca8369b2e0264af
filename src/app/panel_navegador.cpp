#include "app/panel_navegador.hpp"

#include <cstdio>
#include <exception>

#include "app/carpeta_datos.hpp"
#include "comun/rutas_utf8.hpp"
#include "comun/texto.hpp"

namespace quorrel::app {

namespace fs = std::filesystem;

std::string url_de_archivo(const fs::path& ruta) {
  const std::u8string camino = ruta.generic_u8string();
  std::string url = "file://";
  // "C:/..." has no leading slash of its own; "/tmp/..." has.
  if (camino.empty() || camino[0] != u8'/') url += '/';
  for (const char8_t c8 : camino) {
    const auto c = static_cast<unsigned char>(c8);
    const bool libre = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
    if (libre) {
      url += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      url += hex;
    }
  }
  return url;
}

PanelEnNavegador abrir_panel_en_navegador(const plataforma::Plataforma& p, const std::string& direccion,
                                          bool en_ventana) {
  PanelEnNavegador r;
  r.carpeta = p.temporales->crear(PREFIJO_PANEL);
  const std::string pagina =
      "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + direccion +
      "\"><title>Quorrel</title><a href=\"" + direccion + "\">Abrir el panel</a>";
  try {
    const fs::path archivo = r.carpeta / "panel.html";
    p.archivos->reemplazar(archivo, pagina);
    const std::string url = url_de_archivo(archivo);
    if (en_ventana && p.navegadores) {
      if (const auto navegador = p.navegadores->de_aplicacion()) {
        try {
          r.ventana = p.navegadores->abrir(*navegador, url, r.carpeta / "perfil", ANCHO_PANEL, ALTO_PANEL);
          return r;
        } catch (const std::exception& e) {
          r.aviso = "no se pudo abrir la ventana del panel en " + texto_visible(texto_ruta(navegador->filename())) +
                    " (" + texto_visible(e.what()) + "); se abre en el navegador predeterminado";
        }
      }
    }
    p.procesos->abrir_url(url);
  } catch (...) {
    p.temporales->borrar(r.carpeta);
    throw;
  }
  return r;
}

}  // namespace quorrel::app
