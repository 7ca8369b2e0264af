// The real WebKitGTK window on a virtual X server: it opens the test page, a call through the
// script bridge round-trips (results and errors), the page sees the chain's telemetry move, the
// window sits where the screen check wants it, and closing it switches the engine off once.
// A screenshot of the screen is left in the build folder (capturas/ventana.png).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apoyo/banco_panel.hpp"
#include "apoyo/xvfb.hpp"
#include "panel/despachador.hpp"
#include "panel/ventana_gtk.hpp"
#include "plataforma/nativa.hpp"
#include "plataforma/linux/procesos_posix.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

// Runs `f` on the window's loop after `ms` milliseconds.
void luego(int ms, std::function<void()> f) {
  auto* p = new std::function<void()>(std::move(f));
  g_timeout_add(static_cast<guint>(ms), [](gpointer d) -> gboolean {
    auto* fn = static_cast<std::function<void()>*>(d);
    (*fn)();
    delete fn;
    return G_SOURCE_REMOVE;
  }, p);
}

TEST(VentanaGtk, AbreLaPaginaLlamaAlPuenteYAlCerrarApagaElMotorUnaVez) {
  std::string motivo;
  auto x = prueba::Xvfb::arrancar(motivo, {}, 1600, 900);
  if (!x) GTEST_SKIP() << "sin Xvfb: " << motivo;
  prueba::BancoPanel b;
  // Browser data and caches of this run only, never the user's.
  for (const char* v : {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    ::setenv(v, (b.dir.raiz / "casa").c_str(), 1);
  }
  fs::create_directories(b.dir.raiz / "casa");
  ::setenv("DISPLAY", x->display().c_str(), 1);

  panel::Api& api = b.abrir();
  panel::Despachador despachador(api);
  int cierres = 0;
  std::string encendido, error_js, via, envios;
  panel::Rect geometria;
  const fs::path captura = fs::path(QUORREL_BIN_DIR).parent_path() / "capturas" / "ventana.png";
  fs::create_directories(captura.parent_path());
  fs::remove(captura);

  panel::OpcionesVentana o;
  o.pagina = fs::path(QUORREL_FIXTURES) / "panel";
  o.archivos = plataforma::archivos_posix();
  o.sistema = plataforma::plataforma_nativa().sistema;
  o.al_cerrar = [&] {
    ++cierres;
    api.cerrar();
  };
  o.al_cargar = [&](panel::ControlVentana& v) {
    v.ejecutar_js("return await window.quorrel.llamar('alternar_motor', []);",
                  [&](bool ok, const std::string& t) { encendido = ok ? t : "fallo: " + t; });
    v.ejecutar_js(
        "try { await window.quorrel.llamar('set_ajuste', ['rf_on_ms']); return 'sin error'; }"
        " catch (e) { return (e instanceof Error) + ' ' + e.message; }",
        [&](bool, const std::string& t) { error_js = t; });
    // The page polls telemetry every 100 ms; give it a moment to show the chain running.
    luego(1500, [&] {
      v.ejecutar_js("return document.getElementById('via').textContent;",
                    [&](bool, const std::string& t) { via = t; });
      v.ejecutar_js("return document.getElementById('envios').textContent;",
                    [&](bool, const std::string& t) { envios = t; });
      geometria = v.geometria();
      const std::string orden =
          "import -display " + x->display() + " -window root '" + captura.string() + "'";
      EXPECT_EQ(std::system(orden.c_str()), 0);
      luego(200, [&] { v.cerrar(); });
    });
  };
  // Whatever happens, the window does not outlive the test.
  luego(60000, [] { ADD_FAILURE() << "la ventana no se cerro a tiempo"; gtk_main_quit(); });

  EXPECT_EQ(panel::ejecutar_ventana(despachador, std::move(o)), 0);
  api.cerrar();

  const Json e = Json::parse(encendido, nullptr, false);
  ASSERT_TRUE(e.is_object()) << encendido;
  EXPECT_TRUE(e["motor"].get<bool>());
  EXPECT_EQ(error_js, "\"true set_ajuste espera 2 argumentos y recibe 1\"");
  EXPECT_EQ(via, "\"ventana\"");
  EXPECT_GT(std::stoi(Json::parse(envios).get<std::string>()), 0) << envios;
  EXPECT_EQ(geometria.ancho, panel::ANCHO_VENTANA);
  EXPECT_EQ(geometria.alto, panel::ALTO_VENTANA);
  EXPECT_EQ(cierres, 1);
  EXPECT_FALSE(api.motor_encendido());
  EXPECT_EQ(b.bus->soltados(), 1);
  EXPECT_TRUE(fs::exists(captura));
  // Nothing of the browser's own was left outside the test's folder.
  EXPECT_FALSE(fs::exists(b.dir.raiz / "profiles" / "webkitgtk"));
}

// The window lives in a module of its own: the program links neither WebKitGTK nor GTK (nor the
// image codecs' stack), and a missing or foreign module is told, not a crash.
TEST(VentanaGtk, ElModuloSeCargaSoloAlAbrirLaVentanaYSuFaltaSeExplica) {
  const auto ldd = plataforma::ejecutar({"ldd", QUORREL_BIN_DIR "/quorrel"}, std::chrono::seconds(30));
  ASSERT_EQ(ldd.codigo, 0) << ldd.errores;
  for (const char* lib : {"libwebkit2gtk", "libgtk-3", "libopencv_imgcodecs", "libgdal"}) {
    EXPECT_EQ(ldd.salida.find(lib), std::string::npos) << lib;
  }

  // A shared library that is not the window's.
  const auto libz = plataforma::ejecutar(
      {"sh", "-c", "ldconfig -p | sed -n 's/.*libz.so.1 .*=> //p' | head -n1"},
      std::chrono::seconds(30));
  const fs::path ajena = libz.salida.substr(0, libz.salida.find('\n'));
  ASSERT_FALSE(ajena.empty());

  prueba::BancoPanel b;
  panel::Api& api = b.abrir();
  panel::Despachador despachador(api);
  struct Caso {
    fs::path modulo;
    std::string mensaje;
  };
  const std::vector<Caso> casos = {
      {b.dir.raiz / "no-existe.so", "no se pudo cargar su módulo"},
      {ajena, "no es el módulo de la ventana de Quorrel"},
  };
  for (const auto& c : casos) {
    panel::OpcionesVentana o;
    o.archivos = plataforma::archivos_posix();
    o.sistema = plataforma::plataforma_nativa().sistema;
    o.modulo = c.modulo;
    testing::internal::CaptureStderr();
    EXPECT_EQ(panel::ejecutar_ventana(despachador, std::move(o)), 1);
    const std::string errores = testing::internal::GetCapturedStderr();
    EXPECT_NE(errores.find(c.mensaje), std::string::npos) << errores;
    EXPECT_NE(errores.find("quorrel --panel-web"), std::string::npos) << errores;
  }
  api.cerrar();
}

}  // namespace
}  // namespace quorrel
