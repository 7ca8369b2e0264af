// The panel in the browser: the page that leads there, the application window where the platform
// has a browser for one, and the default browser otherwise, with nothing left behind on a failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/panel_navegador.hpp"
#include "apoyo/plataforma_pruebas.hpp"
#include "comun/rutas_utf8.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

class ProcesosAnotados final : public plataforma::Procesos {
 public:
  plataforma::ResultadoProceso ejecutar(const std::vector<std::string>&, std::chrono::milliseconds) override {
    throw std::logic_error("no se ejecuta nada");
  }
  void lanzar_suelto(const std::vector<std::string>&) override { throw std::logic_error("no se lanza nada"); }
  void abrir_url(const std::string& url) override {
    if (fallar) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "xdg-open");
    abiertas.push_back(url);
  }
  bool fallar = false;
  std::vector<std::string> abiertas;
};

class VentanaAnotada final : public plataforma::VentanaNavegador {
 public:
  bool abierta() override { return true; }
  void cerrar() override {}
};

class NavegadoresAnotados final : public plataforma::Navegadores {
 public:
  std::optional<fs::path> de_aplicacion() override { return navegador; }
  std::unique_ptr<plataforma::VentanaNavegador> abrir(const fs::path& n, const std::string& url, const fs::path& perfil,
                                                      int ancho, int alto) override {
    if (fallar) throw std::system_error(std::make_error_code(std::errc::permission_denied), "CreateProcessW");
    pedida = {n, url, perfil, ancho, alto};
    return std::make_unique<VentanaAnotada>();
  }
  struct Pedida {
    fs::path navegador;
    std::string url;
    fs::path perfil;
    int ancho = 0, alto = 0;
  };
  std::optional<fs::path> navegador;
  bool fallar = false;
  std::optional<Pedida> pedida;
};

// The real private folders, each one noted as it is made.
class TemporalesAnotadas final : public plataforma::CarpetasTemporales {
 public:
  explicit TemporalesAnotadas(std::shared_ptr<plataforma::CarpetasTemporales> reales) : _reales(std::move(reales)) {}
  fs::path crear(std::string_view prefijo) override {
    hechas.push_back(_reales->crear(prefijo));
    return hechas.back();
  }
  std::error_code borrar(const fs::path& carpeta) override { return _reales->borrar(carpeta); }
  std::vector<fs::path> abandonadas(std::string_view prefijo) override { return _reales->abandonadas(prefijo); }
  std::vector<fs::path> hechas;

 private:
  std::shared_ptr<plataforma::CarpetasTemporales> _reales;
};

const std::string DIRECCION = "http://127.0.0.1:47001/#0123456789abcdef0123456789abcdef";

struct Banco {
  Banco() {
    p = pruebas::nativa();
    p.procesos = procesos;
    p.navegadores = navegadores;
    temporales = std::make_shared<TemporalesAnotadas>(p.temporales);
    p.temporales = temporales;
  }
  ~Banco() {
    for (const auto& c : temporales->hechas) temporales->borrar(c);
  }
  app::PanelEnNavegador abrir(bool en_ventana) { return app::abrir_panel_en_navegador(p, DIRECCION, en_ventana); }
  std::shared_ptr<ProcesosAnotados> procesos = std::make_shared<ProcesosAnotados>();
  std::shared_ptr<NavegadoresAnotados> navegadores = std::make_shared<NavegadoresAnotados>();
  std::shared_ptr<TemporalesAnotadas> temporales;
  plataforma::Plataforma p;
};

TEST(PanelNavegador, LaVentanaDeAplicacionLlevaALaPaginaPrivadaConSuPerfilYSinElToken) {
  Banco b;
  b.navegadores->navegador = fs::path("navegador") / "chrome.exe";
  const auto r = b.abrir(true);
  ASSERT_TRUE(r.ventana);
  EXPECT_TRUE(r.aviso.empty()) << r.aviso;
  EXPECT_TRUE(b.procesos->abiertas.empty());
  ASSERT_TRUE(b.navegadores->pedida);
  const auto& pedida = *b.navegadores->pedida;
  EXPECT_EQ(pedida.navegador, *b.navegadores->navegador);
  EXPECT_EQ(pedida.url, app::url_de_archivo(r.carpeta / "panel.html"));
  EXPECT_EQ(pedida.url.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(pedida.perfil.parent_path(), r.carpeta);
  EXPECT_EQ(pedida.ancho, 1180);
  EXPECT_EQ(pedida.alto, 720);
  const auto pagina = leer_archivo(r.carpeta / "panel.html");
  ASSERT_TRUE(pagina);
  EXPECT_NE(pagina->find("url=" + DIRECCION + "\""), std::string::npos) << *pagina;
}

// The default browser serves whenever the window cannot: none asked for (--panel-web), none
// installed, or one that will not start, which is said.
TEST(PanelNavegador, SinVentanaPosibleAbreElNavegadorPredeterminado) {
  struct Caso {
    const char* nombre;
    bool en_ventana;
    bool hay_navegador;
    bool navegador_falla;
    bool con_aviso;
  };
  for (const Caso& c : {Caso{"--panel-web", false, true, false, false},
                        Caso{"ningún navegador de aplicación", true, false, false, false},
                        Caso{"el navegador no arranca", true, true, true, true}}) {
    SCOPED_TRACE(c.nombre);
    Banco b;
    if (c.hay_navegador) b.navegadores->navegador = fs::path("msedge.exe");
    b.navegadores->fallar = c.navegador_falla;
    const auto r = b.abrir(c.en_ventana);
    EXPECT_FALSE(r.ventana);
    ASSERT_EQ(b.procesos->abiertas.size(), 1u);
    EXPECT_EQ(b.procesos->abiertas[0], app::url_de_archivo(r.carpeta / "panel.html"));
    EXPECT_EQ(!r.aviso.empty(), c.con_aviso) << r.aviso;
    if (c.con_aviso) {
      EXPECT_NE(r.aviso.find("msedge.exe"), std::string::npos) << r.aviso;
    }
  }
}

TEST(PanelNavegador, SiNadaSeAbreNoQuedaLaCarpeta) {
  Banco b;
  b.procesos->fallar = true;
  EXPECT_THROW(b.abrir(false), std::system_error);
  ASSERT_EQ(b.temporales->hechas.size(), 1u);
  EXPECT_FALSE(fs::exists(b.temporales->hechas[0]));
}

TEST(UrlDeArchivo, CodificaLoQueNoEsLibreYEmpiezaPorTresBarras) {
  struct Caso {
    fs::path ruta;
    const char* url;
  };
  const std::vector<Caso> casos = {
#ifdef _WIN32
      {fs::path(L"C:\\Users\\Jos\u00e9 P\\AppData\\Local\\Temp\\q\\panel.html"),
       "file:///C:/Users/Jos%C3%A9%20P/AppData/Local/Temp/q/panel.html"},
#endif
      {ruta_utf8("/tmp/quorrel-panel-ab_c9/panel.html"), "file:///tmp/quorrel-panel-ab_c9/panel.html"},
      {ruta_utf8("/home/Mar\xC3\xAD" "a Luz/#?%&.html"), "file:///home/Mar%C3%ADa%20Luz/%23%3F%25%26.html"},
  };
  for (const auto& c : casos) EXPECT_EQ(app::url_de_archivo(c.ruta), c.url) << texto_ruta(c.ruta);
}

}  // namespace
}  // namespace quorrel
