// The store under the four user files: what it sets aside before replacing a file, what a broken
// or too deep file gives, and the temporary files that interrupted saves leave.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <system_error>
#include <string>

#include "almacen/ajustes.hpp"
#include "almacen/armas.hpp"
#include "almacen/perfiles.hpp"
#include "motor/macros.hpp"
#include "plataforma/archivos.hpp"

#include "apoyo/carpeta_temporal.hpp"
#include "apoyo/plataforma_pruebas.hpp"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One user file: its name and what the program does with it, load and then save what it loaded.
struct Archivo {
  const char* nombre;
  std::function<void(const fs::path&)> cargar_y_guardar;
};

const Archivo ARCHIVOS[] = {
    {"ajustes.json", [](const fs::path& r) { ajustes::guardar(pruebas::disco(), ajustes::cargar(pruebas::disco(), r), r); }},
    {"macros.json", [](const fs::path& r) { macros::guardar(pruebas::disco(), macros::cargar(pruebas::disco(), r, std::nullopt), r); }},
    {"armas.json", [](const fs::path& r) { armas::guardar(pruebas::disco(), armas::cargar(pruebas::disco(), r), r); }},
    {"perfiles.json", [](const fs::path& r) { perfiles::guardar(pruebas::disco(), perfiles::cargar(pruebas::disco(), r, std::nullopt), r); }},
};

class Almacen : public ::testing::Test {
 protected:
  static void escribir(const fs::path& p, const std::string& texto) {
    std::ofstream(p, std::ios::binary) << texto;
  }
  static std::string leer(const fs::path& p) { return leer_archivo(p).value_or("<no existe>"); }
  // Runs `f` and returns what it printed.
  static std::string capturar(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
  }
  static std::string aviso_de_copia(const fs::path& ruta, const std::string& sufijo) {
    return "; se ha guardado una copia en " + fs::absolute(ruta).string() + sufijo + "\n";
  }

  prueba::CarpetaTemporal tmp_{"almacen"};
};

TEST_F(Almacen, UnArchivoRotoOAnidadoSinFinSeAvisaYSeApartaAntesDeReemplazarlo) {
  const std::string anidado = R"({"M": {"nota": )" + std::string(60000, '[') +
                              std::string(60000, ']') + "}}";
  for (const auto& a : ARCHIVOS) {
    for (const std::string& contenido : {std::string(R"({"A": {)"), anidado}) {
      const fs::path ruta = tmp_.raiz / a.nombre;
      fs::remove(fs::path(ruta) += ".roto");
      escribir(ruta, contenido);
      const std::string salida = capturar([&] { a.cargar_y_guardar(ruta); });
      EXPECT_THAT(salida, ::testing::StartsWith("AVISO: no se pudo leer ")) << a.nombre;
      if (contenido == anidado) {
        EXPECT_THAT(salida, HasSubstr("(mas de 64 niveles anidados)")) << a.nombre;
      }
      EXPECT_THAT(salida, HasSubstr(aviso_de_copia(ruta, ".roto"))) << a.nombre;
      EXPECT_EQ(leer(fs::path(ruta) += ".roto"), contenido) << a.nombre;
      EXPECT_NO_THROW((void)analizar_json(leer(ruta))) << a.nombre;  // what replaced it reads
    }
  }
}

TEST_F(Almacen, LoQueLaCargaDejaFueraSeApartaAntesDelPrimerGuardado) {
  const char* contenidos[] = {
      R"({"rf_on_ms": "alto", "zz_nuevo": 1})",
      R"({"M": {"steps": [["CROSS", 10, 0]]}, "N": 3})",
      R"({"X": 3, "F": {"vertical": "alto"}})",
      R"({"P": {"rapid_fire": true}, "n": 3})",
  };
  for (std::size_t i = 0; i < std::size(ARCHIVOS); ++i) {
    const Archivo& a = ARCHIVOS[i];
    const fs::path ruta = tmp_.raiz / a.nombre;
    escribir(ruta, contenidos[i]);
    const std::string salida = capturar([&] { a.cargar_y_guardar(ruta); });
    EXPECT_THAT(salida, HasSubstr(fs::absolute(ruta).string() + " tenia datos que no se pudieron usar" +
                                  aviso_de_copia(ruta, ".original")))
        << a.nombre;
    EXPECT_EQ(leer(fs::path(ruta) += ".original"), contenidos[i]) << a.nombre;
    // Saved once, the file holds only what the program uses: nothing more is set aside.
    const std::string segunda = capturar([&] { a.cargar_y_guardar(ruta); });
    EXPECT_THAT(segunda, ::testing::Not(HasSubstr("copia"))) << a.nombre << ": " << segunda;
    EXPECT_FALSE(fs::exists(fs::path(ruta) += ".original.2")) << a.nombre;
  }
}

