// The HTTPS backend opens libcurl on the first request; a library that cannot be opened is a
// network failure like any other, and the update check reads it as no news.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mantenimiento/actualizacion.hpp"
#include "plataforma/linux/plataforma_linux.hpp"

namespace quorrel {
namespace {

using namespace std::chrono_literals;

TEST(RedCurl, BibliotecaQueNoCargaEsErrorRed) {
  struct Caso {
    const char* biblioteca;
    const char* menciona;  // what the message says is missing
  };
  const Caso casos[] = {
      {"libcurl-no-existe.so", "libcurl-no-existe.so"},
      {"libm.so.6", "curl_global_init"},  // opens, but is not libcurl
  };
  for (const auto& c : casos) {
    auto red = plataforma::red_curl(c.biblioteca);
    plataforma::PeticionGet peticion;
    peticion.url = "https://127.0.0.1:1/version.json";
    for (int vez = 0; vez < 2; ++vez) {  // the second request fails the same way, it does not crash
      try {
        red->https_get(peticion);
        ADD_FAILURE() << c.biblioteca << ": the request did not fail";
      } catch (const plataforma::ErrorRed& e) {
        std::string texto = e.what();
        EXPECT_EQ(texto.rfind("no se pudo cargar libcurl: ", 0), 0u) << texto;
        EXPECT_NE(texto.find(c.menciona), std::string::npos) << texto;
      }
    }
    auto novedades = comprobar(*red, "https://127.0.0.1:1/version.json", 1000ms);
    EXPECT_FALSE(novedades.hay_version) << c.biblioteca;
    EXPECT_NE(novedades.fallo.find("no se pudo cargar libcurl"), std::string::npos) << novedades.fallo;
  }
}

}  // namespace
}  // namespace quorrel
