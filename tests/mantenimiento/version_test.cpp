#include <gtest/gtest.h>

#include <string>

#include "mantenimiento/actualizacion.hpp"
#include "mantenimiento/version.hpp"

namespace quorrel {
namespace {

TEST(Version, ConstantesDeLaCompilacion) {
  EXPECT_EQ(APP_VERSION, QUORREL_APP_VERSION);
  EXPECT_EQ(APP_VERSION, "1.2.0");  // the published version of this release
  EXPECT_EQ(APP_VERSION_LABEL, "v1.2.0");
  EXPECT_EQ(user_agent_version(), "Quorrel/1.2.0");
  EXPECT_TRUE(parse(APP_VERSION).has_value());
}

TEST(Version, ReglaIndulgenteDelAviso) {
  struct Caso { const char* remota; const char* local; bool nueva; };
  const Caso casos[] = {
      {"1.10.0", "1.9.0", true},   // by numbers, not by text
      {"1.9.0", "1.10.0", false},
      {"1.2", "1.2.0", false},     // padded with zeros
      {"1.2.0.1", "1.2.0", true},  // pieces are not limited
      {"1.3.0-beta", "1.2.0", true},  // "0-beta" counts as 0
      {"v1.3.0", "1.2.0", false},  // "v1" counts as 0
      {" 1 . 3 ", "1.2.0", true},  // blanks around the pieces
      {"+2.0", "1.9", true},
      {"", "0.0.0", false},        // empty is never newer
      {"1.2.0", "1.2.0", false},
      {"99999999999999999999.0", "1.0", true},  // huge pieces keep their order
  };
  for (const auto& c : casos) {
    EXPECT_EQ(es_mas_nueva(c.remota, c.local), c.nueva) << c.remota << " vs " << c.local;
  }
}

TEST(Version, LecturaEstricta) {
  using V = std::vector<long long>;
  EXPECT_EQ(parse("1.2.3"), V({1, 2, 3}));
  EXPECT_EQ(parse("  v1.3.0 "), V({1, 3, 0}));
  EXPECT_EQ(parse("Vv2"), V({2}));
  EXPECT_EQ(parse("2.1.0.9"), V({2, 1, 0}));    // first three pieces only
  EXPECT_EQ(parse("2.1.0.x"), V({2, 1, 0}));    // what lies beyond them is not read
  for (const char* ilegible : {"", "   ", "v", "1..2", "1.2.x", "1.3.0-beta", "1.2."}) {
    EXPECT_FALSE(parse(ilegible).has_value()) << '"' << ilegible << '"';
  }

  struct Caso { const char* candidata; const char* actual; bool nueva; };
  const Caso casos[] = {
      {"v1.3.0", "1.2.0", true},
      {"1.10", "1.9.9", true},
      {"1.2", "1.2.0", false},
      {"2.1.0.9", "2.1.0", false},   // the fourth piece is not read
      {"1..3", "1.2.0", false},      // unreadable: no notice
      {"1.3.0", "1..2", false},
      {"1.3.0-beta", "1.2.0", false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(is_newer(c.candidata, c.actual), c.nueva) << c.candidata << " vs " << c.actual;
  }
}

// A network that only counts what it is asked.
class RedContada final : public plataforma::Red {
 public:
  int pedidas = 0;
  plataforma::RespuestaGet https_get(const plataforma::PeticionGet&) override {
    ++pedidas;
    throw plataforma::ErrorRed("sin red");
  }
};

TEST(Version, DireccionVaciaNoConsultaNada) {
  // An empty address is the empty result and no attempt at all.
  RedContada red;
  EXPECT_EQ(comprobar(red, ""), Novedades{});
  EXPECT_EQ(red.pedidas, 0);
  // Any other address goes to the network, and its failure is the result's `fallo`.
  EXPECT_EQ(comprobar(red, "https://ejemplo.invalid/version.json").fallo.empty(), false);
  EXPECT_EQ(red.pedidas, 1);
  auto j = Novedades{}.a_json();
  std::vector<std::string> claves;
  for (auto it = j.begin(); it != j.end(); ++it) claves.push_back(it.key());
  EXPECT_EQ(claves, (std::vector<std::string>{"hay_version", "version", "url", "notas", "aviso", "fallo"}));
  // The address of this build is either disabled or the document's path on an HTTPS site.
  auto url = url_version();
  if (!url.empty()) {
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    EXPECT_TRUE(url.ends_with("/quorrel/version.json"));
  }
}

}  // namespace
}  // namespace quorrel