// A trigger table past the bound, in the settings file and in a named profile: the first entries
// are kept, the warning says how many went, and the whole file is set aside before it is saved
// over.
TEST_F(Almacen, UnaTablaDeDisparadoresDeMasSeAcotaYElArchivoSeAparta) {
  const std::size_t total = ajustes::MAX_DISPARADORES + 3;
  Json tabla = Json::object();
  for (std::size_t i = 0; i < total; ++i) tabla["K" + std::to_string(i)] = "M";
  struct Caso {
    const Archivo& archivo;
    std::string contenido;
    std::string donde;                                // how the warning names it
    std::function<Json(const Json&)> disparadores;  // the saved file's trigger map
  };
  const Caso casos[] = {
      {ARCHIVOS[0], texto_json(Json{{"triggers", tabla}}), "ajustes.json",
       [](const Json& j) { return j.at("triggers"); }},
      {ARCHIVOS[3], texto_json(Json{{"P", {{"triggers", tabla}}}}), "el perfil «P» de perfiles.json",
       [](const Json& j) { return j.at("P").at("triggers"); }},
  };
  for (const auto& c : casos) {
    const fs::path ruta = tmp_.raiz / c.archivo.nombre;
    escribir(ruta, c.contenido);
    const std::string salida = capturar([&] { c.archivo.cargar_y_guardar(ruta); });
    EXPECT_THAT(salida, HasSubstr("AVISO: " + c.donde + " tiene " + std::to_string(total) +
                                  " disparadores y se usan como mucho 2048: se dejan fuera los 3 "
                                  "últimos"))
        << salida.substr(0, 400);
    EXPECT_THAT(salida, HasSubstr(aviso_de_copia(ruta, ".original"))) << c.archivo.nombre;
    EXPECT_EQ(leer(fs::path(ruta) += ".original"), c.contenido) << c.archivo.nombre;
    const Json guardados = c.disparadores(analizar_json(leer(ruta)));
    ASSERT_EQ(guardados.size(), ajustes::MAX_DISPARADORES) << c.archivo.nombre;
    EXPECT_EQ(guardados.begin().key(), "K0");
    EXPECT_TRUE(guardados.contains("K2047"));
    EXPECT_FALSE(guardados.contains("K2048"));
  }
}

// The real files, but the first reading of each file fails as a file held by another program does.
class PrimeraLecturaFalla final : public plataforma::Archivos {
 public:
  plataforma::TipoEntrada tipo(const fs::path& r) override { return d().tipo(r); }
  std::string leer(const fs::path& r) override {
    if (_fallidas.insert(r).second) {
      throw std::system_error(std::make_error_code(std::errc::device_or_resource_busy), r.string());
    }
    return d().leer(r);
  }
  void reemplazar(const fs::path& r, std::string_view c) override { d().reemplazar(r, c); }
  fs::path apartar(const fs::path& r, std::string_view s) override { return d().apartar(r, s); }
  void renombrar(const fs::path& a, const fs::path& b) override { d().renombrar(a, b); }
  std::vector<fs::path> listar(const fs::path& c) override { return d().listar(c); }
  void crear_carpetas(const fs::path& c) override { d().crear_carpetas(c); }
  bool escribible(const fs::path& c) override { return d().escribible(c); }
  std::size_t limpiar_temporales(const fs::path& r) override { return d().limpiar_temporales(r); }
  fs::path absoluta(const fs::path& r) override { return d().absoluta(r); }
  std::optional<fs::path> ejecutable() override { return d().ejecutable(); }
  fs::path carpeta_datos_usuario() override { return d().carpeta_datos_usuario(); }

 private:
  static plataforma::Archivos& d() { return pruebas::disco(); }
  std::set<fs::path> _fallidas;
};

// A file the load could not read is the player's all the same: the first save after it keeps a
// copy of what it held before writing what the program made without it.
TEST_F(Almacen, UnArchivoQueNoSePudoLeerSeApartaAntesDelPrimerGuardado) {
  const std::string contenidos[] = {
      R"({"rapid_fire": true})", R"({"Mia": {}})", R"({"Mia": {"vertical": 0.3}})", R"({"Mio": {}})"};
  for (std::size_t i = 0; i < std::size(ARCHIVOS); ++i) {
    const fs::path ruta = tmp_.raiz / ARCHIVOS[i].nombre;
    escribir(ruta, contenidos[i]);
    PrimeraLecturaFalla disco;
    std::function<void()> guardar;
    if (i == 0) {
      auto c = ajustes::cargar(disco, ruta);
      guardar = [&disco, c, ruta] { ajustes::guardar(disco, c, ruta); };
    } else if (i == 1) {
      auto t = macros::cargar(disco, ruta, std::nullopt);
      guardar = [&disco, t, ruta] { macros::guardar(disco, t, ruta); };
    } else if (i == 2) {
      auto t = armas::cargar(disco, ruta);
      guardar = [&disco, t, ruta] { armas::guardar(disco, t, ruta); };
    } else {
      auto t = perfiles::cargar(disco, ruta, std::nullopt);
      guardar = [&disco, t, ruta] { perfiles::guardar(disco, t, ruta); };
    }
    const std::string salida = capturar(guardar);
    EXPECT_THAT(salida, HasSubstr(fs::absolute(ruta).string() + " no se pudo leer al cargarlo" +
                                  aviso_de_copia(ruta, ".original")))
        << ARCHIVOS[i].nombre;
    EXPECT_EQ(leer(fs::path(ruta) += ".original"), contenidos[i]) << ARCHIVOS[i].nombre;
    EXPECT_EQ(capturar(guardar), "") << "one copy is enough: " << ARCHIVOS[i].nombre;
  }
}

TEST_F(Almacen, UnaEdicionMientrasElProgramaCorreSeApartaAntesDeReemplazarla) {
  const char* ediciones[] = {
      R"({"rapid_fire": true})",
      R"({"Editada": {}})",
      R"({"Editada": {"vertical": 0.3}})",
      R"({"Editada": {}})",
  };
  for (std::size_t i = 0; i < std::size(ARCHIVOS); ++i) {
    const Archivo& a = ARCHIVOS[i];
    const fs::path ruta = tmp_.raiz / a.nombre;
    escribir(ruta, "{}");
    // The program reads the file; the user edits it; the program saves what it holds.
    std::function<void()> guardar;
    if (i == 0) {
      auto c = ajustes::cargar(pruebas::disco(), ruta);
      guardar = [c, ruta] { ajustes::guardar(pruebas::disco(), c, ruta); };
    } else if (i == 1) {
      auto t = macros::cargar(pruebas::disco(), ruta, std::nullopt);
      guardar = [t, ruta] { macros::guardar(pruebas::disco(), t, ruta); };
    } else if (i == 2) {
      auto t = armas::cargar(pruebas::disco(), ruta);
      guardar = [t, ruta] { armas::guardar(pruebas::disco(), t, ruta); };
    } else {
      auto t = perfiles::cargar(pruebas::disco(), ruta, std::nullopt);
      guardar = [t, ruta] { perfiles::guardar(pruebas::disco(), t, ruta); };
    }
    escribir(ruta, ediciones[i]);
    const std::string salida = capturar(guardar);
    EXPECT_EQ(salida, "AVISO: " + fs::absolute(ruta).string() +
                          " ha cambiado en el disco desde que se leyo o se guardo" +
                          aviso_de_copia(ruta, ".editado"))
        << a.nombre;
    EXPECT_EQ(leer(fs::path(ruta) += ".editado"), ediciones[i]) << a.nombre;
    // The program's own save is no edit.
    EXPECT_EQ(capturar(guardar), "") << a.nombre;
  }
}

#ifndef _WIN32  // fork: on Windows, plataforma/archivos_windows_test
TEST_F(Almacen, AlLeerSeBorranLosTemporalesDeGuardadosQueNadieTermina) {
  const pid_t muerto = ::fork();
  if (muerto == 0) ::_exit(0);
  ::waitpid(muerto, nullptr, 0);
  const fs::path ruta = tmp_.raiz / "ajustes.json";
  escribir(ruta, "{}");
  auto temporal = [&](const std::string& nombre, long pid) {
    return tmp_.raiz / ("." + nombre + ".tmp" + std::to_string(pid) + "_3");
  };
  const fs::path huerfano = temporal("ajustes.json", muerto);
  const fs::path propio = temporal("ajustes.json", ::getpid());    // a save of this process
  const fs::path vivo = temporal("ajustes.json", ::getppid());     // another running program's
  const fs::path otro = temporal("armas.json", muerto);            // another file's, read later
  const fs::path parecido = tmp_.raiz / ".ajustes.json.tmpviejo";  // not a name of ours
  for (const auto& p : {huerfano, propio, vivo, otro, parecido}) escribir(p, "{\"a\":");
  EXPECT_EQ(capturar([&] { ajustes::cargar(pruebas::disco(), ruta); }), "");
  EXPECT_FALSE(fs::exists(huerfano));
  for (const auto& p : {propio, vivo, otro, parecido}) EXPECT_TRUE(fs::exists(p)) << p;
}

#endif

}  // namespace
}  // namespace quorrel
